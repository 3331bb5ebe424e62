#include "livro/efd/efd_import.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/data/hostdata.h"
#include "host/framework/arena.h"
#include "host/framework/layout.h"
#include "host/render/section_log.h"
#include "tests/livro/efd/efd_fechamento.h"
#include "tests/support/livro_teste.h"
#include "tests/support/report_setup.h"

namespace zfis::test {
namespace {

const std::string kAmostra = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

std::string Fixture(const std::string& nome) {
  return std::string(ZFIS_SOURCE_DIR) + "/tests/livro/efd/" + nome;
}

// Rows of a query, each as its columns joined by "|" (NULL as empty).
std::vector<std::string> Consultar(const std::string& livro, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(livro.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("não abriu " + livro);
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error("SQL: " + m);
  }
  std::vector<std::string> r;
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string linha;
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      if (i) linha += "|";
      if (sqlite3_column_type(st, i) == SQLITE_FLOAT) {
        std::ostringstream o;
        o << sqlite3_column_double(st, i);
        linha += o.str();
      } else if (const unsigned char* t = sqlite3_column_text(st, i)) {
        linha += reinterpret_cast<const char*>(t);
      }
    }
    r.push_back(linha);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return r;
}

std::vector<std::string> Conteudo(const std::string& pasta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(pasta)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

std::string Um(const std::string& livro, const std::string& sql) {
  auto r = Consultar(livro, sql);
  return r.empty() ? std::string() : r.front();
}

std::vector<std::string> LerLinhas(const std::string& caminho) {
  std::vector<std::string> r;
  std::istringstream in(LerBytes(caminho));
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    r.push_back(l);
    if (l.rfind("|9999|", 0) == 0) break;
  }
  return r;
}

void Gravar(const std::string& caminho, const std::vector<std::string>& linhas) {
  std::ofstream out(caminho, std::ios::binary);
  for (const auto& l : linhas) out << l << "\n";
}

// The lines of the mapping fixture with `trocas` applied: a prefix maps to its new line, or
// to "" to drop every line that begins with it.
std::vector<std::string> Variante(const std::map<std::string, std::string>& trocas) {
  std::vector<std::string> r;
  for (const std::string& l : LerLinhas(Fixture("efd_mapeamento.txt"))) {
    bool trocada = false;
    for (const auto& [prefixo, nova] : trocas) {
      if (l.rfind(prefixo, 0) != 0) continue;
      // A replacement may be several lines.
      for (size_t ini = 0; ini < nova.size();) {
        const size_t fim = std::min(nova.find('\n', ini), nova.size());
        r.push_back(nova.substr(ini, fim - ini));
        ini = fim + 1;
      }
      trocada = true;
      break;
    }
    if (!trocada) r.push_back(l);
  }
  return FecharEfd(r);
}

const char* const kLinhasImposto = R"SQL(
SELECT l.numero_nf, l.origem, COALESCE(p.sigla_estado, e.sigla_estado),
       COALESCE(p.inscricao_estadual, ''), l.data_lcto_fis, l.situacao, i.tipo_imposto, i.cst,
       i.codigo_operacao_fis, i.codigo_cfop, i.aliq_imposto, i.valor_contabil, i.base_imposto,
       i.valor_imposto, i.isentas_imposto, i.outras_imposto, i.sigla_estado_subst
FROM lancamento_fiscal l
JOIN estabelecimento e USING (codigo_empresa, codigo_estab)
LEFT JOIN pessoa p USING (codigo_pessoa)
LEFT JOIN imposto_lancamento i USING (chave_lcto_fis)
ORDER BY l.numero_nf, i.id)SQL";

// The launches and tax rows the mapping fixture must give: number, movement, the other
// party's state, its registration, date, situation, then per tax row: type, CST, operation,
// CFOP, rate, accounting value, base, tax, exempt, other, substitution state.
const std::vector<std::string> kEsperado = {
    // entry from MG: taxed with IPI inside the value; ST row beside its ICMS row
    "101|A|MG|0012345670011|2023-10-06|00|1|000|2102|2102|12|1050|1000|120|0|50|",
    "101|A|MG|0012345670011|2023-10-06|00|10|000|2102|2102|0|1050|1000|50|0|50|",
    "101|A|MG|0012345670011|2023-10-06|00|1|010|2403|2403|12|1100|1000|120|0|100|",
    "101|A|MG|0012345670011|2023-10-06|00|13|010|2403|2403|12|1100|1300|100|0|0|MG",
    // export: abroad, exempt
    "102|B|EX||2023-10-07|00|1|041|7102|7102|0|2000|0|0|2000|0|",
    // consumer sale without participant: the establishment's state
    "103|B|SP||2023-10-08|00|1|000|5102|5102|18|300|300|54|0|0|",
    // cancelled: the launch stays, without tax rows, in the period
    "104|B|SP||2023-10-01|02|||||||||||",
    // reduced bases: VL_RED_BC, or all of VL_OPR - VL_BC_ICMS when it is blank
    "105|B|RJ||2023-10-09|00|1|020|6108|6108|18|1100|600|108|400|100|",
    "105|B|RJ||2023-10-09|00|1|070|6108|6108|18|500|300|54|200|0|",
    // CSOSN in the CST field; country 01058 is Brazil
    "106|A|PR|9012345678|2023-10-11|00|1|0102|2102|2102|0|400|0|0|0|400|",
    "106|A|PR|9012345678|2023-10-11|00|1|0400|2102|2102|0|350|0|0|350|0|",
    "106|A|PR|9012345678|2023-10-11|00|1|103|2102|2102|0|150|0|0|150|0|",
    "106|A|PR|9012345678|2023-10-11|00|1|900|2949|2949|0|100|0|0|0|100|",
    // transport (D100/D190)
    "107|A|MG|0012345670011|2023-10-13|00|1|090|2353|2353|12|450|450|54|0|0|",
};

class EfdImportTest : public ::testing::Test {
 protected:
  std::string Livro(const std::string& nome = "livro.db") const { return pasta_.Arquivo(nome); }
  std::string Arquivo(const std::string& nome, const std::vector<std::string>& linhas) const {
    std::string c = pasta_.Arquivo(nome);
    Gravar(c, linhas);
    return c;
  }
  long Lancamentos(const std::string& livro) const {
    return std::stol(Um(livro, "SELECT COUNT(*) FROM lancamento_fiscal"));
  }
  long Impostos(const std::string& livro) const {
    return std::stol(Um(livro, "SELECT COUNT(*) FROM imposto_lancamento"));
  }

  PastaTemporaria pasta_;
};

TEST(EfdClassificacaoTest, SplitsWhatIsBeyondTheBaseByTaxationCode) {
  struct Caso {
    const char* cst;
    bool csosn;
    double opr, bc, redBc;
    double isentas, outras;
  };
  const Caso casos[] = {
      {"000", false, 1050, 1000, 0, 0, 50},       // IPI or ST inside the value
      {"010", false, 1100, 1000, 0, 0, 100},      //
      {"041", false, 2000, 0, 0, 2000, 0},        // not taxed
      {"140", false, 80, 0, 0, 80, 0},            // origin 1, exempt
      {"250", false, 70, 0, 0, 70, 0},            // suspended
      {"020", false, 1100, 600, 400, 400, 100},   // reduction given, the rest is other
      {"020", false, 1000, 600, 0, 400, 0},       // reduction blank: all of it
      {"070", false, 500, 300, 900, 200, 0},      // reduction above the rest is capped
      {"030", false, 90, 0, 0, 0, 90},            // exempt with ST: other
      {"051", false, 300, 200, 0, 0, 100},        // deferral
      {"060", false, 100, 0, 0, 0, 100},          // ST paid before
      {"090", false, 60, 10, 0, 0, 50},           //
      {"000", false, 100, 120, 0, 0, 0},          // a base above the value leaves nothing
      {"0101", true, 100, 0, 0, 0, 100},          // simplified regime
      {"0102", true, 100, 0, 0, 0, 100},          //
      {"103", true, 100, 0, 0, 100, 0},           // exempt by revenue band
      {"0203", true, 100, 0, 0, 0, 100},          //
      {"0300", true, 100, 0, 0, 100, 0},          // immune
      {"0400", true, 100, 0, 0, 100, 0},          // not taxed
      {"0500", true, 100, 0, 0, 0, 100},          // ST paid before
      {"900", true, 100, 40, 0, 0, 60},           //
      {"000", false, 100.1, 50.05, 0, 0, 50.05},  // cents, not binary noise
  };
  for (const Caso& c : casos) {
    EfdAnalitico a;
    a.cstIcms = c.cst;
    a.csosn = c.csosn;
    a.vlOpr = c.opr;
    a.vlBcIcms = c.bc;
    a.vlRedBc = c.redBc;
    const DivisaoIcms d = ClassificarIcms(a);
    EXPECT_EQ(d.isentas, c.isentas) << c.cst << " " << c.opr;
    EXPECT_EQ(d.outras, c.outras) << c.cst << " " << c.opr;
  }
}

TEST(EfdClassificacaoTest, CfopDescriptions) {
  EXPECT_EQ(DescricaoCfop(5102), "5.102 Venda de mercadoria adquirida ou recebida de terceiros");
  EXPECT_EQ(DescricaoCfop(1101), "1.101 Compra para industrialização ou produção rural");
  EXPECT_EQ(DescricaoCfop(7949),
            "7.949 Outra saída de mercadoria ou prestação de serviço não especificado");
  EXPECT_EQ(DescricaoCfop(5999), "CFOP 5.999");
  EXPECT_EQ(DescricaoCfop(1000), "CFOP 1.000");
  // Every entry and exit group of the codes common in practice is in the table.
  for (int cfop : {1102, 1403, 1556, 2102, 2403, 3102, 5405, 5656, 6102, 6108, 6403, 7101}) {
    EXPECT_NE(DescricaoCfop(cfop).rfind("CFOP ", 0), 0u) << cfop;
  }
}

TEST_F(EfdImportTest, MapsDocumentsParticipantsAndAnalyticalRows) {
  const std::string livro = Livro();
  ResumoImportacaoEfd r = ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  EXPECT_EQ(Consultar(livro, kLinhasImposto), kEsperado);

  EXPECT_EQ(r.codigoEmpresa, 1);
  EXPECT_EQ(r.codigoEstab, 1);
  EXPECT_TRUE(r.empresaNova && r.estabNovo);
  EXPECT_EQ(r.documentos, 7);
  EXPECT_EQ(r.cancelados, 1);
  EXPECT_EQ(r.analiticos, 11);
  EXPECT_EQ(r.impostos, 13);
  EXPECT_EQ(r.participantes, 4);
  EXPECT_EQ(r.pessoasNovas, 4);
  EXPECT_EQ(r.substituidos, 0);
  EXPECT_EQ(r.ignorados.at("C170"), 1);
  EXPECT_EQ(r.ignorados.at("0200"), 1);

  // Names from 0000 and 0005 (ISO-8859-1 in the file), codes by CNPJ.
  EXPECT_EQ(Um(livro, "SELECT codigo_empresa, nome, cnpj, sigla_estado FROM empresa"),
            "1|Comercial Teste Ltda|11222333000181|SP");
  EXPECT_EQ(
      Um(livro, "SELECT codigo_estab, apelido, nome, cnpj, sigla_estado FROM estabelecimento"),
      "1|Loja São Paulo|Comercial Teste Ltda|11222333000181|SP");
  EXPECT_EQ(Consultar(livro,
                      "SELECT codigo_participante, sigla_estado, codigo_pais FROM pessoa "
                      "ORDER BY codigo_participante"),
            (std::vector<std::string>{"F1|MG|1058", "N1|RJ|1058", "X1|EX|2496", "Z1|PR|01058"}));
  EXPECT_EQ(Um(livro, "SELECT descricao FROM operacao_fiscal WHERE codigo_operacao_fis = 6108"),
            "6.108 Venda de mercadoria adquirida ou recebida de terceiros, destinada a não "
            "contribuinte");
  EXPECT_EQ(Um(livro,
               "SELECT codigo_operacao_fis, modelo, especie_nf, valor_documento FROM "
               "lancamento_fiscal WHERE numero_nf = 101"),
            "2102|55|NFE|2150");
  // Every ICMS and IPI row adds up to its accounting value.
  EXPECT_EQ(Um(livro,
               "SELECT COUNT(*) FROM imposto_lancamento WHERE tipo_imposto IN (1, 10) AND "
               "abs(valor_contabil - base_imposto - isentas_imposto - outras_imposto) > 0.001"),
            "0");
  EXPECT_EQ(Um(livro, "SELECT COUNT(*), data_inicial, data_final FROM arquivo_importado"),
            "1|2023-10-01|2023-10-31");
}

TEST_F(EfdImportTest, ReimportOfTheSamePeriodReplacesIt) {
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));

  // The same file again: nothing doubles, persons are reused.
  ResumoImportacaoEfd again = ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  EXPECT_EQ(again.substituidos, 7);
  EXPECT_EQ(again.pessoasNovas, 0);
  EXPECT_FALSE(again.empresaNova || again.estabNovo);
  EXPECT_EQ(Consultar(livro, kLinhasImposto), kEsperado);
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM pessoa"), "4");
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM arquivo_importado"), "1");

  // A corrected file of the same period: document 105 gone, 103 worth more.
  const std::string corrigido = Arquivo(
      "corrigido.txt", Variante({{"|C100|1|0|N1|", ""},
                                 {"|C190|020|6108|", ""},
                                 {"|C190|070|6108|", ""},
                                 {"|C190|000|5102|", "|C190|000|5102|18|400|400|72|0|0|0|0||"}}));
  ResumoImportacaoEfd r = ImportarArquivoEfd(livro, corrigido);
  EXPECT_EQ(r.substituidos, 7);
  EXPECT_EQ(Lancamentos(livro), 6);
  EXPECT_EQ(Impostos(livro), 11);
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM lancamento_fiscal WHERE numero_nf = 105"), "0");
  EXPECT_EQ(Um(livro,
               "SELECT i.valor_contabil, i.valor_imposto FROM imposto_lancamento i JOIN "
               "lancamento_fiscal l USING (chave_lcto_fis) WHERE l.numero_nf = 103"),
            "400|72");
  EXPECT_EQ(Um(livro,
               "SELECT COUNT(*) FROM imposto_lancamento WHERE chave_lcto_fis NOT IN "
               "(SELECT chave_lcto_fis FROM lancamento_fiscal)"),
            "0");
}

// Regressions: a file whose period overlapped an earlier import's without being equal
// replaced part of it silently; the record of a replaced import stayed.
TEST_F(EfdImportTest, OverlappingPeriodsReplaceWhollyOrAreRefused) {
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));  // 01/10/2023 to 31/10/2023
  const std::string abertura =
      "|0000|017|0|%s|%s|Comercial Teste Ltda|11222333000181||SP|110042490114|3550308|||A|1|";
  auto periodo = [&](const char* nome, const char* ini, const char* fim) {
    char linha[256];
    std::snprintf(linha, sizeof linha, abertura.c_str(), ini, fim);
    return Arquivo(nome, Variante({{"|0000|", linha}}));
  };
  const auto antes = Consultar(livro, kLinhasImposto);
  try {
    ImportarArquivoEfd(livro, periodo("meio.txt", "05102023", "14112023"));
    ADD_FAILURE() << "importado";
  } catch (const Exception& e) {
    const std::string m = e.what();
    for (const char* parte :
         {"meio.txt", "efd_mapeamento.txt", "01/10/2023 a 31/10/2023", "05/10/2023 a 14/11/2023"})
      EXPECT_NE(m.find(parte), std::string::npos) << m;
  }
  EXPECT_EQ(Consultar(livro, kLinhasImposto), antes);

  // A period that holds the earlier one wholly replaces it, record included.
  ResumoImportacaoEfd r =
      ImportarArquivoEfd(livro, periodo("bimestre.txt", "01102023", "30112023"));
  EXPECT_EQ(r.substituidos, 7);
  EXPECT_EQ(Lancamentos(livro), 7);
  EXPECT_EQ(Consultar(livro, "SELECT nome FROM arquivo_importado"),
            (std::vector<std::string>{Livro("bimestre.txt")}));
  // And the same period with other contents leaves one record, not two.
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM arquivo_importado"), "1");
  ImportarArquivoEfd(
      livro,
      Arquivo("corrigido.txt",
              Variante({{"|C100|1|0|N1|", ""}, {"|C190|020|6108|", ""}, {"|C190|070|6108|", ""}})));
  EXPECT_EQ(Consultar(livro, "SELECT nome FROM arquivo_importado"),
            (std::vector<std::string>{Livro("corrigido.txt")}));
}

TEST_F(EfdImportTest, OtherPeriodsAndEstablishmentsAddUp) {
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));

  // November of the same establishment: kept beside October.
  std::vector<std::string> novembro;
  for (std::string l : LerLinhas(Fixture("efd_mapeamento.txt"))) {
    for (size_t p = l.find("102023"); p != std::string::npos; p = l.find("102023", p)) {
      l.replace(p, 6, "112023");
    }
    novembro.push_back(l == "|0000|017|0|01112023|31112023|Comercial Teste Ltda|11222333000181||"
                            "SP|110042490114|3550308|||A|1|"
                           ? "|0000|017|0|01112023|30112023|Comercial Teste Ltda|11222333000181||"
                             "SP|110042490114|3550308|||A|1|"
                           : l);
  }
  ResumoImportacaoEfd nov = ImportarArquivoEfd(livro, Arquivo("nov.txt", novembro));
  EXPECT_EQ(nov.substituidos, 0);
  EXPECT_EQ(nov.codigoEstab, 1);
  EXPECT_EQ(Lancamentos(livro), 14);

  // Another branch of the same company (same CNPJ root), and another company.
  ResumoImportacaoEfd filial = ImportarArquivoEfd(
      livro,
      Arquivo("filial.txt", Variante({{"|0000|",
                                       "|0000|017|0|01102023|31102023|Comercial Teste Filial|"
                                       "11222333000262||RJ|8765432|3304557|||A|1|"},
                                      {"|0005|", ""}})));
  EXPECT_EQ(filial.codigoEmpresa, 1);
  EXPECT_EQ(filial.codigoEstab, 2);
  EXPECT_EQ(filial.substituidos, 0);
  ResumoImportacaoEfd outra = ImportarArquivoEfd(
      livro, Arquivo("outra.txt", Variante({{"|0000|",
                                             "|0000|017|0|01102023|31102023|Outra Empresa SA|"
                                             "99888777000166||MG|1234|3106200|||A|1|"}})));
  EXPECT_EQ(outra.codigoEmpresa, 2);
  EXPECT_EQ(outra.codigoEstab, 1);
  EXPECT_EQ(Lancamentos(livro), 28);
  EXPECT_EQ(Um(livro, "SELECT apelido, sigla_estado FROM estabelecimento WHERE codigo_estab = 2"),
            "Comercial Teste Filial|RJ");
  // The branch's consumer sale belongs to its own state.
  EXPECT_EQ(Um(livro,
               "SELECT e.sigla_estado FROM lancamento_fiscal l JOIN estabelecimento e USING "
               "(codigo_empresa, codigo_estab) WHERE l.codigo_estab = 2 AND l.numero_nf = 103 "
               "AND l.codigo_pessoa IS NULL"),
            "RJ");
}

TEST_F(EfdImportTest, BadFilesLeaveNothingBehind) {
  const std::vector<std::string> base = LerLinhas(Fixture("efd_mapeamento.txt"));
  struct Caso {
    const char* nome;
    std::vector<std::string> linhas;
    std::vector<std::string> mensagem;  // parts the message must hold
  };
  std::vector<std::string> contribuicoes = base;
  contribuicoes[0] =
      "|0000|006|0|||01102023|31102023|Comercial Teste Ltda|11222333000181|SP|3550308||00|9|";
  const std::vector<Caso> casos = {
      {"sem_abertura.txt", std::vector<std::string>(base.begin() + 1, base.end()), {}},
      {"contribuicoes.txt", contribuicoes, {"EFD ICMS/IPI"}},
      {"truncado.txt", std::vector<std::string>(base.begin(), base.end() - 3), {}},
      {"numero.txt",
       Variante({{"|C190|041|7102|", "|C190|041|7102|0|2.000,00x|0|0|0|0|0|0||"}}),
       {"16", "C190"}},
      // Passes the reader; the import fails after writing part of the file.
      {"cfop_zero.txt",
       Variante({{"|D190|090|2353|", "|D190|090|0000|12|450|450|54|0||"}}),
       {"31", "D190", "0000"}},
  };
  const std::string existente = Livro("existente.db");
  ImportarArquivoEfd(existente, Fixture("efd_mapeamento.txt"));
  const auto antes = Consultar(existente, kLinhasImposto);

  for (const Caso& c : casos) {
    const std::string arquivo = Arquivo(c.nome, c.linhas);
    for (const std::string& livro : {Livro(std::string("novo_") + c.nome + ".db"), existente}) {
      const bool novo = livro != existente;
      try {
        ImportarArquivoEfd(livro, arquivo);
        ADD_FAILURE() << c.nome << " importado";
      } catch (const Exception& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find(arquivo), std::string::npos) << m;
        for (const std::string& parte : c.mensagem) {
          EXPECT_NE(m.find(parte), std::string::npos) << c.nome << ": " << m;
        }
      }
      if (novo) {
        EXPECT_FALSE(fs::exists(livro)) << c.nome;
        EXPECT_FALSE(fs::exists(livro + "-journal")) << c.nome;
      }
    }
    EXPECT_EQ(Consultar(existente, kLinhasImposto), antes) << c.nome;
    EXPECT_EQ(Um(existente, "SELECT COUNT(*) FROM pessoa"), "4") << c.nome;
    EXPECT_EQ(Um(existente, "SELECT COUNT(*) FROM arquivo_importado"), "1") << c.nome;
  }
}

// A failure of the book itself (no launch key left) undoes the company and establishment
// already written for the file.
TEST_F(EfdImportTest, FailureWhileWritingRollsBack) {
  const std::string livro = Livro();
  {
    auto l = LivroFiscal::AbrirEscrita(livro);
    Exec(l->Handle(), R"SQL(
INSERT INTO empresa VALUES (1, 'Antiga', '55666777000100', NULL, 'SP', NULL);
INSERT INTO estabelecimento VALUES (1, 1, 'Antiga', 'Antiga', '55666777000100', NULL, 'SP', NULL);
INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem,
  data_lcto_fis, numero_nf) VALUES (2147483645, 1, 1, 'B', '2023-10-02', 1);
)SQL");
  }
  try {
    ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
    ADD_FAILURE() << "importado";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("2147483647"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM empresa"), "1");
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM estabelecimento"), "1");
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM pessoa"), "0");
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM operacao_fiscal"), "0");
  EXPECT_EQ(Lancamentos(livro), 1);
}

// A file large enough to be written in several batches while it is read: every analytical
// row stays with its document across the batch boundaries, and a bad line near the end
// still undoes everything.
std::vector<std::string> ArquivoGrande(int documentos) {
  std::vector<std::string> l = {
      "|0000|017|0|01102023|31102023|Comercial Teste Ltda|11222333000181||SP|110042490114|"
      "3550308|||A|1|",
      "|0001|0|"};
  for (int p = 0; p < 50; ++p) {
    l.push_back("|0150|P" + std::to_string(p) + "|Participante " + std::to_string(p) + "|1058|" +
                std::to_string(10000000000000 + p) + "||" + (p % 2 ? "123" : "") + "|" +
                (p % 3 ? "3106200" : "3304557") + "||Rua|1||Centro|");
  }
  l.push_back("|C001|0|");
  for (int i = 1; i <= documentos; ++i) {
    const std::string n = std::to_string(i);
    l.push_back("|C100|" + std::to_string(i % 2) + "|0|P" + std::to_string(i % 50) + "|55|00|1|" +
                n + "||05102023|05102023|" + n + "|0|0||0|0|0|0|0|0|0|0|0|0|0|0|0|0|");
    l.push_back("|C190|000|" + std::string(i % 2 ? "5102" : "1102") + "|18|" + n + "|" + n +
                "|1|0|0|0|0||");
    l.push_back("|C190|040|" + std::string(i % 2 ? "5102" : "1102") + "|0|" + n +
                ",5|0|0|0|0|0|0||");
  }
  l.insert(l.begin() + 52, "|0990|0|");
  l.push_back("|C990|0|");
  return FecharEfd(l);
}

TEST_F(EfdImportTest, LargeFileInBatches) {
  constexpr int kDocumentos = 20000;
  const std::string livro = Livro();
  ResumoImportacaoEfd r =
      ImportarArquivoEfd(livro, Arquivo("grande.txt", ArquivoGrande(kDocumentos)));
  EXPECT_EQ(r.documentos, kDocumentos);
  EXPECT_EQ(r.impostos, 2 * kDocumentos);
  EXPECT_EQ(r.participantes, 50);
  EXPECT_EQ(Lancamentos(livro), kDocumentos);
  // Row values carry their document's number: a row given to a neighbour would show.
  EXPECT_EQ(Um(livro,
               "SELECT COUNT(*) FROM imposto_lancamento i JOIN lancamento_fiscal l USING "
               "(chave_lcto_fis) WHERE i.valor_contabil <> l.numero_nf + (i.cst = '040') * 0.5 "
               "OR i.codigo_cfop <> l.codigo_operacao_fis"),
            "0");
  EXPECT_EQ(Um(livro,
               "SELECT COUNT(*) FROM lancamento_fiscal l JOIN pessoa p USING (codigo_pessoa) "
               "WHERE p.codigo_participante <> 'P' || (l.numero_nf % 50)"),
            "0");
  EXPECT_EQ(Um(livro, "SELECT CAST(SUM(isentas_imposto) * 2 AS INTEGER) FROM imposto_lancamento"),
            std::to_string(kDocumentos * (kDocumentos + 1) + kDocumentos));

  std::vector<std::string> ruim = ArquivoGrande(kDocumentos);
  size_t ultima = ruim.size() - 1;
  while (ruim[ultima].rfind("|C190|", 0) != 0) --ultima;
  ruim[ultima] = "|C190|040|5102|0|1,2,3|0|0|0|0|0|0||";
  const std::string arquivo = Arquivo("grande_ruim.txt", ruim);
  const std::string novo = Livro("novo.db");
  for (const std::string& alvo : {novo, livro}) {
    try {
      ImportarArquivoEfd(alvo, arquivo);
      ADD_FAILURE() << "importado";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("linha " + std::to_string(ultima + 1)),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(novo));
  EXPECT_EQ(Lancamentos(livro), kDocumentos);
  EXPECT_EQ(Impostos(livro), 2 * kDocumentos);
}

// Regression: a failed import removed, by path, a book that another import committed
// while it ran.
TEST_F(EfdImportTest, FailedImportLeavesTheBookAnotherImportCommitted) {
  std::vector<std::string> ruim = ArquivoGrande(10000);
  ruim[ruim.size() - 5] = "|C190|040|5102|0|1,2,3|0|0|0|0|0|0||";
  const std::string arquivo = Arquivo("grande_ruim.txt", ruim);
  const std::string livro = Livro();
  bool outra = false;
  OpcoesImportacaoEfd opcoes;
  opcoes.progresso = [&](long, long) {
    if (outra) return;
    outra = true;
    ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));  // commits while this one runs
  };
  EXPECT_THROW(ImportarArquivoEfd(livro, arquivo, opcoes), Exception);
  ASSERT_TRUE(outra);
  EXPECT_EQ(Consultar(livro, kLinhasImposto), kEsperado);
  for (const std::string& nome : Conteudo(pasta_.Caminho()))
    EXPECT_EQ(nome.find("importando"), std::string::npos) << nome;
}

// Regression: a second writer failed at once with "database is locked".
TEST_F(EfdImportTest, ImportsIntoOneBookWaitForEachOther) {
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  sqlite3* outra = nullptr;
  ASSERT_EQ(sqlite3_open(livro.c_str(), &outra), SQLITE_OK);
  Exec(outra, "BEGIN IMMEDIATE");
  std::thread liberar([outra] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Exec(outra, "COMMIT");
  });
  std::vector<std::string> avisos;
  OpcoesImportacaoEfd opcoes;
  opcoes.aoEsperar = [&](const std::string& m) { avisos.push_back(m); };
  ResumoImportacaoEfd r;
  EXPECT_NO_THROW(r = ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"), opcoes));
  liberar.join();
  sqlite3_close(outra);
  EXPECT_EQ(r.substituidos, 7);
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_NE(avisos[0].find("aguardando"), std::string::npos) << avisos[0];
  EXPECT_NE(avisos[0].find(livro), std::string::npos) << avisos[0];
}

// Regression: an import into a book or folder the user may not write failed with SQLite's
// "attempt to write a readonly database". Run as another user, since root writes anyway.
TEST_F(EfdImportTest, ReadOnlyBookOrFolderSaysSo) {
  const std::string comoOutro = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  if (::geteuid() != 0 ||
      std::system((comoOutro + ZFIS_BINARY_DIR + "/zfis params >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "needs root and setpriv to run zfis as another user";
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  const std::string antes = LerBytes(livro);
  const std::string saida = pasta_.Arquivo("saida.txt");
  ::chmod(pasta_.Caminho().c_str(), 0755);
  ::chmod(livro.c_str(), 0644);
  for (const std::string& alvo : {livro, pasta_.Arquivo("novo.db")}) {
    const std::string comando = comoOutro + std::string(ZFIS_BINARY_DIR) + "/zfis import-efd " +
                                Fixture("efd_mapeamento.txt") + " --db " + alvo + " 2>" + saida;
    EXPECT_NE(std::system(comando.c_str()), 0) << alvo;
    const std::string m = LerBytes(saida);
    EXPECT_NE(m.find("só permite"), std::string::npos) << m;
    EXPECT_EQ(m.find("readonly"), std::string::npos) << m;
  }
  EXPECT_EQ(LerBytes(livro), antes);
  EXPECT_FALSE(fs::exists(pasta_.Arquivo("novo.db")));
}

// Regression: a refused import turned a 0-byte file into an empty book.
TEST_F(EfdImportTest, RefusedImportLeavesAnEmptyFileEmpty) {
  const std::string livro = Livro("vazio.db");
  Gravar(livro, {});
  ASSERT_EQ(fs::file_size(livro), 0u);
  const std::string ruim =
      Arquivo("cfop_zero.txt", Variante({{"|D190|090|2353|", "|D190|090|0000|12|450|450|54|0||"}}));
  EXPECT_THROW(ImportarArquivoEfd(livro, ruim), Exception);
  EXPECT_EQ(fs::file_size(livro), 0u);
  EXPECT_FALSE(fs::exists(livro + "-journal"));
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  EXPECT_EQ(Consultar(livro, kLinhasImposto), kEsperado);
}

// Regression: a reader failed with "database is locked" during an import and with
// "attempt to write a readonly database" after a killed one. It sees the last commit.
TEST_F(EfdImportTest, ReadersSeeTheLastCommitDuringAndAfterAnImport) {
  const std::string livro = Livro();
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  const std::string antes = LerBytes(livro);
  std::vector<std::string> linhas = ArquivoGrande(20000);
  linhas[0] =
      "|0000|017|0|01112023|30112023|Outra Ltda|99888777000166||SP|110042490114|"
      "3550308|||A|1|";
  for (std::string& l : linhas) {
    if (l.rfind("|C100|", 0) == 0) l.replace(l.find("05102023|05102023"), 17, "05112023|05112023");
  }
  const std::string arquivo = Arquivo("novembro.txt", linhas);

  int leituras = 0;
  OpcoesImportacaoEfd opcoes;
  opcoes.progresso = [&](long, long) {
    ResumoLivro r = LerResumoLivro(livro);
    ASSERT_EQ(r.empresas.size(), 1u);
    EXPECT_EQ(DateToStr(r.ultimaData), "13/10/2023");
    ++leituras;
  };
  { ImportarArquivoEfd(livro, arquivo, opcoes); }
  EXPECT_GE(leituras, 4);
  EXPECT_EQ(LerResumoLivro(livro).empresas.size(), 2u);

  // The same import killed midway, in a child process.
  const std::string livro2 = Livro("morto.db");
  ImportarArquivoEfd(livro2, Fixture("efd_mapeamento.txt"));
  const pid_t filho = fork();
  ASSERT_GE(filho, 0);
  if (filho == 0) {
    OpcoesImportacaoEfd morrer;
    int lotes = 0;
    morrer.progresso = [&](long, long) {
      if (++lotes == 3) ::_exit(0);
    };
    try {
      ImportarArquivoEfd(livro2, arquivo, morrer);
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(filho, &status, 0), filho);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ResumoLivro r;
  ASSERT_NO_THROW(r = LerResumoLivro(livro2));
  EXPECT_EQ(r.empresas.size(), 1u);
  EXPECT_EQ(Consultar(livro2, kLinhasImposto), kEsperado);
  (void)antes;
}

// Decimals as the file writes them are read to the same double a full parser gives.
TEST(EfdValoresTest, DecimalsReadExactly) {
  const char* valores[] = {"0,1",
                           "0,2",
                           "1234567,89",
                           "0,07",
                           "99999999999,99",
                           "-5,5",
                           "12,",
                           "3",
                           "0,333333333333333",
                           "123456789012,345",
                           "0,000000000000000000012",
                           "12,500000000000000000",
                           ",5"};
  for (const char* v : valores) {
    EfdParser p("valores.txt");
    for (const std::string& l :
         FecharEfd({"|0000|017|0|01102023|31102023|Teste|11222333000181||SP|1|3550308|||A|1|",
                    "|0001|1|", "|0990|0|", "|C001|0|",
                    "|C100|1|0||65|00|1|1||05102023|05102023|0|0|0||0|0|0|0|0|0|0|0|0|0|0|0|0|0|",
                    std::string("|C190|000|5102|18|") + v + "|0|0|0|0|0|0||", "|C990|0|"})) {
      p.Linha(l);
    }
    EfdFile f = p.Concluir();
    std::string texto = v;
    for (char& c : texto) c = c == ',' ? '.' : c;
    EXPECT_EQ(f.documentos.at(0).analiticos.at(0).vlOpr, std::strtod(texto.c_str(), nullptr)) << v;
  }
}

// ---- the real file and the real report ---------------------------------------------

// The log of the report in totals mode, the state as main group, ICMS, both movements.
std::string RelatorioIcmsPorEstado(const std::string& livro, const std::string& pasta,
                                   const std::string& inicio, const std::string& fim) {
  ConfiguracaoProvedor c;
  c.caminhoLivro = livro;
  c.armazenamento = ArmazenamentoProvedor::Memoria;
  c.pastaTemporaria = pasta;
  ConfiguracaoTemporaria cfg(c);
  auto rel = test::CreateReport(
      {{"pDataInicial", inicio}, {"pDataFinal", fim}, {"pTipoMovimento", "1;2"}}, {1});
  test::PrintThroughPlugin(*rel);
  return LogSecoes(*rel);
}

std::string ValorDoLog(const std::string& linha, const std::string& variavel) {
  const std::string chave = " " + variavel + "=\"";
  size_t p = linha.find(chave);
  if (p == std::string::npos) return "";
  p += chave.size();
  return linha.substr(p, linha.find('"', p) - p);
}

// "1.234,56" -> 123456
long long Centavos(const std::string& t) {
  std::string d;
  for (char c : t) {
    if (c == '-' || (c >= '0' && c <= '9')) d += c;
  }
  return d.empty() || d == "-" ? 0 : std::stoll(d);
}

// "1234,5" -> 123450, read as plain text.
long long CentavosEfd(const std::string& t) {
  if (t.empty()) return 0;
  const size_t v = t.find(',');
  std::string inteiro = t.substr(0, v), frac = v == std::string::npos ? "" : t.substr(v + 1);
  frac = (frac + "00").substr(0, 2);
  return std::stoll(inteiro.empty() ? "0" : inteiro) * 100 + std::stoll(frac);
}

std::vector<std::string> Campos(const std::string& linha) {
  std::vector<std::string> f;
  std::string atual;
  for (size_t i = 1; i < linha.size(); ++i) {
    if (linha[i] == '|') {
      f.push_back(atual);
      atual.clear();
    } else {
      atual += linha[i];
    }
  }
  return f;  // f[0] is the record
}

struct Somas {
  long long vc = 0, base = 0, icms = 0;
  bool operator==(const Somas&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Somas& s) {
  return o << s.vc << "/" << s.base << "/" << s.icms;
}

// Sums of the analytical rows of the sample by movement and the other party's state name,
// with a few lines of plain text handling.
std::map<std::string, Somas> SomasDoArquivo(const std::string& caminho) {
  static const std::map<std::string, std::string> kEstados = {{"11", "Rondônia"},
                                                              {"12", "Acre"},
                                                              {"13", "Amazonas"},
                                                              {"14", "Roraima"},
                                                              {"15", "Pará"},
                                                              {"16", "Amapá"},
                                                              {"17", "Tocantins"},
                                                              {"21", "Maranhão"},
                                                              {"22", "Piauí"},
                                                              {"23", "Ceará"},
                                                              {"24", "Rio Grande do Norte"},
                                                              {"25", "Paraíba"},
                                                              {"26", "Pernambuco"},
                                                              {"27", "Alagoas"},
                                                              {"28", "Sergipe"},
                                                              {"29", "Bahia"},
                                                              {"31", "Minas Gerais"},
                                                              {"32", "Espírito Santo"},
                                                              {"33", "Rio de Janeiro"},
                                                              {"35", "São Paulo"},
                                                              {"41", "Paraná"},
                                                              {"42", "Santa Catarina"},
                                                              {"43", "Rio Grande do Sul"},
                                                              {"50", "Mato Grosso do Sul"},
                                                              {"51", "Mato Grosso"},
                                                              {"52", "Goiás"},
                                                              {"53", "Distrito Federal"}};
  std::map<std::string, std::string> estadoDe;  // COD_PART -> state name
  std::string ufProprio, movimento, estado;
  bool cancelado = false;
  std::map<std::string, Somas> r;
  for (const std::string& l : LerLinhas(caminho)) {
    const std::vector<std::string> f = Campos(l);
    if (f.empty()) continue;
    if (f[0] == "0000") ufProprio = f[8];
    if (f[0] == "0150") {
      const bool exterior = f[3] != "1058" && f[3] != "01058";
      estadoDe[f[1]] = exterior ? "Exterior" : kEstados.at(f[7].substr(0, 2));
    }
    if (f[0] == "C100" || f[0] == "C500") {
      movimento = f[1] == "0" ? "Entradas" : "Saídas";
      estado = f[3].empty() ? (ufProprio == "MG" ? "Minas Gerais" : "?") : estadoDe.at(f[3]);
      cancelado = f[5] == "02" || f[5] == "03" || f[5] == "04" || f[5] == "05";
    }
    if ((f[0] == "C190" || f[0] == "C590") && !cancelado) {
      Somas& s = r[movimento + " " + estado];
      s.vc += CentavosEfd(f[4]);
      s.base += CentavosEfd(f[5]);
      s.icms += CentavosEfd(f[6]);
    }
  }
  return r;
}

TEST_F(EfdImportTest, ReportOfTheRealFileMatchesItsAnalyticalRows) {
  if (!fs::exists(kAmostra)) GTEST_SKIP() << "sem " << kAmostra;
  const std::string livro = Livro();
  ResumoImportacaoEfd r = ImportarArquivoEfd(livro, kAmostra);
  EXPECT_EQ(r.documentos, 4537);
  EXPECT_GT(r.cancelados, 0);

  const std::map<std::string, Somas> esperado = SomasDoArquivo(kAmostra);
  ASSERT_GE(esperado.size(), 3u);
  std::map<std::string, Somas> impresso;
  std::istringstream log(
      RelatorioIcmsPorEstado(livro, pasta_.Caminho(), "01/09/2020", "30/09/2020"));
  std::string movimento;
  for (std::string linha; std::getline(log, linha);) {
    const std::string quebra = ValorDoLog(linha, "RQuebra");
    if (quebra == "- Entradas" || quebra == "- Saídas") movimento = quebra.substr(2);
    const std::string total = ValorDoLog(linha, "RTotal");
    if (linha.find(" s=10 ") == std::string::npos || total.rfind("Total ", 0) != 0) continue;
    if (total.find(" do Período ") != std::string::npos || total.rfind("Total no ", 0) == 0) {
      continue;
    }
    impresso[movimento + " " + total.substr(6)] = {Centavos(ValorDoLog(linha, "RValorContabil")),
                                                   Centavos(ValorDoLog(linha, "RBaseImposto")),
                                                   Centavos(ValorDoLog(linha, "RValorImposto"))};
  }
  EXPECT_EQ(impresso, esperado);
}

}  // namespace
}  // namespace zfis::test

namespace zfis::test {
namespace {

// A telecommunications company's month: its services consolidated in D695/D696 (the single
// copy of the Convênio 115 files), and the assessment that adds them up.
std::vector<std::string> ArquivoTelecom() {
  return FecharEfd({
      "|0000|014|0|01092020|30092020|Telecom Teste SA|33444555000166||MG|0019876540011|"
      "3106200|||A|0|",
      "|0001|0|",
      "|0990|0|",
      "|C001|1|",
      "|C990|0|",
      "|D001|0|",
      "|D695|22|1|1|5000|01092020|30092020|ARQ092020||",
      "|D696|000|5307|25|71000|70000|17500|0|0|1000||",
      "|D696|040|5307|0|292,52|0|0|0|0|0||",
      "|D990|0|",
      "|E001|0|",
      "|E100|01092020|30092020|",
      "|E110|17500|0|0|0|0|0|0|0|0|17500|0|17500|0|0|",
      "|E990|0|",
  });
}

TEST_F(EfdImportTest, ConsolidatedServicesAndTheAssessmentAreKept) {
  const std::string livro = Livro();
  const ResumoImportacaoEfd r = ImportarArquivoEfd(livro, Arquivo("telecom.txt", ArquivoTelecom()));
  EXPECT_EQ(r.documentos, 1);
  EXPECT_EQ(r.apuracoes, 1);
  EXPECT_EQ(r.ignorados.count("D695") + r.ignorados.count("D696"), 0u);
  EXPECT_EQ(Consultar(livro,
                      "SELECT l.origem, l.modelo, l.numero_nf, COALESCE(l.codigo_pessoa, ''), "
                      "l.data_lcto_fis, l.valor_documento, i.tipo_imposto, i.cst, i.codigo_cfop, "
                      "i.valor_contabil, i.base_imposto, i.valor_imposto, i.isentas_imposto "
                      "FROM lancamento_fiscal l JOIN imposto_lancamento i USING (chave_lcto_fis) "
                      "ORDER BY i.id"),
            (std::vector<std::string>{"B|22|1||2020-09-01|71292.5|1|000|5307|71000|70000|17500|0",
                                      "B|22|1||2020-09-01|71292.5|1|040|5307|292.52|0|0|292.52"}));
  EXPECT_EQ(Um(livro,
               "SELECT data_inicial, data_final, vl_tot_debitos, vl_icms_recolher FROM "
               "apuracao_icms"),
            "2020-09-01|2020-09-30|17500|17500");
  // The same file again replaces the assessment with the launches.
  ImportarArquivoEfd(livro, Arquivo("telecom2.txt", ArquivoTelecom()));
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM apuracao_icms"), "1");
  EXPECT_EQ(Lancamentos(livro), 1);
}

TEST_F(EfdImportTest, ShareOfTheDestinationStateAndFcpAsRowsTheProviderDelivers) {
  const std::string livro = Livro();
  // Sale 105 to a consumer of RJ: its destination share and FCP; the entry from MG with
  // the FCP of its operation and of its substitution tax.
  ImportarArquivoEfd(
      livro, Arquivo("partilha.txt", Variante({{"|C190|020|6108|",
                                                "|C101|20|162|0|\n|C190|020|6108|"
                                                "18|1100|600|108|0|0|400|0||"},
                                               {"|C190|010|2403|",
                                                "|C190|010|2403|12|1100|1000|120|1300|100|0|0||\n"
                                                "|C191|0|4|0|"}})));
  EXPECT_EQ(Consultar(livro,
                      "SELECT l.numero_nf, i.tipo_imposto, i.codigo_cfop, i.valor_contabil, "
                      "i.valor_imposto, i.valor_fcp_st, i.sigla_estado_subst FROM "
                      "imposto_lancamento i JOIN lancamento_fiscal l USING (chave_lcto_fis) "
                      "WHERE i.tipo_imposto = 12 OR i.valor_fcp_st <> 0"),
            (std::vector<std::string>{"101|13|2403|1100|100|4|MG", "105|12|6108|1600|162|20|RJ"}));
}

TEST_F(EfdImportTest, ImportUpgradesABookOfThePreviousVersionKeepingItsLaunches) {
  const std::string livro = Livro();
  CriarLivroVersao1(livro);
  const auto antes = Consultar(livro, kLinhasImposto);
  EXPECT_THROW(LivroFiscal::AbrirLeitura(livro), Exception);
  // A refused file leaves it as it was, of the older version.
  std::vector<std::string> truncado = LerLinhas(Fixture("efd_mapeamento.txt"));
  truncado.pop_back();
  EXPECT_THROW(ImportarArquivoEfd(livro, Arquivo("truncado.txt", truncado)), Exception);
  EXPECT_EQ(Um(livro, "PRAGMA user_version"), "1");
  ImportarArquivoEfd(livro, Fixture("efd_mapeamento.txt"));
  EXPECT_EQ(Um(livro, "PRAGMA user_version"), std::to_string(kVersaoEsquemaLivro));
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM lancamento_fiscal WHERE chave_lcto_fis <= 10"), "10");
  const auto depois = Consultar(livro, kLinhasImposto);
  for (const std::string& linha : antes) {
    EXPECT_NE(std::find(depois.begin(), depois.end(), linha), depois.end()) << linha;
  }
  EXPECT_NO_THROW(LivroFiscal::AbrirLeitura(livro));
  EXPECT_EQ(Um(livro, "SELECT COUNT(*) FROM apuracao_icms"), "0");  // the fixture has no block E
}

}  // namespace
}  // namespace zfis::test
