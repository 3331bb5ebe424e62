// The book on a PostgreSQL server prints as the same book in an SQLite file: every print
// option of the end-to-end cases, both print modes and both storage kinds, over the sample
// book, the small hand-made book and a book imported from an EFD file, each copied to a
// server of the test's own with zfis db copiar; a print while an import writes; lote,
// conferir and the book's summary over a server book.
#include <gtest/gtest.h>

#include <filesystem>

#include "livro/efd/efd_import.h"
#include "livro/schema.h"
#include "tests/app/zfis_cli.h"
#include "tests/support/livro_teste.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

const char* const kEfd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

struct Caso {
  const char* nome;
  Args opcoes;
};

const Caso kCasos[] = {
    {"padrao", {}},
    {"quebra_filial", {"--quebra", "filial"}},
    {"st", {"--imposto", "st"}},
    {"st_quebra_inicial_operacao", {"--imposto", "st", "--quebra-inicial-operacao"}},
    {"ipi", {"--imposto", "ipi"}},
    {"funrural", {"--imposto", "funrural"}},
    {"detalhar_operacao", {"--detalhar-operacao"}},
    {"total_contribuinte", {"--total-contribuinte"}},
    {"quebra_inicial_operacao", {"--quebra-inicial-operacao", "--total-contribuinte"}},
    {"quebra_movimento_filial", {"--quebra-movimento", "--quebra", "filial"}},
    {"estados_saidas", {"--uf", "SP,RJ,EX,MG", "--movimento", "saidas"}},
    {"agropecuario", {"--agropecuario", "1", "--movimento", "entradas"}},
    {"periodo", {"--data-inicial", "01/03/2024", "--data-final", "31/03/2024"}},
    {"ate_uma_data", {"--data-final", "15/09/2020"}},
    {"estab_cfop", {"--empresa", "1", "--estab", "1", "--cfop", "6102,5102,6403"}},
};

// The SQLite book `nome` (exemplo, pequeno, efd) made in `pasta`; empty when its source
// is missing.
std::string LivroArquivo(const std::string& nome, const PastaTeste& pasta) {
  if (nome == "exemplo") return LivroExemplo();
  const std::string arquivo = pasta / (nome + ".db");
  if (nome == "pequeno") {
    CriarLivroPequeno(arquivo);
    return arquivo;
  }
  if (!std::filesystem::exists(kEfd)) return {};
  Execucao r = Zfis({"import-efd", kEfd, "--db", arquivo});
  EXPECT_EQ(r.status, 0) << r.err;
  return arquivo;
}

Execucao Log(const std::string& livro, const Args& opcoes) {
  return Zfis(Mais({"print", "--db", livro, "--format", "log"}, opcoes));
}

class LivroNoServidor : public ::testing::TestWithParam<const char*> {};

TEST_P(LivroNoServidor, ImprimeComoOArquivo) {
  PastaTeste pasta;
  const std::string arquivo = LivroArquivo(GetParam(), pasta);
  if (arquivo.empty()) GTEST_SKIP() << "sem " << kEfd;
  const std::string servidor = ServidorPG::Instancia().NovoBanco();
  Execucao copia = Zfis({"db", "copiar", "--de", arquivo, "--para", servidor});
  ASSERT_EQ(copia.status, 0) << copia.err;
  {
    // Regression: the server planned a print right after a copy for empty tables (its
    // statistics came only with autovacuum), a nested loop over the tax rows that at scale
    // 300 never ended. The writer analyses the tables it fills.
    auto c = banco::ConexaoPostgreSQL(servidor)->Preparar(
        "SELECT COUNT(*) FROM pg_stat_user_tables WHERE last_analyze IS NOT NULL AND relname IN "
        "('lancamento_fiscal', 'imposto_lancamento')");
    ASSERT_TRUE(c->Step());
    EXPECT_EQ(c->Int(0), 2);
  }

  int comLinhas = 0;
  for (const Caso& caso : kCasos) {
    for (const char* modelo : {"totais", "detalhado"}) {
      SCOPED_TRACE(std::string(caso.nome) + " " + modelo);
      const Args opcoes = Mais(caso.opcoes, {"--modelo", modelo});
      const Execucao doArquivo = Log(arquivo, opcoes);
      if (doArquivo.out.find(" s=10 ") != std::string::npos) ++comLinhas;
      for (const char* armazenamento : {"memoria", "sqlite"}) {
        SCOPED_TRACE(armazenamento);
        const Execucao doServidor = Log(servidor, Mais(opcoes, {"--storage", armazenamento}));
        // A refusal (a company or establishment the book lacks) is a refusal on both.
        EXPECT_EQ(doServidor.status, doArquivo.status) << doServidor.err;
        EXPECT_EQ(doServidor.out, doArquivo.out);
      }
    }
  }
  // Most cases print lines: a comparison of empty reports would show nothing.
  EXPECT_GT(comLinhas, 10);

  // And the prints read the server's rows: a change there shows (made by plain SQL, with
  // the summary of the tax rows as writers keep it).
  {
    auto c = banco::ConexaoPostgreSQL(servidor);
    banco::Transacao t(*c);
    c->Executar("UPDATE imposto_lancamento SET valor_imposto = valor_imposto + 1");
    RefazerResumoImposto(*c);
    t.Confirmar();
  }
  for (const char* modelo : {"totais", "detalhado"}) {
    const Execucao antes = Log(arquivo, {"--modelo", modelo});
    const Execucao depois = Log(servidor, {"--modelo", modelo});
    EXPECT_EQ(depois.status, 0) << depois.err;
    EXPECT_NE(depois.out, antes.out) << modelo;
  }
}

// A print while an import writes the server book reads the book as it was before the
// import; once the import committed, the print shows it.
TEST(LivroNoServidor, ImpressaoDuranteImportacaoLeOLivroDeAntes) {
  if (!std::filesystem::exists(kEfd)) GTEST_SKIP() << "sem " << kEfd;
  const std::string servidor = ServidorPG::Instancia().NovoBanco();
  Execucao copia = Zfis({"db", "copiar", "--de", LivroExemplo(), "--para", servidor});
  ASSERT_EQ(copia.status, 0) << copia.err;
  const Args modos[] = {{"--modelo", "totais"}, {"--modelo", "detalhado", "--storage", "sqlite"}};
  std::vector<std::string> antes, durante;
  for (const Args& m : modos) antes.push_back(Log(servidor, m).out);

  OpcoesImportacaoEfd opcoes;
  opcoes.progresso = [&](long feito, long total) {
    if (!durante.empty() || feito * 2 < total) return;  // halfway through the file
    for (const Args& m : modos) durante.push_back(Log(servidor, m).out);
  };
  ImportarArquivoEfd(servidor, kEfd, opcoes);
  ASSERT_EQ(durante.size(), std::size(modos));
  for (std::size_t i = 0; i < std::size(modos); ++i) {
    EXPECT_NE(antes[i].find(" s=10 "), std::string::npos);
    EXPECT_EQ(durante[i], antes[i]) << i;
    EXPECT_NE(Log(servidor, modos[i]).out, antes[i]) << i;
  }
}

// The other readers take a server target too: lote writes the files a print of each
// company from the SQLite file would, conferir gives the file's table, and the book's
// summary (the panel's lists) is the file's.
TEST(LivroNoServidor, LoteEConferirComoOArquivo) {
  if (!std::filesystem::exists(kEfd)) GTEST_SKIP() << "sem " << kEfd;
  PastaTeste pasta;
  const std::string efd = pasta / "efd.db";
  ASSERT_EQ(Zfis({"import-efd", kEfd, "--db", efd}).status, 0);
  auto noServidor = [](const std::string& livro) {
    const std::string servidor = ServidorPG::Instancia().NovoBanco();
    Execucao copia = Zfis({"db", "copiar", "--de", livro, "--para", servidor});
    EXPECT_EQ(copia.status, 0) << copia.err;
    return servidor;
  };

  // lote over the sample book's two companies
  const std::string arquivo = LivroExemplo(), servidor = noServidor(arquivo);
  for (const char* formato : {"log", "csv"}) {
    const std::string doArquivo = pasta / (std::string("arquivo_") + formato);
    const std::string doServidor = pasta / (std::string("servidor_") + formato);
    Execucao a = Zfis({"lote", "--db", arquivo, "--saida", doArquivo, "--format", formato});
    Execucao s = Zfis({"lote", "--db", servidor, "--saida", doServidor, "--format", formato});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(s.status, 0) << s.err;
    const auto nomes = Conteudo(doArquivo);
    ASSERT_FALSE(nomes.empty());
    ASSERT_EQ(Conteudo(doServidor), nomes);
    for (const std::string& n : nomes)
      EXPECT_EQ(LerArquivo(doServidor + "/" + n), LerArquivo(doArquivo + "/" + n)) << n;
  }

  // conferir and the summary over the EFD book, which carries its assessment (block E)
  const std::string efdServidor = noServidor(efd);
  const Execucao a = Zfis({"conferir", "--db", efd, "--format", "csv"});
  const Execucao s = Zfis({"conferir", "--db", efdServidor, "--format", "csv"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(a.out.find("confere"), std::string::npos) << a.out;
  EXPECT_EQ(s.out, a.out);

  const ResumoLivro ra = LerResumoLivro(efd), rs = LerResumoLivro(efdServidor);
  ASSERT_EQ(rs.empresas.size(), ra.empresas.size());
  for (std::size_t i = 0; i < ra.empresas.size(); ++i) {
    EXPECT_EQ(rs.empresas[i].codigo, ra.empresas[i].codigo);
    EXPECT_EQ(rs.empresas[i].nome, ra.empresas[i].nome);
    EXPECT_EQ(rs.empresas[i].primeiraData, ra.empresas[i].primeiraData);
    EXPECT_EQ(rs.empresas[i].ultimaData, ra.empresas[i].ultimaData);
    EXPECT_EQ(rs.empresas[i].estabelecimentos.size(), ra.empresas[i].estabelecimentos.size());
  }
  EXPECT_EQ(rs.primeiraData, ra.primeiraData);
  EXPECT_EQ(rs.ultimaData, ra.ultimaData);
}

INSTANTIATE_TEST_SUITE_P(Livros, LivroNoServidor, ::testing::Values("exemplo", "pequeno", "efd"),
                         [](const auto& c) { return std::string(c.param); });

}  // namespace
}  // namespace zfis::test
