// zfis import-nfe: NF-e and NFC-e XML files and folders into a tax book.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/progresso.h"
#include "host/rtl/rtl.h"
#include "livro/nfe/nfe_import.h"

using namespace zfis;

namespace {

// 30007 -> "30.007", as the report writes amounts.
std::string Milhar(long n) {
  return FormatFloat("#,##0", static_cast<double>(n));
}

// Short lines, so that the summary reads at 80 columns too.
void Resumir(const ResumoImportacaoNfe& r, const std::string& livro) {
  std::fprintf(stderr, "NF-e importadas em %s: %s arquivos XML (%s documentos, %s eventos).\n",
               livro.c_str(), Milhar(r.arquivos).c_str(), Milhar(r.documentos).c_str(),
               Milhar(r.eventos).c_str());
  for (const auto& e : r.estabelecimentos) {
    std::fprintf(stderr, "  Empresa %d, estabelecimento %d%s: %s %s\n", e.codigoEmpresa,
                 e.codigoEstab, e.novo ? " (novo)" : "", e.cnpj.c_str(), e.nome.c_str());
    std::fprintf(stderr, "    %s saídas, %s entradas (%s sem valores), %s itens",
                 Milhar(e.saidas).c_str(), Milhar(e.entradas).c_str(), Milhar(e.cancelados).c_str(),
                 Milhar(e.itens).c_str());
    if (e.substituidos) std::fprintf(stderr, "; %s substituídos", Milhar(e.substituidos).c_str());
    std::fputs(".\n", stderr);
  }
  std::fprintf(stderr, "  %s lançamentos, %s linhas de imposto, %s pessoas novas",
               Milhar(r.lancamentos).c_str(), Milhar(r.impostos).c_str(),
               Milhar(r.pessoasNovas).c_str());
  if (r.cancelamentos) {
    std::fprintf(stderr, "; %s lançamentos cancelados por evento", Milhar(r.cancelamentos).c_str());
  }
  std::fputs(".\n", stderr);
  if (r.naoXml) {
    std::fprintf(stderr, "  %s arquivos das pastas não são .xml nem .zip e foram ignorados.\n",
                 Milhar(r.naoXml).c_str());
  }
  if (!r.ignorados.empty()) {
    std::fprintf(stderr, "  %s arquivos ignorados:\n",
                 Milhar(static_cast<long>(r.ignorados.size())).c_str());
    for (const auto& [arquivo, motivo] : r.ignorados) {
      std::fprintf(stderr, "    %s\n      %s.\n", arquivo.c_str(), motivo.c_str());
    }
  }
}

}  // namespace

int ImportarNfeCmd(const std::vector<std::string>& entradas, const std::string& livro,
                   const std::string& cnpj) {
  OpcoesImportacaoNfe opcoes;
  opcoes.cnpj = cnpj;
  opcoes.aoEsperar = [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); };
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
