// zfis import-nfe: NF-e and NFC-e XML files and folders into a tax book.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/progresso.h"
#include "livro/nfe/nfe_import.h"

using namespace zfis;

namespace {

void Resumir(const ResumoImportacaoNfe& r, const std::string& livro) {
  std::fprintf(stderr,
               "%s: %ld arquivos XML lidos (%ld documentos, %ld eventos), %ld lançamentos, %ld "
               "itens, %ld linhas de imposto, %ld pessoas novas",
               livro.c_str(), r.arquivos, r.documentos, r.eventos, r.lancamentos, r.itens,
               r.impostos, r.pessoasNovas);
  if (r.cancelamentos)
    std::fprintf(stderr, ", %ld lançamentos cancelados por evento", r.cancelamentos);
  std::fputs(".\n", stderr);
  for (const auto& e : r.estabelecimentos) {
    std::fprintf(stderr,
                 "  empresa %d, estabelecimento %d%s (%s, %s): %ld entradas, %ld saídas "
                 "(%ld sem valores), %ld itens",
                 e.codigoEmpresa, e.codigoEstab, e.novo ? " (novo)" : "", e.cnpj.c_str(),
                 e.nome.c_str(), e.entradas, e.saidas, e.cancelados, e.itens);
    if (e.substituidos)
      std::fprintf(stderr, "; %ld lançamentos anteriores substituídos", e.substituidos);
    std::fputs(".\n", stderr);
  }
  if (r.naoXml) {
    std::fprintf(stderr, "  %ld arquivos das pastas ignorados por não serem .xml nem .zip.\n",
                 r.naoXml);
  }
  if (!r.ignorados.empty()) {
    std::fprintf(stderr, "  %zu arquivos ignorados:\n", r.ignorados.size());
    for (const auto& [arquivo, motivo] : r.ignorados) {
      std::fprintf(stderr, "    %s: %s.\n", arquivo.c_str(), motivo.c_str());
    }
  }
}

}  // namespace

int ImportarNfeCmd(const std::vector<std::string>& entradas, const std::string& livro,
                   const std::string& cnpj) {
  OpcoesImportacaoNfe opcoes;
  opcoes.cnpj = cnpj;
  std::unique_ptr<app::BarraProgresso> barra;
  std::string fase;
  opcoes.progresso = [&](const std::string& f, long feito, long total) {
    if (f != fase) {
      barra.reset();
      fase = f;
      barra = std::make_unique<app::BarraProgresso>("Importando NF-e");
    }
    barra->Atualizar(feito, total);
  };
  ResumoImportacaoNfe r = ImportarNfe(livro, entradas, opcoes);
  barra.reset();
  Resumir(r, livro);
  return 0;
}
