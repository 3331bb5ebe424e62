// The zfis print command on the sample book: storage kinds, print modes, output formats and
// the errors a user meets.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

Execucao Imprimir(const Args& opcoes) {
  return Zfis(Mais({"print", "--db", LivroExemplo(), "--format", "log"}, opcoes));
}

struct CasoOpcoes {
  const char* nome;
  Args opcoes;
};
void PrintTo(const CasoOpcoes& c, std::ostream* os) {
  *os << c.nome;
}

const CasoOpcoes kOpcoes[] = {
    {"padrao", {}},
    {"quebra_filial", {"--quebra", "filial"}},
    {"st", {"--imposto", "st"}},
    {"ipi", {"--imposto", "ipi"}},
    {"detalhar_operacao", {"--detalhar-operacao"}},
    {"total_contribuinte", {"--total-contribuinte"}},
    {"quebra_inicial_operacao", {"--quebra-inicial-operacao"}},
    {"quebra_movimento_filial", {"--quebra-movimento", "--quebra", "filial"}},
    {"estados", {"--uf", "SP,RJ,EX", "--movimento", "saidas"}},
};

class ArmazenamentoOpcoes : public ::testing::TestWithParam<std::tuple<CasoOpcoes, const char*>> {};

// The tax rows and documents in memory or in SQLite tables print the same report.
TEST_P(ArmazenamentoOpcoes, MemoriaESQLiteIguais) {
  const auto& [caso, modelo] = GetParam();
  const Args opcoes = Mais(caso.opcoes, {"--modelo", modelo});
  Execucao memoria = Imprimir(Mais(opcoes, {"--storage", "memoria"}));
  Execucao sqlite = Imprimir(Mais(opcoes, {"--storage", "sqlite"}));
  ASSERT_EQ(memoria.status, 0) << memoria.err;
  ASSERT_EQ(sqlite.status, 0) << sqlite.err;
  EXPECT_NE(memoria.out.find(" s=10 "), std::string::npos);
  EXPECT_EQ(memoria.out, sqlite.out);
}

INSTANTIATE_TEST_SUITE_P(Livro, ArmazenamentoOpcoes,
                         ::testing::Combine(::testing::ValuesIn(kOpcoes),
                                            ::testing::Values("totais", "detalhado")),
                         [](const auto& caso) {
                           return std::string(std::get<0>(caso.param).nome) + "_" +
                                  std::get<1>(caso.param);
                         });

// The closing totals of each movement: the period lines, "Total no Brasil" and "Total no
// Exterior", from RTotal on (pages and positions differ between the modes).
std::vector<std::string> TotaisDeFechamento(const std::string& log) {
  std::vector<std::string> out;
  for (const auto& l : Linhas(log)) {
    const std::string total = Variavel(l, "RTotal");
    if (total.rfind("Total de Entradas do Período", 0) == 0 ||
        total.rfind("Total de Saídas do Período", 0) == 0 || total == "Total no Brasil" ||
        total == "Total no Exterior")
      out.push_back(l.substr(l.find(" RTotal=")));
  }
  return out;
}

class TotaisDosModos : public ::testing::TestWithParam<CasoOpcoes> {};

// The detailed mode adds up to the same closing totals as the totals mode.
TEST_P(TotaisDosModos, FechamentosIguais) {
  Execucao totais = Imprimir(Mais(GetParam().opcoes, {"--modelo", "totais"}));
  Execucao detalhado = Imprimir(Mais(GetParam().opcoes, {"--modelo", "detalhado"}));
  ASSERT_EQ(totais.status, 0) << totais.err;
  ASSERT_EQ(detalhado.status, 0) << detalhado.err;
  const auto esperado = TotaisDeFechamento(totais.out);
  ASSERT_FALSE(esperado.empty());
  EXPECT_EQ(TotaisDeFechamento(detalhado.out), esperado);
}

INSTANTIATE_TEST_SUITE_P(
    Livro, TotaisDosModos,
    ::testing::Values(CasoOpcoes{"padrao", {}}, CasoOpcoes{"quebra_filial", {"--quebra", "filial"}},
                      CasoOpcoes{"uma_empresa_duas_filiais", {"--empresa", "1", "--estab", "1,3"}},
                      CasoOpcoes{"saidas_exterior", {"--movimento", "saidas", "--uf", "EX,SP"}},
                      CasoOpcoes{"periodo",
                                 {"--data-inicial", "01/02/2024", "--data-final", "29/02/2024"}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// The closing totals without their accounting value.
std::vector<std::string> SemValorContabil(std::vector<std::string> linhas) {
  for (auto& l : linhas) {
    const size_t i = l.find(" RValorContabil=\"");
    if (i != std::string::npos) l.erase(i, l.find('"', i + 17) + 1 - i);
  }
  return linhas;
}

// Under the initial break by operation a line's accounting value is its base when it has one,
// row by row in the detailed mode and per totals row in the totals mode; every other column
// of the closing totals agrees between the modes, on the sample book and on a real EFD.
TEST(QuebraInicialOperacao, ModosConcordamForaDoValorContabil) {
  const std::string efd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";
  PastaTeste p;
  std::vector<std::string> livros = {LivroExemplo()};
  if (Existe(efd)) {
    Execucao importacao = Zfis({"import-efd", efd, "--db", p / "efd.db"});
    ASSERT_EQ(importacao.status, 0) << importacao.err;
    livros.push_back(p / "efd.db");
  }
  for (const std::string& livro : livros) {
    for (const Args& opcoes : {Args{}, Args{"--quebra", "filial"}}) {
      const Args base =
          Mais({"print", "--db", livro, "--format", "log", "--quebra-inicial-operacao"}, opcoes);
      Execucao totais = Zfis(Mais(base, {"--modelo", "totais"}));
      Execucao detalhado = Zfis(Mais(base, {"--modelo", "detalhado"}));
      ASSERT_EQ(totais.status, 0) << totais.err;
      ASSERT_EQ(detalhado.status, 0) << detalhado.err;
      const auto esperado = SemValorContabil(TotaisDeFechamento(totais.out));
      ASSERT_FALSE(esperado.empty()) << livro;
      EXPECT_EQ(SemValorContabil(TotaisDeFechamento(detalhado.out)), esperado) << livro;
    }
  }
}

// A narrow report frozen as its expected log. ZFIS_REGRAVAR=1 writes the file anew.
TEST(Impressao, EmpresaEEstadoEsperados) {
  const std::string esperado =
      std::string(ZFIS_SOURCE_DIR) + "/tests/app/expected/empresa1_uf_sp.log";
  Execucao r = Imprimir({"--empresa", "1", "--uf", "SP"});
  ASSERT_EQ(r.status, 0) << r.err;
  if (const char* g = std::getenv("ZFIS_REGRAVAR"); g && std::string(g) == "1")
    GravarArquivo(esperado, r.out);
  EXPECT_EQ(r.out, LerArquivo(esperado));
}

// The PDF holds the heading, the column captions and the period total with its value.
TEST(Impressao, PdfTemCabecalhoETotais) {
  if (std::system("command -v pdftotext >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  PastaTeste p;
  Execucao r = Zfis(
      {"print", "--db", LivroExemplo(), "--empresa", "1", "--format", "pdf", "-o", p / "r.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(LerArquivo(p / "r.pdf").rfind("%PDF-", 0), 0u);
  const std::string comando = "pdftotext -layout '" + (p / "r.pdf") + "' '" + (p / "r.txt") + "'";
  ASSERT_EQ(std::system(comando.c_str()), 0);
  const std::string texto = LerArquivo(p / "r.txt");

  Execucao log = Imprimir({"--empresa", "1"});
  ASSERT_EQ(log.status, 0) << log.err;
  std::string periodo, valor;
  for (const auto& l : Linhas(log.out)) {
    if (Variavel(l, "RTotal").rfind("Total de Saídas do Período", 0) == 0) {
      periodo = Variavel(l, "RTotal");
      valor = Variavel(l, "RValorContabil");
    }
  }
  ASSERT_FALSE(periodo.empty());
  for (const char* legenda :
       {"Total de Impostos por Estado", "1 - Comercial Exemplo Ltda", "Valor Contábil",
        "Base Imposto", "Valor Imposto", "Isentas", "Outras", "- Saídas", "Total no Brasil"})
    EXPECT_NE(texto.find(legenda), std::string::npos) << legenda;
  bool achou = false;
  for (const auto& l : Linhas(texto))
    achou = achou || (l.find(periodo) != std::string::npos && l.find(valor) != std::string::npos);
  EXPECT_TRUE(achou) << periodo << " " << valor;
}

// Printing, in either storage kind and with a capture, never writes to the tax book.
TEST(Impressao, LivroIntacto) {
  PastaTeste p;
  const std::string livro = p / "livro.db";
  GravarArquivo(livro, LerArquivo(LivroExemplo()));
  const std::string antes = LerArquivo(livro);
  for (const char* armazenamento : {"memoria", "sqlite"}) {
    for (const char* modelo : {"totais", "detalhado"}) {
      Execucao r =
          Zfis({"print", "--db", livro, "--storage", armazenamento, "--modelo", modelo, "--imposto",
                "st", "--format", "log", "-o", p / "r.log", "--save-datasets", p / "d.json"});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  EXPECT_TRUE(LerArquivo(livro) == antes);
  EXPECT_EQ(Conteudo(p.Caminho()), (std::vector<std::string>{"d.json", "livro.db", "r.log"}));
}

// A refused parameter reaches the user as the report's message, with exit status 1.
TEST(Impressao, ParametroRecusado) {
  struct Caso {
    Args opcoes;
    const char* mensagem;
  };
  const Caso casos[] = {
      {{"--data-inicial", "31/03/2024", "--data-final", "01/01/2024"},
       "Data inicial deve ser inferior a data final."},
      {{"--data-inicial", "32/01/2024"}, "Data inicial"},
  };
  for (const auto& c : casos) {
    Execucao r = Imprimir(c.opcoes);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// Bad books and impossible outputs: one message, exit status 1, nothing written.
TEST(Impressao, EntradasRuins) {
  PastaTeste p;
  GravarArquivo(p / "texto.db", "isto não é um banco de dados\n");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((p / "vazio.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE outra (a INTEGER);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  const auto antes = Conteudo(p.Caminho());
  struct Caso {
    const char* nome;
    Args args;
    const char* trecho;
  };
  const std::string livro = LivroExemplo();
  const Caso casos[] = {
      {"livro_ausente", {"--db", p / "nada.db", "--format", "log"}, "nada.db"},
      {"nao_sqlite", {"--db", p / "texto.db", "--format", "log"}, "texto.db"},
      {"sem_esquema", {"--db", p / "vazio.db", "--format", "log"}, "vazio.db"},
      {"empresa_desconhecida", {"--db", livro, "--empresa", "99", "--format", "log"}, "Empresa 99"},
      {"saida_em_pasta_ausente",
       {"--db", livro, "-o", p / "nao/existe.log", "--format", "log"},
       "existe.log"},
      {"saida_e_pasta", {"--db", livro, "-o", p.Caminho(), "--format", "log"}, p.Caminho().c_str()},
      {"pdf_em_pasta_ausente",
       {"--db", livro, "--format", "pdf", "-o", p / "nao/existe.pdf"},
       "existe.pdf"},
  };
  for (const auto& c : casos) {
    Execucao r = Zfis(Mais({"print"}, c.args));
    EXPECT_EQ(r.status, 1) << c.nome << ": " << r.err;
    EXPECT_NE(r.err.find(c.trecho), std::string::npos) << c.nome << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.nome << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.nome;
    EXPECT_EQ(Conteudo(p.Caminho()), antes) << c.nome;
  }
}

}  // namespace
}  // namespace zfis::test
