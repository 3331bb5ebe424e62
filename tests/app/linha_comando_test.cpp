// The command line in Portuguese: the parser's errors and help, choice values as users type
// them, and the date messages with what was typed.
#include <gtest/gtest.h>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

// Each case is a full run of the program that must end with a nonzero status. The messages are
// matched as substrings of standard error, so an entry may be just the start of the text: the
// --format one stops after "csv" and leaves the rest of the list open.
TEST(LinhaDeComando, ErrosDoAnalisadorEmPortugues) {
  struct Caso {
    Args args;
    const char* mensagem;
  };
  // The cases about a bad choice or company pass a real book, so the value under test is the one
  // thing wrong with them.
  const std::string livro = LivroExemplo();
  const Caso casos[] = {
      {{}, "Indique um comando: print, demo, params, sample, import-efd"},
      {{"print", "--bogus"}, "Argumento não esperado: --bogus."},
      {{"print", "--db"}, "A opção --db precisa de um valor."},
      {{"sample"}, "A opção --db é obrigatória."},
      {{"sample", "--db", "x.db", "--scale", "abc"},
       "Valor inválido para --scale: \"abc\" (use um número inteiro a partir de 1)."},
      {{"print", "--db", livro, "--format", "planilha"},
       "Valor inválido para --format: \"planilha\" (use log, text, pdf, html, csv"},
      {{"print", "--db", livro, "--storage", "disco"},
       "Valor inválido para --storage: \"disco\" (use memoria, sqlite, auto)."},
      {{"print", "--db", livro, "--empresa", "um"}, "Valor inválido para --empresa: \"um\"."},
  };
  for (const Caso& c : casos) {
    Execucao r = Zfis(c.args);
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Use --help para ver as opções."), std::string::npos) << r.err;
    // A run can carry the Portuguese message and still leak English around it, so these fragments
    // must be absent as well.
    for (const char* ingles : {"Run with", "required", "not expected", "Could not", "Value "})
      EXPECT_EQ(r.err.find(ingles), std::string::npos) << r.err;
  }
}

TEST(LinhaDeComando, AjudaEmPortugues) {
  // Help is asked for at the top level, after a command and by the short -h; it counts as success
  // and goes to standard output, unlike the errors above.
  for (const Args& args : {Args{"--help"}, Args{"print", "--help"}, Args{"import-efd", "-h"}}) {
    Execucao r = Zfis(args);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* texto : {"Uso:", "Opções:", "mostra esta ajuda e termina"})
      EXPECT_NE(r.out.find(texto), std::string::npos) << texto << "\n" << r.out;
    for (const char* ingles : {"Usage", "Options:", "Print this help", "TEXT "})
      EXPECT_EQ(r.out.find(ingles), std::string::npos) << ingles << "\n" << r.out;
  }
  Execucao geral = Zfis({"--help"});
  EXPECT_NE(geral.out.find("Comandos:"), std::string::npos) << geral.out;
}

// Choice values in any case, with or without accents, print what the plain words print.
TEST(LinhaDeComando, EscolhasSemDiferencaDeMaiusculasEAcentos) {
  const Args base = {"print", "--db", LivroExemplo(), "--empresa", "1", "--uf", "SP"};
  const Execucao esperado =
      Zfis(Mais(base, {"--format", "log", "--storage", "memoria", "--movimento", "saidas",
                       "--modelo", "detalhado", "--quebra", "filial", "--imposto", "st"}));
  // Both runs must succeed before their outputs are compared, or two failures with equally empty
  // output would pass as a match.
  ASSERT_EQ(esperado.status, 0) << esperado.err;
  const Execucao digitado =
      Zfis(Mais(base, {"--format", "LOG", "--storage", "Memória", "--movimento", "Saídas",
                       "--modelo", "Detalhado", "--quebra", "FILIAL", "--imposto", "ST"}));
  ASSERT_EQ(digitado.status, 0) << digitado.err;
  EXPECT_EQ(digitado.out, esperado.out);
}

TEST(LinhaDeComando, DataInvalidaDizOQueRecebeuEOFormato) {
  struct Caso {
    Args opcoes;
    const char* mensagem;
  };
  // The first value has the right shape but day 32 does not exist; the second is a real date
  // written year first, so its form alone gets it refused.
  const Caso casos[] = {
      {{"--data-inicial", "32/01/2024"},
       "Data inicial inválida. Recebido: \"32/01/2024\"; use dd/mm/aaaa"},
      {{"--data-final", "2024-03-31"},
       "Data final inválida. Recebido: \"2024-03-31\"; use dd/mm/aaaa"},
  };
  for (const Caso& c : casos) {
    Execucao r = Zfis(Mais({"print", "--db", LivroExemplo(), "--format", "log"}, c.opcoes));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.mensagem), std::string::npos) << r.err;
  }
  // A date in a short form is read, and the heading shows it as read.
  Execucao r = Zfis({"print", "--db", LivroExemplo(), "--format", "log", "--empresa", "1",
                     "--data-inicial", "01/03/24", "--data-final", "31/3/2024"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Guards the index below: without a first line, reading element 0 would be undefined.
  ASSERT_FALSE(Linhas(r.out).empty());
  // The two-digit year 24 becomes 2024 and the one-digit month 3 is padded to 03.
  EXPECT_EQ(Variavel(Linhas(r.out)[0], "RPeriodo"), "01/03/2024 a 31/03/2024");
}

}  // namespace
}  // namespace zfis::test
