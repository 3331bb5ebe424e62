#include "host/provider/provider.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/data/dataset_json.h"
#include "host/fields.h"
#include "livro/sample.h"
#include "tests/support/livro_teste.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

const std::vector<std::string> kChaveTotal = {
    "ORIGEM",      "CODIGOESTAB", "SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS",
    "TIPOIMPOSTO", "TIPOREGISTRO"};
const std::vector<std::string> kValoresTotal = {
    "VALORCONTABIL", "BASEIMPOSTO", "VALORIMPOSTO",    "ISENTASIMPOSTO",
    "OUTRASIMPOSTO", "VALORFCPST",  "VALORSTDEDUZIDO", "ValorExValorAdicional"};

std::vector<std::string> CamposTotal() {
  std::vector<std::string> c = kChaveTotal;
  c.insert(c.end(), kValoresTotal.begin(), kValoresTotal.end());
  return c;
}

struct ArmazenamentoCaso {
  const char* nome;
  ArmazenamentoProvedor tipo;
};
void PrintTo(const ArmazenamentoCaso& c, std::ostream* os) {
  *os << c.nome;
}

class ProvedorTest : public ::testing::TestWithParam<ArmazenamentoCaso> {
 protected:
  void SetUp() override {
    livro_ = pasta_.Arquivo("livro.db");
    CriarLivroPequeno(livro_);
    ConfiguracaoProvedor c;
    c.caminhoLivro = livro_;
    c.armazenamento = GetParam().tipo;
    c.pastaTemporaria = pasta_.Caminho();
    config_ = std::make_unique<ConfiguracaoTemporaria>(c);
    dm_ = CriarDMNovo("TzFisDPListarLctoFisTotal");
  }

  TzDMPowerParam& Rodar(std::map<std::string, std::string> extra = {}, int empresa = 1) {
    auto p = ParametrosPadrao(empresa);
    for (auto& [k, v] : extra) p[k] = v;
    Aplicar(*dm_, p);
    dm_->Processar();
    return *dm_;
  }

  TDataSet& Total() { return *dm_->FindComponent("cdsTotal"); }
  TDataSet& Imposto() { return *dm_->DataSetImposto(); }
  TDataSet& Doc() { return *dm_->DataSetDocFiscal(); }

  PastaTemporaria pasta_;
  std::string livro_;
  std::unique_ptr<ConfiguracaoTemporaria> config_;
  std::unique_ptr<TzDMPowerParam> dm_;
};

TEST_P(ProvedorTest, FactoryGivesTheProviderWithItsComponents) {
  ASSERT_NE(dynamic_cast<TzFisDPListarLctoFisTotal*>(dm_.get()), nullptr);
  for (const char* nome : {"cdsTotal", "cdsFilial", "cdsEstado", "cdsOperacaoFis"}) {
    EXPECT_NO_THROW(CDSM(dm_->FindComponent(nome))) << nome;
  }
  Rodar();
  EXPECT_EQ(dm_->UsaSQLite(), GetParam().tipo == ArmazenamentoProvedor::SQLite);
  EXPECT_EQ(Linhas(*dm_->FindComponent("cdsFilial"), {"CODIGOESTAB", "APELIDOESTAB", "NOMEESTAB"}),
            (std::vector<std::string>{"1|UM-SP|Um São Paulo", "2|UM-RJ|Um Rio"}));
  EXPECT_EQ(dm_->FindComponent("cdsEstado")->RecordCount(), 28);
  EXPECT_EQ(Linhas(*dm_->FindComponent("cdsOperacaoFis"), {"CODIGOOPERACAOFIS"}).size(), 5u);
}

TEST_P(ProvedorTest, IcmsTotalsOnePerMovementEstablishmentStateAndType) {
  const std::vector<std::string> totais = {
      "A|1|GO|null|1|0|300|300|36|0|0|0|0|0",
      "B|1|MG|null|1|0|2350|2300|306|0|50|0|0|0",
      "B|1|SP|null|1|0|50|50|9|0|0|0|0|0",
      "B|2|EX|null|1|0|2000|0|0|2000|0|0|0|0",
  };
  Rodar();
  EXPECT_EQ(Linhas(Total(), CamposTotal()), totais);
  // Detailed mode: the same totals; only ICMS rows of the period; the documents are those
  // launches, one row each.
  Rodar({{"pModelo", "1"}});
  EXPECT_EQ(Linhas(Total(), CamposTotal()), totais);
  EXPECT_EQ(Imposto().RecordCount(), 7);
  EXPECT_EQ(Linhas(Doc(), {"CHAVELCTOFIS", "ORIGEM", "SIGLAESTADOORIGEM", "CODIGOESTAB",
                           "DATALCTOFIS", "NUMERONF", "ESPECIENF", "SERIENF", "CODIGOPESSOA"}),
            (std::vector<std::string>{
                "1|B|MG|1|05/03/2024|501|NFE|1|101", "2|B|MG|1|10/03/2024|502|NFE|1|102",
                "3|B|EX|2|12/03/2024|77|NFE|2|103", "4|A|GO|1|15/03/2024|9001|NFE|1|104",
                "5|B|MG|1|20/03/2024|503|NFE|1|101", "9|B|SP|1|31/03/2024|900|NFCE|1|null"}));
  EXPECT_EQ(Imposto().FieldByName("CHAVELCTOFIS").DataType(), TFieldType::ftFloat);
  EXPECT_EQ(Doc().FieldByName("DATALCTOFIS").DataType(), TFieldType::ftDate);
}

// Sums every tax row of the dataset by the key of a totals row without operation.
std::map<std::string, std::vector<double>> SomarImpostos(TDataSet& imp) {
  std::map<std::string, std::vector<double>> somas;
  for (imp.First(); !imp.Eof(); imp.Next()) {
    auto& s = somas[Linha(imp, {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "TIPOIMPOSTO"})];
    s.resize(kValoresTotal.size());
    for (size_t i = 0; i < kValoresTotal.size(); ++i) {
      s[i] += imp.FieldByName(kValoresTotal[i]).AsFloat();
    }
  }
  return somas;
}

TEST_P(ProvedorTest, TotalsAgreeWithTheTaxRowsTheySumForEveryPlainTaxType) {
  for (const char* lista : {"pListarICMS", "pListarFunRural"}) {
    std::map<std::string, std::string> p = {{"pListarICMS", "0"}, {lista, "1"}, {"pModelo", "1"}};
    Rodar(p);
    auto somas = SomarImpostos(Imposto());
    ASSERT_EQ(static_cast<size_t>(Total().RecordCount()), somas.size()) << lista;
    for (Total().First(); !Total().Eof(); Total().Next()) {
      auto chave = Linha(Total(), {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "TIPOIMPOSTO"});
      ASSERT_TRUE(somas.count(chave)) << chave;
      for (size_t i = 0; i < kValoresTotal.size(); ++i) {
        EXPECT_DOUBLE_EQ(Total().FieldByName(kValoresTotal[i]).AsFloat(), somas[chave][i])
            << lista << " " << chave << " " << kValoresTotal[i];
      }
    }
  }
}

TEST_P(ProvedorTest, SubstitutionTotalsLeaveOutThe11407RowsThatRepeatAn11403Row) {
  const std::vector<std::string> imp = {"CHAVELCTOFIS", "TIPOIMPOSTO", "CODIGOOPERACAOFIS",
                                        "VALORIMPOSTO"};
  // Totals mode: the totals only, no tax rows.
  Rodar({{"pListarSubTribut", "1"}});
  EXPECT_EQ(Linhas(Total(), CamposTotal()),
            (std::vector<std::string>{"B|1|MG|null|13|0|1500|2100|265,6|0|0|22,4|1|2"}));
  EXPECT_EQ(Imposto().RecordCount(), 0);
  // Without ICMS no companions; the repeats stay among the tax rows.
  Rodar({{"pListarSubTribut", "1"}, {"pListarICMS", "0"}, {"pModelo", "1"}});
  EXPECT_EQ(Linhas(Total(), CamposTotal()),
            (std::vector<std::string>{"B|1|MG|null|13|0|1500|2100|265,6|0|0|22,4|1|2"}));
  EXPECT_EQ(Linhas(Imposto(), imp),
            (std::vector<std::string>{"5|13|11403|105,6", "5|13|11407|105,6", "5|13|11407|10",
                                      "7|13|11403|50", "7|13|11403|50", "7|13|11407|50",
                                      "7|13|11407|50", "7|13|11407|50"}));
  EXPECT_EQ(Imposto().FieldByName("SiglaEstadoSubst").AsString(), "MG");

  // Detailed mode: the same totals, and the ICMS rows of launches with substitution tax.
  Rodar({{"pListarSubTribut", "1"}, {"pModelo", "1"}});
  EXPECT_EQ(Linhas(Total(), CamposTotal()),
            (std::vector<std::string>{"B|1|MG|null|13|0|1500|2100|265,6|0|0|22,4|1|2"}));
  EXPECT_EQ(Linhas(Imposto(), imp),
            (std::vector<std::string>{"5|1|11403|96", "5|13|11403|105,6", "5|13|11407|105,6",
                                      "5|13|11407|10", "7|13|11403|50", "7|13|11403|50",
                                      "7|13|11407|50", "7|13|11407|50", "7|13|11407|50"}));

  // Initial break by operation: one totals row per operation, repeats out of the tax rows.
  for (const char* modelo : {"1", "2"}) {
    Rodar({{"pListarSubTribut", "1"}, {"pQuebraInicialPorOperacao", "1"}, {"pModelo", modelo}});
    EXPECT_EQ(Linhas(Total(), {"CODIGOOPERACAOFIS", "VALORCONTABIL", "VALORIMPOSTO"}),
              (std::vector<std::string>{"11403|1200|205,6", "11407|300|60"}))
        << modelo;
    std::vector<std::string> st;
    for (auto& l : Linhas(Imposto(), imp)) {
      if (l.find("|13|") != std::string::npos) st.push_back(l);
    }
    EXPECT_EQ(st, (std::vector<std::string>{"5|13|11403|105,6", "5|13|11407|10", "7|13|11403|50",
                                            "7|13|11403|50", "7|13|11407|50"}))
        << modelo;
  }
}

TEST_P(ProvedorTest, OperationRowsFollowInTheTotalsModeOnly) {
  Rodar({{"pDetalharOperacao", "1"}});
  EXPECT_EQ(Linhas(Total(), {"ORIGEM", "SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS", "VALORCONTABIL"}),
            (std::vector<std::string>{"A|GO|null|300", "A|GO|10101|300", "B|MG|null|2350",
                                      "B|MG|10201|1550", "B|MG|11403|800", "B|SP|null|50",
                                      "B|SP|10201|50", "B|EX|null|2000", "B|EX|10203|2000"}));
  // With the contributors' parts: each totals row, its parts, then its operations.
  Rodar({{"pDetalharOperacao", "1"}, {"pDetalharOrigem", "3"}});
  EXPECT_EQ(
      Linhas(Total(), {"SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS", "TIPOREGISTRO", "VALORCONTABIL"}),
      (std::vector<std::string>{
          "GO|null|0|300", "GO|null|1|300", "GO|10101|0|300", "MG|null|0|2350", "MG|null|1|1850",
          "MG|null|2|500", "MG|10201|0|1550", "MG|11403|0|800", "SP|null|0|50", "SP|null|2|50",
          "SP|10201|0|50", "EX|null|0|2000", "EX|null|2|2000", "EX|10203|0|2000"}));
  Rodar({{"pDetalharOperacao", "1"}, {"pModelo", "1"}});
  EXPECT_EQ(Total().RecordCount(), 4);
}

TEST_P(ProvedorTest, ContributorRowsSplitEachTotalsRowInTheTotalsModeOnly) {
  Rodar({{"pDetalharOrigem", "3"}});
  EXPECT_EQ(Linhas(Total(), {"ORIGEM", "SIGLAESTADOORIGEM", "TIPOREGISTRO", "VALORCONTABIL"}),
            (std::vector<std::string>{"A|GO|0|300", "A|GO|1|300", "B|MG|0|2350", "B|MG|1|1850",
                                      "B|MG|2|500", "B|SP|0|50", "B|SP|2|50", "B|EX|0|2000",
                                      "B|EX|2|2000"}));
  // Under the initial break by operation they carry the operation, as their totals row.
  Rodar({{"pDetalharOrigem", "3"}, {"pQuebraInicialPorOperacao", "1"}, {"pEntrada", "0"}});
  EXPECT_EQ(
      Linhas(Total(), {"SIGLAESTADOORIGEM", "CODIGOOPERACAOFIS", "TIPOREGISTRO", "VALORCONTABIL"}),
      (std::vector<std::string>{"MG|10201|0|1550", "MG|10201|1|1050", "MG|10201|2|500",
                                "MG|11403|0|800", "MG|11403|1|800", "SP|10201|0|50",
                                "SP|10201|2|50", "EX|10203|0|2000", "EX|10203|2|2000"}));
  // A registration "ISENTO" (any case) makes no contributor: launch 7's person.
  Rodar({{"pDetalharOrigem", "3"}, {"pListarICMS", "0"}, {"pListarSubTribut", "1"}});
  EXPECT_EQ(Linhas(Total(), {"TIPOREGISTRO", "VALORCONTABIL", "VALORIMPOSTO"}),
            (std::vector<std::string>{"0|1500|265,6", "1|900|115,6", "2|600|150"}));
  Rodar({{"pDetalharOrigem", "3"}, {"pModelo", "1"}});
  EXPECT_EQ(Total().RecordCount(), 4);
}

struct FiltroCaso {
  std::map<std::string, std::string> parametros;
  std::vector<std::string> totais;  // ORIGEM|CODIGOESTAB|SIGLAESTADOORIGEM|VALORCONTABIL
};

TEST_P(ProvedorTest, FiltersSelectTheTaxRows) {
  const std::vector<FiltroCaso> casos = {
      {{{"pCodigoEstab", "2"}}, {"B|2|EX|2000"}},
      {{{"pCodigoEstab", "1; 2"}}, {"A|1|GO|300", "B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000"}},
      {{{"pCodigoEstab", "0"}}, {"A|1|GO|300", "B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000"}},
      {{{"pSiglaEstado", "mg"}}, {"B|1|MG|2350"}},
      {{{"pSiglaEstado", "EX,GO"}}, {"A|1|GO|300", "B|2|EX|2000"}},
      {{{"pCodigoCFOP", "6.102"}}, {"B|1|MG|1000"}},
      {{{"pCodigoCFOP", "6102;6108"}}, {"B|1|MG|1500"}},
      {{{"pSaida", "0"}}, {"A|1|GO|300"}},
      {{{"pEntrada", "0"}}, {"B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000"}},
      {{{"pEntrada", "0"}, {"pSaida", "0"}},
       {"A|1|GO|300", "B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000"}},
      {{{"pListarAgropecuario", "1"}}, {"A|1|GO|300"}},
      {{{"pListarAgropecuario", "2"}}, {"B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000"}},
      {{{"pDataFinal", "30/04/2024"}},
       {"A|1|GO|300", "B|1|MG|2350", "B|1|SP|50", "B|2|EX|2000", "B|2|MG|400"}},
      {{{"pDataInicial", "20/03/2024"}, {"pDataFinal", "20/03/2024"}}, {"B|1|MG|800"}},
      {{{"pListarICMS", "0"}}, {}},
  };
  for (const auto& c : casos) {
    Rodar(c.parametros);
    std::string nome;
    for (auto& [k, v] : c.parametros) nome += k + "=" + v + " ";
    EXPECT_EQ(Linhas(Total(), {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "VALORCONTABIL"}),
              c.totais)
        << nome;
  }
}

TEST_P(ProvedorTest, BadParametersAndMissingCompaniesAreRefusedWithAClearMessage) {
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> casos = {
      {{{"pCodigoEmpresa", "99"}}, "Empresa 99 não cadastrada no livro fiscal."},
      {{{"pCodigoEmpresa", ""}}, "A empresa não foi informada ao provedor."},
      {{{"pCodigoEmpresa", "um"}}, "Código de empresa inválido: 'um'."},
      {{{"pCodigoEstab", "5"}}, "Estabelecimento 5 não cadastrado na empresa 1."},
      {{{"pCodigoEstab", "1,x"}}, "Código de estabelecimento inválido: 'x'."},
      {{{"pSiglaEstado", "ZZ"}}, "Estado desconhecido: 'ZZ'."},
      {{{"pCodigoCFOP", "51"}}, "CFOP inválido: '51'."},
      {{{"pListarAgropecuario", "7"}},
       "Valor inválido para pListarAgropecuario: '7' (use 0, 1 ou 2)."},
  };
  Rodar();
  ASSERT_GT(Total().RecordCount(), 0);
  for (const auto& [p, mensagem] : casos) {
    EXPECT_EQ(MensagemDe([&] { Rodar(p); }), mensagem);
    // Nothing of the previous company is left behind a refusal.
    EXPECT_EQ(Total().RecordCount(), 0) << mensagem;
    EXPECT_EQ(Imposto().RecordCount(), 0) << mensagem;
    EXPECT_EQ(Doc().RecordCount(), 0) << mensagem;
  }
}

// The report's listing leaves filters, ranges and index lists on the datasets; the next
// company must get them afresh.
TEST_P(ProvedorTest, ProcessarDeliversFreshDatasetsForTheNextCompany) {
  Rodar({{"pModelo", "1"}});
  for (const char* nome : {"cdsTotal", "cdsImposto", "cdsDocFiscal", "cdsFilial"}) {
    TDataSet& ds = *dm_->FindComponent(nome);
    ds.SetIndexFieldNames("CODIGOESTAB");
    ds.SetRange({Variant(1)}, {Variant(1)});
    ds.SetFilter(std::string(nome) == "cdsFilial" ? "CODIGOESTAB = 2" : "ORIGEM = 'A'");
    ds.SetFiltered(true);
  }
  Rodar({{"pModelo", "1"}}, 2);
  for (const char* nome : {"cdsTotal", "cdsImposto", "cdsDocFiscal", "cdsFilial"}) {
    TDataSet& ds = *dm_->FindComponent(nome);
    EXPECT_FALSE(ds.Filtered()) << nome;
    EXPECT_EQ(ds.Filter(), "") << nome;
    EXPECT_FALSE(ds.HasRange()) << nome;
    EXPECT_EQ(ds.IndexFieldNames(), "") << nome;
    EXPECT_EQ(ds.RecordCount(), 1) << nome;
  }
  EXPECT_EQ(Linhas(Total(), {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM", "VALORCONTABIL"}),
            (std::vector<std::string>{"B|1|MG|700"}));
  // A company without launches gets empty datasets with their fields.
  Rodar({}, 3);
  EXPECT_EQ(Total().RecordCount(), 0);
  EXPECT_NE(Imposto().FindField("VALORCONTABIL"), nullptr);
}

TEST_P(ProvedorTest, TheTaxBookIsNeverWritten) {
  std::string antes = LerBytes(livro_);
  auto mtime = fs::last_write_time(livro_);
  Rodar({{"pListarSubTribut", "1"}, {"pModelo", "1"}});
  Rodar({{"pDetalharOrigem", "3"}});
  dm_.reset();
  EXPECT_EQ(LerBytes(livro_), antes);
  EXPECT_EQ(fs::last_write_time(livro_), mtime);
  EXPECT_FALSE(fs::exists(livro_ + "-journal"));
}

// The totals mode reads the tax rows only under the initial break by operation, and the
// documents never: the provider leaves them empty there, with their fields.
TEST_P(ProvedorTest, TheTotalsModeGetsTaxRowsOnlyUnderTheBreakByOperationAndNoDocuments) {
  struct Caso {
    std::map<std::string, std::string> parametros;
    int impostos, documentos;
  };
  const std::vector<Caso> casos = {
      {{}, 0, 0},
      {{{"pDetalharOperacao", "1"}, {"pDetalharOrigem", "3"}}, 0, 0},
      {{{"pQuebraInicialPorOperacao", "1"}}, 7, 0},
      {{{"pModelo", "1"}}, 7, 6},
      {{{"pModelo", "1"}, {"pQuebraInicialPorOperacao", "1"}}, 7, 6},
  };
  for (const auto& c : casos) {
    std::string nome;
    for (auto& [k, v] : c.parametros) nome += k + "=" + v + " ";
    Rodar(c.parametros);
    EXPECT_GT(Total().RecordCount(), 0) << nome;
    EXPECT_EQ(Imposto().RecordCount(), c.impostos) << nome;
    EXPECT_EQ(Doc().RecordCount(), c.documentos) << nome;
    EXPECT_EQ(dm_->UsaSQLite(), GetParam().tipo == ArmazenamentoProvedor::SQLite) << nome;
    for (const char* campo : {"CHAVELCTOFIS", "CODIGOOPERACAOFIS", "VALORCONTABIL"}) {
      EXPECT_NE(Imposto().FindField(campo), nullptr) << nome << campo;
    }
    for (const char* campo : {"CHAVELCTOFIS", "ORIGEM", "CODIGOPESSOA"}) {
      EXPECT_NE(Doc().FindField(campo), nullptr) << nome << campo;
    }
  }
}

// Without the tax rows the totals come straight from the book; they must be those the
// detailed mode sums from its tax rows, for every filter and tax type.
TEST_P(ProvedorTest, TheTotalsModeGetsTheTotalsOfTheDetailedMode) {
  const std::vector<std::map<std::string, std::string>> casos = {
      {},
      {{"pListarICMS", "0"}, {"pListarFunRural", "1"}},
      {{"pListarICMS", "1"}, {"pListarFunRural", "1"}},
      {{"pListarICMS", "0"}, {"pListarSubTribut", "1"}},
      {{"pListarSubTribut", "1"}, {"pCodigoCFOP", "6403"}},
      {{"pListarSubTribut", "1"}, {"pSiglaEstado", "MG"}, {"pCodigoEstab", "1"}},
      {{"pSaida", "0"}, {"pListarAgropecuario", "1"}},
      {{"pListarAgropecuario", "2"}, {"pDataFinal", "30/04/2024"}},
      {{"pDataInicial", ""}, {"pDataFinal", ""}},
      {{"pListarICMS", "0"}},
  };
  // A launch of an establishment the book does not have (left out as the join leaves it)
  // and one of a person it does not have (of the establishment's state), in a book written
  // without its foreign keys checked.
  {
    auto livro = LivroFiscal::AbrirEscrita(livro_);
    Exec(livro->Handle(), R"SQL(
PRAGMA foreign_keys = OFF;
INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem,
  data_lcto_fis, especie_nf, serie_nf, numero_nf, codigo_pessoa, codigo_operacao_fis) VALUES
  (30, 1, 9, 'B', '2024-03-11', 'NFE', '1', 601, 101, 10201),
  (31, 1, 2, 'B', '2024-03-12', 'NFE', '1', 602, 999, 10201);
INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_cfop, aliq_imposto,
  valor_contabil, base_imposto, valor_imposto) VALUES
  (30, 1, 6102, 12, 321, 321, 38.52), (31, 1, 5102, 18, 77, 77, 13.86);
)SQL");
    RefazerResumoImposto(livro->Banco());
  }
  for (const auto& parametros : casos) {
    std::string nome;
    for (auto& [k, v] : parametros) nome += k + "=" + v + " ";
    auto p = parametros;
    p["pModelo"] = "1";
    Rodar(p);
    auto detalhado = Linhas(Total(), CamposTotal());
    p["pModelo"] = "2";
    // From the book's summary of the tax rows where it gives them, and from the tax rows.
    for (bool resumo : {true, false}) {
      ConfiguracaoProvedor c = ConfiguracaoAtualProvedor();
      c.resumoDoLivro = resumo;
      ConfiguracaoTemporaria cfg(c);
      Rodar(p);
      EXPECT_EQ(Linhas(Total(), CamposTotal()), detalhado) << nome << (resumo ? "" : " sem resumo");
    }
  }
}

// The totals from the book's summary of the tax rows are those of the tax rows, for every
// option the totals mode has, also for periods that start or end within a month; a row whose
// amounts are no whole cents sends the run to the tax rows.
TEST_P(ProvedorTest, TheTotalsFromTheSummaryAreThoseFromTheTaxRows) {
  const std::vector<std::map<std::string, std::string>> casos = {
      {},
      {{"pDetalharOrigem", "3"}},
      {{"pDetalharOperacao", "1"}},
      {{"pDetalharOperacao", "1"}, {"pDetalharOrigem", "3"}, {"pListarSubTribut", "1"}},
      {{"pListarSubTribut", "1"}, {"pListarICMS", "0"}},
      {{"pListarSubTribut", "1"}, {"pListarICMS", "1"}, {"pListarFunRural", "1"}},
      {{"pSiglaEstado", "MG;EX"}},
      {{"pCodigoEstab", "2"}, {"pEntrada", "0"}},
      {{"pSaida", "0"}},
      {{"pCodigoCFOP", "6.102;5102"}},
      {{"pListarAgropecuario", "1"}},
      {{"pListarAgropecuario", "2"}, {"pDetalharOrigem", "3"}},
      {{"pDataInicial", "01/02/2024"}, {"pDataFinal", "30/04/2024"}},
      {{"pDataInicial", ""}, {"pDataFinal", ""}, {"pListarFunRural", "1"}},
      // Periods that start or end within a month: those days from the tax rows.
      {{"pDataInicial", "06/03/2024"}},
      {{"pDataFinal", "30/03/2024"}},
      {{"pDataInicial", "15/02/2024"}, {"pDataFinal", "10/04/2024"}, {"pDetalharOrigem", "3"}},
      {{"pDataInicial", "20/03/2024"}, {"pListarSubTribut", "1"}, {"pListarICMS", "0"}},
      {{
           "pDataInicial",
           "",
       },
       {"pDataFinal", "25/03/2024"},
       {"pListarSubTribut", "1"},
       {"pDetalharOperacao", "1"}},
      {{"pDataInicial", "01/03/2024"},
       {"pDataFinal", "15/04/2024"},
       {"pSiglaEstado", "RJ;MG"},
       {"pListarAgropecuario", "2"}},
  };
  auto rodar = [&](const std::map<std::string, std::string>& p, bool resumo) {
    ConfiguracaoProvedor c = ConfiguracaoAtualProvedor();
    c.resumoDoLivro = resumo;
    ConfiguracaoTemporaria cfg(c);
    Rodar(p);
    return Linhas(Total(), CamposTotal());
  };
  auto conferir = [&](const std::string& quando) {
    for (const auto& p : casos) {
      std::string nome = quando;
      for (auto& [k, v] : p) nome += " " + k + "=" + v;
      const auto linhas = rodar(p, false);
      EXPECT_EQ(rodar(p, true), linhas) << nome;
    }
  };
  conferir("");
  // An amount that is no whole cents: the summary counts it, the totals go to the tax rows.
  {
    auto livro = LivroFiscal::AbrirEscrita(livro_);
    Exec(livro->Handle(), "UPDATE imposto_lancamento SET valor_imposto = 90.005 WHERE id = 3");
    RefazerResumoImposto(livro->Banco());
  }
  conferir("meio centavo:");
  Rodar();
  EXPECT_EQ(Linhas(Total(), {"SIGLAESTADOORIGEM", "VALORIMPOSTO"}).at(1), "MG|306,005");
}

// A run asks each company in turn with the same options, and the totals of all of them
// are read at once; other options, or a change of the book, read them anew.
TEST_P(ProvedorTest, EachCompanyInTurnGetsItsOwnTotalsOfTheOptionsAndTheBookAsTheyAre) {
  const std::vector<std::string> campos = {"ORIGEM", "CODIGOESTAB", "SIGLAESTADOORIGEM",
                                           "VALORCONTABIL"};
  const std::vector<std::string> empresa1 = {"A|1|GO|300", "B|1|MG|2350", "B|1|SP|50",
                                             "B|2|EX|2000"};
  Rodar();
  EXPECT_EQ(Linhas(Total(), campos), empresa1);
  Rodar({}, 2);
  EXPECT_EQ(Linhas(Total(), campos), (std::vector<std::string>{"B|1|MG|700"}));
  Rodar({}, 3);
  EXPECT_EQ(Total().RecordCount(), 0);
  Rodar({{"pDataFinal", "30/04/2024"}});
  EXPECT_EQ(Linhas(Total(), campos).back(), "B|2|MG|400");
  Rodar({{"pEntrada", "0"}}, 2);
  EXPECT_EQ(Linhas(Total(), campos), (std::vector<std::string>{"B|1|MG|700"}));
  Rodar({{"pSaida", "0"}}, 2);
  EXPECT_EQ(Total().RecordCount(), 0);

  Rodar({}, 2);
  {
    auto livro = LivroFiscal::AbrirEscrita(livro_);
    Exec(livro->Handle(),
         "UPDATE imposto_lancamento SET valor_contabil = 900 WHERE chave_lcto_fis = 8");
    RefazerResumoImposto(livro->Banco());
  }
  Rodar({}, 2);
  EXPECT_EQ(Linhas(Total(), campos), (std::vector<std::string>{"B|1|MG|900"}));
  Rodar();
  EXPECT_EQ(Linhas(Total(), campos), empresa1);
}

INSTANTIATE_TEST_SUITE_P(
    Armazenamentos, ProvedorTest,
    ::testing::Values(ArmazenamentoCaso{"memoria", ArmazenamentoProvedor::Memoria},
                      ArmazenamentoCaso{"sqlite", ArmazenamentoProvedor::SQLite}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// ---- storage kinds ----------------------------------------------------------------

class ArmazenamentoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    livro_ = pasta_.Arquivo("livro.db");
    CriarLivroPequeno(livro_);
  }
  std::unique_ptr<ConfiguracaoTemporaria> Configurar(ArmazenamentoProvedor tipo, int limite = 0,
                                                     const std::string& livro = {}) {
    ConfiguracaoProvedor c;
    c.caminhoLivro = livro.empty() ? livro_ : livro;
    c.armazenamento = tipo;
    c.limiteLinhas = limite;
    c.pastaTemporaria = pasta_.Arquivo("tmp");
    fs::create_directories(c.pastaTemporaria);
    return std::make_unique<ConfiguracaoTemporaria>(c);
  }
  // The datasets of a run, and whether the tax rows and documents were SQLite tables.
  std::vector<DataSetContent> Conteudo(ArmazenamentoProvedor tipo,
                                       std::map<std::string, std::string> extra, int limite = 0,
                                       const std::string& livro = {}, bool* sqlite = nullptr) {
    auto cfg = Configurar(tipo, limite, livro);
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    auto p = ParametrosPadrao();
    for (auto& [k, v] : extra) p[k] = v;
    Aplicar(*dm, p);
    dm->Processar();
    if (sqlite) *sqlite = dm->UsaSQLite();
    std::vector<DataSetContent> r;
    for (const char* nome : {"cdsTotal", "cdsFilial", "cdsEstado", "cdsOperacaoFis"}) {
      r.push_back(ContentOfDataSet(*dm->FindComponent(nome)));
    }
    r.push_back(ContentOfDataSet(*dm->DataSetImposto()));
    r.push_back(ContentOfDataSet(*dm->DataSetDocFiscal()));
    return r;
  }
  PastaTemporaria pasta_;
  std::string livro_;
};

TEST_F(ArmazenamentoTest, SQLiteTablesLiveInTempFilesRemovedWhenTheProviderIsFreed) {
  auto cfg = Configurar(ArmazenamentoProvedor::SQLite);
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  Aplicar(*dm, ParametrosPadrao());
  dm->Processar();
  ASSERT_TRUE(dm->UsaSQLite());
  std::string imp = FDTSQLite(dm->DataSetImposto()).Connection().Params["Database"];
  std::string doc = FDTSQLite(dm->DataSetDocFiscal()).Connection().Params["Database"];
  EXPECT_NE(imp.find("temp"), std::string::npos);
  EXPECT_NE(doc.find("temp"), std::string::npos);
  EXPECT_TRUE(fs::exists(imp));
  EXPECT_TRUE(fs::exists(doc));
  std::string pasta = dynamic_cast<TzFisDPListarLctoFisTotal&>(*dm).PastaTemporaria();
  // Only the file name holds "temp": the report's copies replace every "temp" of the path.
  EXPECT_EQ(fs::path(pasta).filename().string().find("temp"), std::string::npos);
  // A copy the report leaves behind goes with the folder as well.
  CopyFile(imp, StringReplaceAll(imp, "temp", "temp_Imp"), false);
  dm->Processar();
  EXPECT_TRUE(fs::exists(imp));
  dm.reset();
  EXPECT_FALSE(fs::exists(imp));
  EXPECT_FALSE(fs::exists(pasta));
  EXPECT_TRUE(fs::is_empty(pasta_.Arquivo("tmp")));
}

TEST_F(ArmazenamentoTest, AutomaticStorageFollowsTheRowCountOfEachCompany) {
  auto cfg = Configurar(ArmazenamentoProvedor::Automatico, 3);
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  auto p = ParametrosPadrao(1);
  p["pModelo"] = "1";
  Aplicar(*dm, p);
  dm->Processar();
  EXPECT_TRUE(dm->UsaSQLite());  // 7 tax rows
  EXPECT_NO_THROW(FDTSQLite(dm->DataSetImposto()));
  // The totals mode without the initial break delivers no tax rows.
  Aplicar(*dm, ParametrosPadrao(1));
  dm->Processar();
  EXPECT_FALSE(dm->UsaSQLite());
  p = ParametrosPadrao(2);
  p["pModelo"] = "1";
  Aplicar(*dm, p);
  dm->Processar();
  EXPECT_FALSE(dm->UsaSQLite());  // 1 tax row
  EXPECT_NO_THROW(CDSM(dm->DataSetImposto()));
  EXPECT_NO_THROW(CDSM(dm->DataSetDocFiscal()));
  EXPECT_EQ(dm->DataSetImposto()->RecordCount(), 1);
}

// The detailed mode reads the datasets of either kind in one pass while the tax rows come in
// launch order; a book whose rows do not (a row added to an old launch) takes the other way.
TEST_F(ArmazenamentoTest, BothKindsDeliverTheSameRows) {
  const std::vector<std::map<std::string, std::string>> opcoes = {
      {},
      {{"pModelo", "1"}},
      {{"pModelo", "1"}, {"pQuebraInicialPorOperacao", "1"}},
      {{"pModelo", "1"}, {"pListarIPI", "1"}, {"pSaida", "0"}},
      {{"pListarSubTribut", "1"}, {"pModelo", "1"}},
      {{"pListarSubTribut", "1"}, {"pQuebraInicialPorOperacao", "1"}},
      {{"pDetalharOperacao", "1"}, {"pDetalharOrigem", "3"}},
      {{"pModelo", "1"}, {"foraDeOrdem", ""}},
      {{"pModelo", "1"}, {"pQuebraInicialPorOperacao", "1"}, {"foraDeOrdem", ""}},
  };
  bool livroForaDeOrdem = false;
  for (auto o : opcoes) {
    if (o.erase("foraDeOrdem") && !livroForaDeOrdem) {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(livro_.c_str(), &db), SQLITE_OK);
      Exec(db,
           "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_cfop,"
           " aliq_imposto, valor_contabil, base_imposto, valor_imposto)"
           " VALUES (1, 1, 5102, 18, 10, 10, 1.8), (2, 1, 6102, 12, 5, 5, 0.6)");
      sqlite3_close(db);
      livroForaDeOrdem = true;
    }
    auto m = Conteudo(ArmazenamentoProvedor::Memoria, o);
    auto s = Conteudo(ArmazenamentoProvedor::SQLite, o);
    ASSERT_EQ(m.size(), s.size());
    for (size_t i = 0; i < m.size(); ++i) {
      ASSERT_EQ(m[i].fields.size(), s[i].fields.size()) << i;
      for (size_t f = 0; f < m[i].fields.size(); ++f) {
        EXPECT_TRUE(SameText(m[i].fields[f].Name, s[i].fields[f].Name));
        EXPECT_EQ(m[i].fields[f].DataType, s[i].fields[f].DataType) << m[i].fields[f].Name;
      }
      EXPECT_EQ(m[i].rows, s[i].rows) << "dataset " << i;
    }
  }
}

// ---- the next company read ahead -------------------------------------------------

std::size_t ThreadsDoProcesso() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The detailed datasets of company 2 of the run's list are read on a thread of their own
// while company 1 is delivered. Its failure must surface where company 2 is asked for, with
// the message of a provider that read it there, and a change of the book in between must
// show as it would without the list; no thread outlives the provider.
TEST_F(ArmazenamentoTest, TheNextCompanyReadAheadFailsAndSeesTheBookAsItsOwnProcessarWould) {
  auto cfg = Configurar(ArmazenamentoProvedor::Memoria);
  auto rodar = [](TzDMPowerParam& dm, int empresa, bool comLista) {
    auto p = ParametrosPadrao(empresa);
    p["pModelo"] = "1";
    if (comLista) p[kParametroEmpresasDaImpressao] = "1,2";
    Aplicar(dm, p);
    dm.Processar();
    return Linhas(*dm.DataSetImposto(), {"CHAVELCTOFIS", "CODIGOCFOP", "VALORCONTABIL"});
  };
  const std::size_t threads = ThreadsDoProcesso();

  // The book changed after company 1 was delivered: company 2 gets the new value.
  {
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    EXPECT_EQ(rodar(*dm, 1, true).size(), 7u);
    {
      auto livro = LivroFiscal::AbrirEscrita(livro_);
      Exec(livro->Handle(),
           "UPDATE imposto_lancamento SET valor_contabil = 900 WHERE chave_lcto_fis = 8");
    }
    EXPECT_EQ(rodar(*dm, 2, true), (std::vector<std::string>{"8|5102|900"}));
  }

  // A tax row of company 2 cannot be delivered (its CFOP overflows the field); company 1
  // reads as before.
  {
    auto livro = LivroFiscal::AbrirEscrita(livro_);
    Exec(livro->Handle(), R"SQL(
UPDATE imposto_lancamento SET codigo_cfop = 99999999999 WHERE chave_lcto_fis = 8;
)SQL");
  }
  auto sozinho = CriarDMNovo("TzFisDPListarLctoFisTotal");
  const auto empresa1 = rodar(*sozinho, 1, false);
  const std::string falha = MensagemDe([&] { rodar(*sozinho, 2, false); });
  ASSERT_FALSE(falha.empty());
  sozinho.reset();
  {
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    EXPECT_EQ(rodar(*dm, 1, true), empresa1);
    EXPECT_EQ(MensagemDe([&] { rodar(*dm, 2, true); }), falha);
    // The provider goes on: the next company asked is read again.
    EXPECT_EQ(rodar(*dm, 1, true), empresa1);
    EXPECT_EQ(MensagemDe([&] { rodar(*dm, 2, true); }), falha);
  }
  // Freed while company 2 may still be read (a run that stops after company 1).
  {
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    EXPECT_EQ(rodar(*dm, 1, true), empresa1);
  }
  EXPECT_EQ(ThreadsDoProcesso(), threads);
}

// A storage kind of the provider, with the automatic storage's limit.
struct Armazenamento {
  const char* nome;
  ArmazenamentoProvedor tipo;
  int limite;
};

// Where the tax rows come in launch order they are read in one pass, else through the
// selection table: both ways must give the same datasets, in every storage kind. The book
// beside `livro` holds the same rows with those of company 1's first launch moved to the end.
class UmaPassadaTest : public ArmazenamentoTest {
 protected:
  void Comparar(const std::string& livro,
                const std::vector<std::map<std::string, std::string>>& opcoes,
                const std::vector<Armazenamento>& armazenamentos) {
    const std::string foraDeOrdem = livro + ".fora_de_ordem.db";
    fs::copy_file(livro, foraDeOrdem);
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(foraDeOrdem.c_str(), &db), SQLITE_OK);
      Exec(db, R"SQL(
CREATE TEMP TABLE primeiro AS SELECT * FROM imposto_lancamento WHERE chave_lcto_fis =
  (SELECT MIN(l.chave_lcto_fis) FROM lancamento_fiscal l
   JOIN imposto_lancamento i ON i.chave_lcto_fis = l.chave_lcto_fis
   WHERE l.codigo_empresa = 1 AND i.tipo_imposto = 1);
DELETE FROM imposto_lancamento WHERE id IN (SELECT id FROM primeiro);
UPDATE primeiro SET id = id + (SELECT MAX(id) FROM imposto_lancamento);
INSERT INTO imposto_lancamento SELECT * FROM primeiro ORDER BY id;
)SQL");
      sqlite3_close(db);
    }
    for (const auto& o : opcoes) {
      std::string nome;
      for (auto& [k, v] : o) nome += k + "=" + v + " ";
      for (const auto& a : armazenamentos) {
        SCOPED_TRACE(nome + a.nome);
        bool sqlite = false, sqliteSelecao = false;
        auto passada = Conteudo(a.tipo, o, a.limite, livro, &sqlite);
        auto selecao = Conteudo(a.tipo, o, a.limite, foraDeOrdem, &sqliteSelecao);
        EXPECT_EQ(sqlite, sqliteSelecao);
        ASSERT_EQ(passada.size(), selecao.size());
        for (size_t i = 0; i < passada.size(); ++i) {
          EXPECT_EQ(passada[i].fields.size(), selecao[i].fields.size()) << "dataset " << i;
          EXPECT_EQ(passada[i].rows, selecao[i].rows) << "dataset " << i;
        }
        EXPECT_GT(passada[4].rows.size(), 0u);
      }
    }
  }

  static std::map<std::string, std::string> Quebra(std::map<std::string, std::string> extra = {}) {
    extra["pQuebraInicialPorOperacao"] = "1";
    return extra;
  }
};

TEST_F(UmaPassadaTest, GivesWhatTheSelectionGives) {
  Comparar(livro_,
           {
               Quebra(),
               Quebra({{"pDetalharOrigem", "3"}}),
               Quebra({{"pSiglaEstado", "MG,EX"}, {"pEntrada", "0"}}),
               Quebra({{"pCodigoEstab", "1"}, {"pCodigoCFOP", "6102"}}),
               Quebra({{"pListarICMS", "0"}, {"pListarFunRural", "1"}}),
               Quebra({{"pListarIPI", "1"}, {"pListarISS", "1"}}),
               Quebra({{"pModelo", "1"}}),
               {{"pModelo", "1"}},
           },
           {
               {"memoria", ArmazenamentoProvedor::Memoria, 0},
               {"sqlite", ArmazenamentoProvedor::SQLite, 0},
               {"auto, abaixo do limite", ArmazenamentoProvedor::Automatico, 1000},
               {"auto, passa do limite", ArmazenamentoProvedor::Automatico, 3},
           });
}

// A book large enough to be read by ranges on several threads under the initial break by
// operation: the ranges' rows in their order, the limit of the automatic storage passed
// inside a range.
TEST_F(UmaPassadaTest, ReadByRangesOnThreadsGivesWhatTheSelectionGives) {
  const std::string livro = pasta_.Arquivo("amostra.db");
  GerarLivroExemplo(livro, 8);
  Comparar(livro, {Quebra(), Quebra({{"pDetalharOrigem", "3"}, {"pListarIPI", "1"}})},
           {
               {"memoria", ArmazenamentoProvedor::Memoria, 0},
               {"sqlite", ArmazenamentoProvedor::SQLite, 0},
               {"auto, passa do limite", ArmazenamentoProvedor::Automatico, 5000},
           });
}

TEST(ConfiguracaoProvedorTest, StorageTexts) {
  EXPECT_EQ(ArmazenamentoDeTexto("memoria"), ArmazenamentoProvedor::Memoria);
  EXPECT_EQ(ArmazenamentoDeTexto(" SQLite "), ArmazenamentoProvedor::SQLite);
  EXPECT_EQ(ArmazenamentoDeTexto("auto"), ArmazenamentoProvedor::Automatico);
  EXPECT_THROW(ArmazenamentoDeTexto("disco"), Exception);
  ConfiguracaoProvedor c;
  c.limiteLinhas = -1;
  EXPECT_THROW(ConfigurarProvedor(c), Exception);
}

// The provider reads only the book it is given: without one it says so.
TEST(ProvedorSemLivroTest, ProcessarRefusesWithoutABook) {
  ConfiguracaoTemporaria cfg(ConfiguracaoProvedor{});
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  EXPECT_EQ(MensagemDe([&] { dm->Processar(); }), "Nenhum livro fiscal foi indicado ao provedor.");
}

}  // namespace
}  // namespace zfis::test
