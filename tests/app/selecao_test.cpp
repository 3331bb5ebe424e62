// What the printed report says of the selection: the empty report, the default period of
// the chosen companies, the page heading and the page count, and the headings repeated on
// the pages that continue a group.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

const char* const kVazio = "Nenhum lançamento encontrado para os filtros escolhidos.";
const std::string kEfd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

bool TemPdfToText() {
  return std::system("command -v pdftotext >/dev/null 2>&1") == 0;
}

std::string TextoDoPdf(const PastaTeste& p, const std::string& pdf) {
  const std::string txt = p / "pdf.txt";
  const std::string comando = "pdftotext -layout '" + pdf + "' '" + txt + "'";
  EXPECT_EQ(std::system(comando.c_str()), 0);
  return LerArquivo(txt);
}

// A selection that matches nothing prints the heading and one line saying so, in every
// format, says it on standard error and ends well.
TEST(Selecao, VaziaImprimeOCabecalhoEAMensagemEmTodosOsFormatos) {
  PastaTeste p;
  for (const char* formato : {"log", "text", "html", "csv", "pdf"}) {
    if (std::string(formato) == "pdf" && !TemPdfToText()) continue;
    const std::string saida = p / (std::string("vazio.") + formato);
    Execucao r =
        Zfis({"print", "--db", LivroExemplo(), "--cfop", "1999", "--format", formato, "-o", saida});
    ASSERT_EQ(r.status, 0) << formato << ": " << r.err;
    EXPECT_NE(r.err.find(kVazio), std::string::npos) << formato << ": " << r.err;
    const std::string texto =
        std::string(formato) == "pdf" ? TextoDoPdf(p, saida) : LerArquivo(saida);
    EXPECT_NE(texto.find(kVazio), std::string::npos) << formato << ": " << texto;
    if (std::string(formato) != "csv") {
      EXPECT_NE(texto.find("Total de Impostos por Estado"), std::string::npos) << formato;
    }
  }
}

TEST(Selecao, VaziaPorPeriodoEstadoOuImposto) {
  PastaTeste p;
  std::vector<std::pair<std::string, Args>> casos = {
      {LivroExemplo(), {"--data-inicial", "01/01/2020", "--data-final", "31/01/2020"}},
  };
  if (Existe(kEfd)) {
    Execucao imp = Zfis({"import-efd", kEfd, "--db", p / "efd.db"});
    ASSERT_EQ(imp.status, 0) << imp.err;
    casos.push_back({p / "efd.db", {"--imposto", "ipi"}});  // the file has no IPI
    casos.push_back({p / "efd.db", {"--uf", "AM"}});        // nor anyone of Amazonas
  }
  for (const auto& [livro, opcoes] : casos) {
    Execucao r = Zfis(Mais({"print", "--db", livro, "--format", "log"}, opcoes));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = Linhas(r.out);
    ASSERT_EQ(linhas.size(), 3u) << r.out;  // heading, column captions, the message
    EXPECT_EQ(Variavel(linhas[2], "RTotal"), kVazio);
    EXPECT_NE(r.err.find(kVazio), std::string::npos);
  }
}

// Without dates the period is that of the chosen companies' launches.
TEST(Selecao, PeriodoPadraoDasEmpresasEscolhidas) {
  if (!Existe(kEfd)) GTEST_SKIP() << kEfd << " is not here";
  PastaTeste p;
  const std::string livro = p / "misto.db";
  GravarArquivo(livro, LerArquivo(LivroExemplo()));
  Execucao imp = Zfis({"import-efd", kEfd, "--db", livro});  // a third company, Sep 2020
  ASSERT_EQ(imp.status, 0) << imp.err;
  struct Caso {
    Args empresas;
    const char* periodo;
  };
  const Caso casos[] = {
      {{"--empresa", "1"}, "01/01/2024 a 31/03/2024"},
      {{"--empresa", "3"}, "01/09/2020 a 30/09/2020"},
      {{}, "01/09/2020 a 31/03/2024"},
  };
  for (const Caso& c : casos) {
    Execucao r = Zfis(Mais({"print", "--db", livro, "--format", "log"}, c.empresas));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto linhas = Linhas(r.out);
    ASSERT_FALSE(linhas.empty());
    EXPECT_EQ(Variavel(linhas[0], "RPeriodo"), c.periodo);
  }
}

// The heading names the tax type, the establishments by code and nick-name, the filters in
// force, the period as the report read it, and the page among all pages.
TEST(Selecao, CabecalhoNomeiaOQueFoiImpresso) {
  Execucao r = Zfis({"print", "--db", LivroExemplo(), "--format", "log", "--empresa", "1",
                     "--estab", "1,3", "--imposto", "st", "--uf", "sp", "--movimento", "saidas",
                     "--data-inicial", "1/2/24", "--data-final", "29/02/2024"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto linhas = Linhas(r.out);
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(Variavel(linhas[0], "RImposto"), "ICMS Substituição Tributária");
  EXPECT_EQ(Variavel(linhas[0], "REstabelecimento"), "0001 MATRIZ SP, 0003 FILIAL PR");
  EXPECT_EQ(Variavel(linhas[0], "RFiltros"), "UF SP; só saídas");
  EXPECT_EQ(Variavel(linhas[0], "RPeriodo"), "01/02/2024 a 29/02/2024");
  EXPECT_EQ(Variavel(linhas[0], "RPagina"), "1");
  EXPECT_EQ(Variavel(linhas[0], "RTotalPaginas"), "1");
}

// A report of two pages: the page count on each, and the second page starting with the
// movement it continues.
TEST(Selecao, DuasPaginasNumeradasComCabecalhoDeContinuacao) {
  if (!TemPdfToText()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
  PastaTeste p;
  Execucao r = Zfis({"print", "--db", LivroExemplo(), "--empresa", "1", "--movimento", "saidas",
                     "--uf", "SP,RJ,MG,PR,BA,RS,SC,GO", "--format", "pdf", "-o", p / "r.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string texto = TextoDoPdf(p, p / "r.pdf");
  const size_t pagina1 = texto.find("Página 1 de 2");
  const size_t pagina2 = texto.find("Página 2 de 2");
  const size_t continuacao = texto.find("- Saídas (continuação)");
  ASSERT_NE(pagina1, std::string::npos) << texto;
  ASSERT_NE(pagina2, std::string::npos) << texto;
  ASSERT_NE(continuacao, std::string::npos) << texto;
  EXPECT_LT(pagina2, continuacao);
  EXPECT_EQ(texto.rfind("(continuação)", pagina2), std::string::npos)
      << "nothing is continued on page 1";
}

}  // namespace
}  // namespace zfis::test
