// The commands of zfis that work on tax-book files rather than print.
#include <cstdio>
#include <string>
#include <vector>

#include "host/provider/sample.h"

using namespace zfis;

int GerarAmostra(const std::string& caminho, int escala) {
  ResumoAmostra r = GerarLivroExemplo(caminho, escala);
  std::fprintf(
      stderr, "Livro de exemplo gravado em %s: %lld lançamentos, %lld linhas de imposto.\n",
      caminho.c_str(), static_cast<long long>(r.lancamentos), static_cast<long long>(r.impostos));
  return 0;
}

int ImportarEfd(const std::vector<std::string>&, const std::string&) {
  throw Exception("A importação de arquivos EFD ainda não está disponível.");
}
