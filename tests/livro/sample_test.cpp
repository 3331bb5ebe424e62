#include "livro/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

#include "host/fields.h"
#include "tests/support/livro_teste.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

std::vector<std::string> Consultar(const std::string& caminho, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(caminho.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  std::vector<std::string> r;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string linha;
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const unsigned char* t = sqlite3_column_text(s, i);
        linha += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "null");
      }
      r.push_back(linha);
    }
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return r;
}

// Every stored field of every row, in cursor order.
std::vector<std::string> Conteudo(TDataSet& ds) {
  std::vector<std::string> r;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::string linha;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      TField& f = ds.Fields(i);
      linha += (i ? "|" : "") + (f.IsNull() ? std::string("null") : f.AsString());
    }
    r.push_back(linha);
  }
  return r;
}

// One sample book for the whole file: generating it is the slow part.
class AmostraTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pasta_ = new PastaTemporaria();
    livro_ = pasta_->Arquivo("amostra.db");
    resumo_ = GerarLivroExemplo(livro_, 1);
  }
  static void TearDownTestSuite() {
    delete pasta_;
    pasta_ = nullptr;
  }
  static PastaTemporaria* pasta_;
  static std::string livro_;
  static ResumoAmostra resumo_;
};
PastaTemporaria* AmostraTest::pasta_ = nullptr;
std::string AmostraTest::livro_;
ResumoAmostra AmostraTest::resumo_;

TEST_F(AmostraTest, TheSameScaleGivesTheSameBook) {
  std::string outro = pasta_->Arquivo("outra.db");
  ResumoAmostra r = GerarLivroExemplo(outro, 1);
  EXPECT_EQ(r.lancamentos, resumo_.lancamentos);
  EXPECT_EQ(r.impostos, resumo_.impostos);
  for (const char* sql :
       {"SELECT * FROM lancamento_fiscal ORDER BY 1", "SELECT * FROM imposto_lancamento ORDER BY 1",
        "SELECT * FROM pessoa ORDER BY 1"}) {
    EXPECT_EQ(Consultar(outro, sql), Consultar(livro_, sql)) << sql;
  }
  EXPECT_EQ(resumo_.lancamentos, 1500);
  // The scale grows the book linearly.
  ResumoAmostra tres = GerarLivroExemplo(pasta_->Arquivo("tres.db"), 3);
  EXPECT_EQ(tres.lancamentos, 4500);
  EXPECT_GT(tres.impostos, 2 * resumo_.impostos);
}

TEST_F(AmostraTest, TheBookCoversWhatTheReportDistinguishes) {
  auto um = [&](const std::string& sql) { return Consultar(livro_, sql).at(0); };
  EXPECT_EQ(um("SELECT COUNT(*) FROM empresa"), "2");
  EXPECT_EQ(um("SELECT group_concat(codigo_empresa || '/' || codigo_estab) FROM estabelecimento"),
            "1/1,1/2,1/3,2/1,2/7");
  EXPECT_EQ(um("SELECT group_concat(DISTINCT tipo_imposto) FROM (SELECT tipo_imposto FROM "
               "imposto_lancamento ORDER BY 1)"),
            "1,2,10,11,12,13");
  EXPECT_EQ(um("SELECT group_concat(DISTINCT origem) FROM (SELECT origem FROM lancamento_fiscal "
               "ORDER BY 1)"),
            "A,B");
  EXPECT_EQ(um("SELECT MIN(data_lcto_fis) >= '2024-01-01' AND MAX(data_lcto_fis) <= '2024-03-31' "
               "FROM lancamento_fiscal"),
            "1");
  // Most states and abroad, on both movements.
  EXPECT_GE(std::stoi(um("SELECT COUNT(DISTINCT p.sigla_estado) FROM lancamento_fiscal l JOIN "
                         "pessoa p USING (codigo_pessoa) WHERE l.origem = 'B'")),
            22);
  EXPECT_EQ(um("SELECT COUNT(DISTINCT l.origem) FROM lancamento_fiscal l JOIN pessoa p USING "
               "(codigo_pessoa) WHERE p.sigla_estado = 'EX'"),
            "2");
  EXPECT_GT(std::stoi(um("SELECT COUNT(*) FROM lancamento_fiscal WHERE codigo_pessoa IS NULL")), 0);
  EXPECT_GT(std::stoi(um("SELECT COUNT(*) FROM lancamento_fiscal l JOIN pessoa p USING "
                         "(codigo_pessoa) WHERE p.produtor_rural = 1")),
            0);
  EXPECT_GT(std::stoi(um("SELECT COUNT(*) FROM lancamento_fiscal l JOIN pessoa p USING "
                         "(codigo_pessoa) WHERE COALESCE(p.inscricao_estadual, '') = ''")),
            0);
  for (const char* coluna : {"isentas_imposto", "outras_imposto", "valor_fcp_st",
                             "valor_st_deduzido", "valor_adicional"}) {
    EXPECT_GT(std::stoi(um(std::string("SELECT COUNT(*) FROM imposto_lancamento WHERE ") + coluna +
                           " > 0")),
              0)
        << coluna;
  }
  // Substitution tax with 11407 rows that repeat an 11403 row, and 11407 rows that do not.
  const std::string pares =
      "SELECT COUNT(*) FROM imposto_lancamento b WHERE b.tipo_imposto = 13 AND "
      "b.codigo_operacao_fis = 11407 AND %s EXISTS (SELECT 1 FROM imposto_lancamento a WHERE "
      "a.tipo_imposto = 13 AND a.codigo_operacao_fis = 11403 AND a.chave_lcto_fis = "
      "b.chave_lcto_fis AND a.codigo_cfop = b.codigo_cfop AND a.valor_imposto = b.valor_imposto)";
  EXPECT_GT(std::stoi(um(StringReplaceAll(pares, "%s", ""))), 0);
  EXPECT_GT(std::stoi(um(StringReplaceAll(pares, "%s", "NOT"))), 0);
  // The rows of one tax type of a launch share out its value; ICMS covers every launch
  // that has no ISS.
  EXPECT_EQ(um("SELECT COUNT(*) FROM lancamento_fiscal l WHERE NOT EXISTS (SELECT 1 FROM "
               "imposto_lancamento i WHERE i.chave_lcto_fis = l.chave_lcto_fis AND "
               "i.tipo_imposto = 2) AND abs(l.valor_documento - (SELECT SUM(valor_contabil) "
               "FROM imposto_lancamento i WHERE i.chave_lcto_fis = l.chave_lcto_fis AND "
               "i.tipo_imposto = 1)) > 0.001"),
            "0");
  EXPECT_NO_THROW(LivroFiscal::AbrirLeitura(livro_));
}

TEST_F(AmostraTest, RefusesToReplaceAFileAndABadScale) {
  EXPECT_EQ(MensagemDe([&] { GerarLivroExemplo(livro_, 1); }),
            "O arquivo '" + livro_ + "' já existe; o livro de exemplo não o substitui.");
  EXPECT_THROW(GerarLivroExemplo(pasta_->Arquivo("zero.db"), 0), Exception);
  EXPECT_FALSE(fs::exists(pasta_->Arquivo("zero.db")));
  EXPECT_THROW(GerarLivroExemplo(pasta_->Arquivo("sem/pasta.db"), 1), Exception);
  // Nothing half-written is left behind.
  for (const auto& e : fs::directory_iterator(pasta_->Caminho())) {
    EXPECT_EQ(e.path().filename().string().find("gerando"), std::string::npos) << e.path();
  }
}

struct Linha13 {
  double chave;
  int cfop, op;
  double valor;
};

// The substitution-tax rows of a delivery, less the 11407 rows that repeat an 11403 row
// of the same launch, CFOP and value, paired one by one as the report's consolidation
// pairs them (written here independently of the provider's SQL).
std::vector<size_t> Repeticoes(const std::vector<Linha13>& linhas) {
  std::vector<size_t> fora;
  std::vector<bool> usada(linhas.size(), false);
  for (size_t i = 0; i < linhas.size(); ++i) {
    if (linhas[i].op != 11403) continue;
    for (size_t j = 0; j < linhas.size(); ++j) {
      const auto& a = linhas[i];
      const auto& b = linhas[j];
      if (!usada[j] && b.op == 11407 && b.chave == a.chave && b.cfop == a.cfop &&
          b.valor == a.valor) {
        usada[j] = true;
        fora.push_back(j);
        break;
      }
    }
  }
  return fora;
}

TEST_F(AmostraTest, ProviderTotalsAreTheTaxRowsOfEachTypeLessThe11407Repeats) {
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro_;
  c.armazenamento = ArmazenamentoProvedor::Memoria;
  ConfiguracaoTemporaria cfg(c);
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  const std::vector<std::string> listas = {"pListarICMS",         "pListarISS",
                                           "pListarIPI",          "pListarFunRural",
                                           "pListarComplementar", "pListarSubTribut"};
  const std::vector<int> tipos = {1, 2, 10, 11, 12, 13};
  std::map<int, int> linhasPorTipo;
  for (int empresa : {1, 2}) {
    for (size_t t = 0; t < listas.size(); ++t) {
      auto p = ParametrosPadrao(empresa);
      p["pDataInicial"] = "01/01/2024";
      p["pModelo"] = "1";
      for (const auto& l : listas) p[l] = "0";
      p[listas[t]] = "1";
      if (tipos[t] == 13) p["pListarICMS"] = "1";
      Aplicar(*dm, p);
      dm->Processar();
      TDataSet& imp = *dm->DataSetImposto();
      TDataSet& doc = *dm->DataSetDocFiscal();
      doc.SetIndexFieldNames("CHAVELCTOFIS");

      std::vector<Linha13> st;
      for (imp.First(); !imp.Eof(); imp.Next()) {
        if (imp.FieldByName("TIPOIMPOSTO").AsInteger() != 13) continue;
        st.push_back({imp.FieldByName("CHAVELCTOFIS").AsFloat(),
                      imp.FieldByName("CODIGOCFOP").AsInteger(),
                      imp.FieldByName("CODIGOOPERACAOFIS").AsInteger(),
                      imp.FieldByName("VALORIMPOSTO").AsFloat()});
      }
      std::vector<size_t> fora = Repeticoes(st);
      std::set<size_t> foraSet(fora.begin(), fora.end());
      if (tipos[t] == 13) {
        EXPECT_FALSE(fora.empty()) << "empresa " << empresa;
      }

      // Sums by the documents' group, each tax row once.
      std::map<std::string, double> somaVc, somaVi;
      size_t n13 = 0;
      for (imp.First(); !imp.Eof(); imp.Next()) {
        int tipo = imp.FieldByName("TIPOIMPOSTO").AsInteger();
        if (tipo != tipos[t]) {
          EXPECT_TRUE(tipos[t] == 13 && tipo == 1);  // the ICMS companions only
          continue;
        }
        if (tipo == 13 && foraSet.count(n13++)) continue;
        ASSERT_TRUE(doc.FindKey({Variant(imp.FieldByName("CHAVELCTOFIS").AsFloat())}));
        for (const char* f : {"ORIGEM", "SIGLAESTADOORIGEM", "CODIGOESTAB"}) {
          ASSERT_EQ(doc.FieldByName(f).AsString(), imp.FieldByName(f).AsString()) << f;
        }
        std::string g = Linha(doc, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM"});
        somaVc[g] += imp.FieldByName("VALORCONTABIL").AsFloat();
        somaVi[g] += imp.FieldByName("VALORIMPOSTO").AsFloat();
      }
      TDataSet& tot = *dm->FindComponent("cdsTotal");
      ASSERT_EQ(static_cast<size_t>(tot.RecordCount()), somaVc.size()) << tipos[t];
      linhasPorTipo[tipos[t]] += tot.RecordCount();
      for (tot.First(); !tot.Eof(); tot.Next()) {
        std::string g = Linha(tot, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM"});
        EXPECT_NEAR(tot.FieldByName("VALORCONTABIL").AsFloat(), somaVc[g], 1e-6) << g;
        EXPECT_NEAR(tot.FieldByName("VALORIMPOSTO").AsFloat(), somaVi[g], 1e-6) << g;
        EXPECT_EQ(tot.FieldByName("TIPOIMPOSTO").AsInteger(), tipos[t]);
      }
    }
  }
  for (int tipo : tipos) EXPECT_GT(linhasPorTipo[tipo], 0) << tipo;
}

// A book large enough for the totals mode to read its tax rows by ranges on two threads:
// each sum must add the same values in the same order as one pass does, so its figures are
// the detailed mode's one-pass totals to the last bit, for either company, the quarter and
// a month, with and without the contributor and operation rows beside them.
TEST(AmostraGrandeTest, TotalsReadOnTwoThreadsAreThoseOfOnePassToTheBit) {
  PastaTemporaria pasta;
  const std::string livro = pasta.Arquivo("grande.db");
  GerarLivroExemplo(livro, 30);
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro;
  c.armazenamento = ArmazenamentoProvedor::Memoria;
  c.resumoDoLivro = false;  // the tax rows themselves
  ConfiguracaoTemporaria cfg(c);
  const std::vector<std::string> valores = {
      "VALORCONTABIL", "BASEIMPOSTO", "VALORIMPOSTO",    "ISENTASIMPOSTO",
      "OUTRASIMPOSTO", "VALORFCPST",  "VALORSTDEDUZIDO", "ValorExValorAdicional"};
  // The totals rows of record type 0 by group, their values as read.
  auto totais = [&](TzDMPowerParam& dm) {
    std::map<std::string, std::vector<double>> r;
    TDataSet& tot = *dm.FindComponent("cdsTotal");
    for (tot.First(); !tot.Eof(); tot.Next()) {
      if (tot.FieldByName("TIPOREGISTRO").AsInteger() != 0) continue;
      if (!tot.FieldByName("CODIGOOPERACAOFIS").IsNull()) continue;
      auto& v = r[Linha(tot, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "TIPOIMPOSTO"})];
      for (const std::string& f : valores) v.push_back(tot.FieldByName(f).AsFloat());
    }
    return r;
  };
  auto totaisDm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  auto detalheDm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  for (const char* inicio : {"01/01/2024", "01/03/2024"}) {
    for (const auto& [opcao, valor] : std::vector<std::pair<std::string, std::string>>{
             {"pDetalharOrigem", "0"}, {"pDetalharOrigem", "3"}, {"pDetalharOperacao", "1"}}) {
      for (int empresa : {1, 2}) {
        auto p = ParametrosPadrao(empresa);
        p["pDataInicial"] = inicio;
        p[opcao] = valor;
        Aplicar(*totaisDm, p);
        totaisDm->Processar();
        auto lidos = totais(*totaisDm);
        p = ParametrosPadrao(empresa);
        p["pDataInicial"] = inicio;
        p["pModelo"] = "1";
        Aplicar(*detalheDm, p);
        detalheDm->Processar();
        auto umaPassada = totais(*detalheDm);
        ASSERT_FALSE(umaPassada.empty());
        EXPECT_EQ(lidos, umaPassada) << inicio << " " << opcao << " empresa " << empresa;
      }
    }
  }
}

// The detailed mode reads a large book's tax rows by ranges on two threads into memory: the
// rows, documents and totals (to the last bit) must be those of the one pass that fills the
// SQLite storage, for either company and the option sets, also when the second company of a
// run was read ahead in part; rows out of launch order send
// both to the selection alike, and a row that cannot be delivered fails as one pass fails.
TEST(AmostraGrandeTest, DetailedRangesOnTwoThreadsGiveTheRowsOfOnePass) {
  PastaTemporaria pasta;
  const std::string livro = pasta.Arquivo("grande.db");
  GerarLivroExemplo(livro, 30);
  const std::vector<std::string> valores = {
      "VALORCONTABIL", "BASEIMPOSTO", "VALORIMPOSTO",    "ISENTASIMPOSTO",
      "OUTRASIMPOSTO", "VALORFCPST",  "VALORSTDEDUZIDO", "ValorExValorAdicional"};
  // With `antes`, the company after the run's company 1, read ahead in part while company 1
  // is delivered.
  auto ler = [&](ArmazenamentoProvedor a, std::int64_t limite,
                 const std::map<std::string, std::string>& extra, int empresa, bool antes = false) {
    ConfiguracaoProvedor c;
    c.caminhoLivro = livro;
    c.armazenamento = a;
    if (limite) c.limiteLinhas = limite;
    c.pastaTemporaria = pasta.Caminho();
    ConfiguracaoTemporaria cfg(c);
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    auto p = ParametrosPadrao(empresa);
    p["pDataInicial"] = "01/01/2024";
    p["pModelo"] = "1";
    for (auto& [k, v] : extra) p[k] = v;
    if (antes) {
      p["pEmpresasDaImpressao"] = "1," + std::to_string(empresa);
      p["pCodigoEmpresa"] = "1";
      Aplicar(*dm, p);
      dm->Processar();
      p["pCodigoEmpresa"] = std::to_string(empresa);
    }
    Aplicar(*dm, p);
    dm->Processar();
    std::vector<std::string> r = Conteudo(*dm->DataSetImposto());
    for (const std::string& d : Conteudo(*dm->DataSetDocFiscal())) r.push_back("doc " + d);
    TDataSet& tot = *dm->FindComponent("cdsTotal");
    for (tot.First(); !tot.Eof(); tot.Next()) {
      std::string linha = "total " + Linha(tot, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM",
                                                 "CODIGOOPERACAOFIS", "TIPOIMPOSTO"});
      for (const std::string& f : valores) {
        const double v = tot.FieldByName(f).AsFloat();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        linha += "|" + std::to_string(bits);
      }
      r.push_back(linha);
    }
    return r;
  };
  const std::vector<std::map<std::string, std::string>> casos = {
      {},
      {{"pDataInicial", "01/02/2024"}, {"pDataFinal", "29/02/2024"}},
      {{"pQuebraInicialPorOperacao", "1"}, {"pListarICMS", "0"}, {"pListarISS", "1"}},
  };
  for (int empresa : {1, 2}) {
    for (const auto& caso : casos) {
      std::string nome = "empresa " + std::to_string(empresa);
      for (auto& [k, v] : caso) nome += " " + k + "=" + v;
      const auto umaPassada = ler(ArmazenamentoProvedor::SQLite, 0, caso, empresa);
      ASSERT_GT(umaPassada.size(), 1000u) << nome;
      EXPECT_EQ(ler(ArmazenamentoProvedor::Memoria, 0, caso, empresa), umaPassada) << nome;
      // Past the limit of the automatic storage: the selection and SQLite tables.
      EXPECT_EQ(ler(ArmazenamentoProvedor::Automatico, 5000, caso, empresa), umaPassada) << nome;
      EXPECT_EQ(ler(ArmazenamentoProvedor::Memoria, 0, caso, empresa, true), umaPassada) << nome;
    }
  }
  // A tax row of a late range moved to an early launch of its company.
  {
    auto l = LivroFiscal::AbrirEscrita(livro);
    Exec(l->Handle(), R"SQL(
UPDATE imposto_lancamento SET chave_lcto_fis = (
  SELECT MIN(chave_lcto_fis) FROM lancamento_fiscal WHERE codigo_empresa = 1)
WHERE id = (SELECT MAX(i.id) FROM imposto_lancamento i JOIN lancamento_fiscal f
            ON f.chave_lcto_fis = i.chave_lcto_fis
            WHERE f.codigo_empresa = 1 AND i.tipo_imposto = 1 AND i.id < 70000);
)SQL");
  }
  EXPECT_EQ(ler(ArmazenamentoProvedor::Memoria, 0, {}, 1),
            ler(ArmazenamentoProvedor::SQLite, 0, {}, 1));
  // A CFOP too large for its field, in a late range.
  {
    auto l = LivroFiscal::AbrirEscrita(livro);
    Exec(l->Handle(), R"SQL(
UPDATE imposto_lancamento SET codigo_cfop = 99999999999
WHERE id = (SELECT MAX(i.id) FROM imposto_lancamento i JOIN lancamento_fiscal f
            ON f.chave_lcto_fis = i.chave_lcto_fis
            WHERE f.codigo_empresa = 2 AND i.tipo_imposto = 1);
)SQL");
  }
  const std::string falha = MensagemDe([&] { ler(ArmazenamentoProvedor::Memoria, 0, {}, 2); });
  EXPECT_NE(falha.find("CODIGOCFOP"), std::string::npos) << falha;
  EXPECT_EQ(MensagemDe([&] { ler(ArmazenamentoProvedor::Automatico, 1000000, {}, 2); }), falha);
  EXPECT_EQ(MensagemDe([&] { ler(ArmazenamentoProvedor::Memoria, 0, {}, 2, true); }), falha);
}

// A short period is read launch by launch through the date index, the quarter in one pass
// over the tax rows: both give the same rows.
TEST_F(AmostraTest, AShortPeriodGetsTheRowsOfThatPeriod) {
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro_;
  c.armazenamento = ArmazenamentoProvedor::Memoria;
  ConfiguracaoTemporaria cfg(c);
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  const std::vector<std::string> campos = {"CHAVELCTOFIS",  "TIPOIMPOSTO",       "CODIGOCFOP",
                                           "VALORCONTABIL", "SIGLAESTADOORIGEM", "DATALCTOFIS"};
  auto p = ParametrosPadrao(1);
  p["pModelo"] = "1";  // the tax rows of the detailed mode
  p["pDataInicial"] = "01/01/2024";
  Aplicar(*dm, p);
  dm->Processar();
  std::vector<std::string> doDia;
  TDataSet& imp = *dm->DataSetImposto();
  for (imp.First(); !imp.Eof(); imp.Next()) {
    if (imp.FieldByName("DATALCTOFIS").AsString() == "15/02/2024")
      doDia.push_back(Linha(imp, campos));
  }
  ASSERT_GT(doDia.size(), 3u);
  p["pDataInicial"] = p["pDataFinal"] = "15/02/2024";
  Aplicar(*dm, p);
  dm->Processar();
  EXPECT_EQ(Linhas(*dm->DataSetImposto(), campos), doDia);
}

// The next company of a run is read on a thread of its own while the current one prints:
// each company must get exactly the datasets its own Processar reads without the run's
// list, for the option sets and storage kinds, whatever the order of the list.
TEST_F(AmostraTest, TheNextCompanyReadAheadGetsTheDatasetsOfItsOwnProcessar) {
  struct Caso {
    std::map<std::string, std::string> parametros;
    ArmazenamentoProvedor armazenamento;
    std::int64_t limite;
  };
  const std::vector<Caso> casos = {
      {{}, ArmazenamentoProvedor::Memoria, 0},
      {{{"pListarICMS", "0"}, {"pListarISS", "1"}}, ArmazenamentoProvedor::Memoria, 0},
      {{{"pCodigoEstab", "1"}, {"pSiglaEstado", "SP,MG"}}, ArmazenamentoProvedor::Memoria, 0},
      {{{"pCodigoCFOP", "5102"}, {"pEntrada", "0"}}, ArmazenamentoProvedor::Memoria, 0},
      {{{"pDataInicial", "01/02/2024"}, {"pDataFinal", "29/02/2024"}, {"pListarAgropecuario", "2"}},
       ArmazenamentoProvedor::Memoria,
       0},
      {{{"pQuebraInicialPorOperacao", "1"}}, ArmazenamentoProvedor::Memoria, 0},
      {{{"pListarSubTribut", "1"}}, ArmazenamentoProvedor::Memoria, 0},
      // Over the limit, both companies' passes give way to the selection and SQLite tables.
      {{}, ArmazenamentoProvedor::Automatico, 50},
      {{}, ArmazenamentoProvedor::Automatico, 1000000},
      {{}, ArmazenamentoProvedor::SQLite, 0},
  };
  for (const char* lista : {"1,2", "2,1,2"}) {
    for (const Caso& caso : casos) {
      ConfiguracaoProvedor c;
      c.caminhoLivro = livro_;
      c.armazenamento = caso.armazenamento;
      if (caso.limite) c.limiteLinhas = caso.limite;
      c.pastaTemporaria = pasta_->Caminho();
      ConfiguracaoTemporaria cfg(c);
      std::string nome = std::string(lista) + " " + std::to_string(int(caso.armazenamento));
      for (auto& [k, v] : caso.parametros) nome += " " + k + "=" + v;
      auto sozinho = CriarDMNovo("TzFisDPListarLctoFisTotal");
      auto antecipado = CriarDMNovo("TzFisDPListarLctoFisTotal");
      for (const std::string& e : SplitValueList(lista)) {
        auto p = ParametrosPadrao(std::stoi(e));
        p["pDataInicial"] = "01/01/2024";
        p["pModelo"] = "1";
        for (auto& [k, v] : caso.parametros) p[k] = v;
        Aplicar(*sozinho, p);
        sozinho->Processar();
        p["pEmpresasDaImpressao"] = lista;
        Aplicar(*antecipado, p);
        antecipado->Processar();
        for (const char* ds :
             {"cdsImposto", "cdsDocFiscal", "cdsTotal", "cdsFilial", "cdsOperacaoFis"}) {
          const auto esperado = Conteudo(*sozinho->FindComponent(ds));
          EXPECT_EQ(Conteudo(*antecipado->FindComponent(ds)), esperado)
              << nome << " empresa " << e << " " << ds;
          if (std::string(ds) == "cdsImposto") {
            EXPECT_FALSE(esperado.empty()) << nome;
          }
        }
        EXPECT_EQ(antecipado->UsaSQLite(), sozinho->UsaSQLite()) << nome;
      }
    }
  }
}

}  // namespace
}  // namespace zfis::test
