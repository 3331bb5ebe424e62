// zfis lote: one file per company, each the same as a print of that company alone; a
// company that fails leaves the others printed and the batch ends with status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

const std::string kEmpresa1 = "11222333000181_2024-01-01_2024-03-31";
const std::string kEmpresa2 = "44555666000199_2024-01-01_2024-03-31";

// Columns as a terminal counts them (UTF-8 continuation bytes take none).
size_t Colunas(const std::string& linha) {
  size_t n = 0;
  for (unsigned char c : linha) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Print(const PastaTeste& p, int empresa, const Args& opcoes) {
  const std::string saida = p / ("print" + std::to_string(empresa) + ".log");
  Execucao r = Zfis(Mais({"print", "--db", LivroExemplo(), "--empresa", std::to_string(empresa),
                          "--format", "log", "-o", saida},
                         opcoes));
  EXPECT_EQ(r.status, 0) << r.err;
  return LerArquivo(saida);
}

// The report options reach every child as given: each file is the section log of that
// company's own print with the same options.
TEST(Lote, CadaArquivoIgualAoPrintDaEmpresa) {
  const std::vector<Args> casos = {
      {},
      {"--modelo", "detalhado", "--quebra", "filial", "--param", "pOrdenar=2"},
      {"--movimento", "saidas", "--total-contribuinte", "--data-inicial", "01/02/2024"},
  };
  for (const Args& opcoes : casos) {
    PastaTeste p;
    const std::string pasta = p / "saida";
    Execucao r = Zfis(
        Mais({"lote", "--db", LivroExemplo(), "--saida", pasta, "--format", "log", "--jobs", "2"},
             opcoes));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string inicio =
        opcoes.size() > 3 && opcoes[3] == "--data-inicial" ? "2024-02-01" : "2024-01-01";
    const std::string n1 = "11222333000181_" + inicio + "_2024-03-31.log";
    const std::string n2 = "44555666000199_" + inicio + "_2024-03-31.log";
    ASSERT_EQ(Conteudo(pasta), (std::vector<std::string>{n1, n2})) << r.out;
    EXPECT_EQ(LerArquivo(pasta + "/" + n1), Print(p, 1, opcoes));
    EXPECT_EQ(LerArquivo(pasta + "/" + n2), Print(p, 2, opcoes));
    // The summary: one row per company, within 80 columns; one progress line per company
    // when standard error is not a terminal.
    for (const std::string& linha : Linhas(r.out)) EXPECT_LE(Colunas(linha), 80u) << linha;
    EXPECT_NE(r.out.find(n1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 de 2 empresas impressas"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Lote: 2/2 empresas"), std::string::npos) << r.err;
  }
}

// The default format is PDF; a company's page count is in the summary.
TEST(Lote, PdfPorPadraoComAsPaginas) {
  PastaTeste p;
  const std::string pasta = p / "saida";
  Execucao r = Zfis({"lote", "--db", LivroExemplo(), "--saida", pasta, "--empresa", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Conteudo(pasta), (std::vector<std::string>{kEmpresa2 + ".pdf"}));
  EXPECT_EQ(LerArquivo(pasta + "/" + kEmpresa2 + ".pdf").substr(0, 5), "%PDF-");
  Execucao log = Zfis({"print", "--db", LivroExemplo(), "--empresa", "2", "--format", "log"});
  ASSERT_FALSE(Linhas(log.out).empty());
  const std::string paginas = Variavel(Linhas(log.out).front(), "RTotalPaginas");
  ASSERT_FALSE(paginas.empty()) << log.out.substr(0, 300);
  EXPECT_NE(r.out.find(".pdf " + std::string(40 - kEmpresa2.size() - 4 + 7 - paginas.size(), ' ') +
                       paginas + " "),
            std::string::npos)
      << r.out;
}

// A company whose child fails, for a company not in the book or for an output that cannot
// be written, is reported; the others are printed whole and the batch exits with 1.
TEST(Lote, EmpresaQueFalhaNaoParaAsOutras) {
  struct Caso {
    const char* nome;
    Args empresas;
    std::string ocupado;  // a folder where a company's file would go
    std::string mensagem;
  };
  const std::vector<Caso> casos = {
      {"empresa fora do livro", {"--empresa", "1,99,2"}, "", "Empresa 99 não existe"},
      {"arquivo impossível", {}, kEmpresa1 + ".log", kEmpresa1},
  };
  for (const Caso& c : casos) {
    PastaTeste p;
    const std::string pasta = p / "saida";
    if (!c.ocupado.empty()) std::filesystem::create_directories(pasta + "/" + c.ocupado);
    Execucao r = Zfis(
        Mais({"lote", "--db", LivroExemplo(), "--saida", pasta, "--format", "log", "--jobs", "1"},
             c.empresas));
    EXPECT_EQ(r.status, 1) << c.nome << ": " << r.out << r.err;
    EXPECT_NE(r.out.find("falhou"), std::string::npos) << c.nome << ": " << r.out;
    EXPECT_NE(r.out.find(c.mensagem), std::string::npos) << c.nome << ": " << r.out;
    // The company after the failing one was still printed, and nothing half-written stays.
    EXPECT_EQ(LerArquivo(pasta + "/" + kEmpresa2 + ".log"), Print(p, 2, {})) << c.nome;
    std::vector<std::string> esperado = {kEmpresa2 + ".log"};
    esperado.insert(esperado.begin(), c.ocupado.empty() ? kEmpresa1 + ".log" : c.ocupado);
    EXPECT_EQ(Conteudo(pasta), esperado) << c.nome;
  }
}

// Options that make no sense for a batch, or values refused before any child starts.
TEST(Lote, RecusasAntesDeComecar) {
  PastaTeste p;
  const std::string pasta = p / "saida";
  const std::vector<std::pair<Args, std::string>> casos = {
      {{"-o", "x.pdf"}, "-o"},
      {{"--data-inicial", "31/02/2024"}, "Data inicial inválida"},
      {{"--modelo", "resumido"}, "--modelo"},
      {{"--param", "pNaoExiste=1"}, "pNaoExiste"},
      {{"--empresa", "1,1"}, "1"},
      {{"--jobs", "0"}, "--jobs"},
  };
  for (const auto& [opcoes, mensagem] : casos) {
    Execucao r = Zfis(Mais({"lote", "--db", LivroExemplo(), "--saida", pasta}, opcoes));
    EXPECT_NE(r.status, 0) << opcoes[0];
    EXPECT_NE(r.err.find(mensagem), std::string::npos) << opcoes[0] << ": " << r.err;
    EXPECT_FALSE(Existe(pasta + "/" + kEmpresa1 + ".pdf")) << opcoes[0];
  }
}

// The sample book takes a number of companies; each further one is printed like the first
// two, and the two-company book is the default one.
TEST(Lote, AmostraComMaisEmpresas) {
  PastaTeste p;
  const std::string livro = p / "quatro.db";
  ASSERT_EQ(Zfis({"sample", "--db", livro, "--empresas", "4"}).status, 0);
  const std::string pasta = p / "saida";
  Execucao r = Zfis({"lote", "--db", livro, "--saida", pasta, "--format", "log"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> nomes = Conteudo(pasta);
  ASSERT_EQ(nomes.size(), 4u) << r.out;
  for (const std::string& n : nomes) {
    EXPECT_EQ(n.size(), kEmpresa1.size() + 4) << n;
    EXPECT_GT(LerArquivo(pasta + "/" + n).size(), 1000u) << n;
  }
  // The first two companies are those of the default book.
  EXPECT_EQ(LerArquivo(pasta + "/" + kEmpresa1 + ".log"), Print(p, 1, {}));
  const std::string dois = p / "dois.db";
  ASSERT_EQ(Zfis({"sample", "--db", dois, "--empresas", "2"}).status, 0);
  EXPECT_EQ(LerArquivo(dois), LerArquivo(LivroExemplo()));
}

// SIGTERM in the middle of the batch ends the running children: status 130, the summary
// still printed, and neither unfinished files in the folder nor scratch files in TMPDIR.
TEST(Lote, InterrupcaoEncerraOsFilhosSemSobras) {
  PastaTeste p;
  const std::string livro = p / "grande.db";
  ASSERT_EQ(Zfis({"sample", "--db", livro, "--empresas", "4", "--scale", "10"}).status, 0);
  const std::string tmp = p / "tmp";
  std::filesystem::create_directory(tmp);
  const std::string pasta = p / "saida";
  ZfisEmCurso z({"lote", "--db", livro, "--saida", pasta, "--jobs", "2", "--storage", "sqlite",
                 "--modelo", "detalhado"},
                {{"TMPDIR", tmp}});
  bool viu = false;  // the batch's scratch folder, once the children work in it
  for (int i = 0; i < 2000 && !viu; ++i) {
    for (const std::string& n : Conteudo(tmp)) viu = viu || !Conteudo(tmp + "/" + n).empty();
    if (!viu) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(viu);
  ::kill(z.Pid(), SIGTERM);
  Execucao r = z.Esperar();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.out.find("interrompida"), std::string::npos) << r.out;
  EXPECT_TRUE(Conteudo(tmp).empty());
  for (const std::string& n : Conteudo(pasta)) {
    EXPECT_EQ(n.find(".tmp-"), std::string::npos) << n;
    EXPECT_GT(LerArquivo(pasta + "/" + n).size(), 1000u) << n;
  }
}

}  // namespace
}  // namespace zfis::test
