#pragma once
// Runs the zfis binary as a user would, and the files the end-to-end tests share.

#include <map>
#include <string>
#include <vector>

#include "tests/support/pasta_temporaria.h"

namespace zfis::test {

using Args = std::vector<std::string>;

// `a` followed by `b`.
inline Args Mais(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Execucao {
  int status = -1;  // exit status; 128 + signal when the process was killed
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs ZFIS_EXE_PATH with the arguments (no shell), in `pasta` when given, with the
// environment of the test plus `ambiente`.
Execucao Zfis(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& ambiente = {},
              const std::string& pasta = {});
// The same for another program.
Execucao Executar(const std::string& programa, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& ambiente = {},
                  const std::string& pasta = {});

// A new empty folder for one test, removed when the object goes.
using PastaTeste = test::PastaTemporaria;

// A run of zfis (or `programa`) in the background, as Zfis starts it; Esperar reaps it. A run not
// waited for is killed when the object goes.
class ZfisEmCurso {
 public:
  ZfisEmCurso(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& ambiente = {},
              const std::string& pasta = {}, const std::string& programa = ZFIS_EXE_PATH);
  ~ZfisEmCurso();
  ZfisEmCurso(const ZfisEmCurso&) = delete;
  ZfisEmCurso& operator=(const ZfisEmCurso&) = delete;
  int Pid() const { return pid_; }
  Execucao Esperar();

 private:
  PastaTeste saidas_;
  int pid_ = -1;
  bool esperado_ = false;
};

// The sample tax book, made once per test process with `zfis sample`. Tests must not
// change it.
const std::string& LivroExemplo();

std::string LerArquivo(const std::string& caminho);
void GravarArquivo(const std::string& caminho, const std::string& texto);
bool Existe(const std::string& caminho);
// The names in a folder (sorted).
std::vector<std::string> Conteudo(const std::string& pasta);

// The lines of a text; the value of one variable of a section-log line ("" when absent).
std::vector<std::string> Linhas(const std::string& texto);
std::string Variavel(const std::string& linha, const std::string& nome);

}  // namespace zfis::test
