// The commands of zfis that work on tax-book files rather than print.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/progresso.h"
#include "host/data/banco.h"
#include "livro/efd/efd_import.h"
#include "livro/sample.h"
#include "livro/schema.h"

using namespace zfis;

int GerarAmostra(const std::string& caminho, int escala, int empresas) {
  ResumoAmostra r = GerarLivroExemplo(caminho, escala, empresas);
  std::fprintf(
      stderr, "Livro de exemplo gravado em %s: %lld lançamentos, %lld linhas de imposto.\n",
      caminho.c_str(), static_cast<long long>(r.lancamentos), static_cast<long long>(r.impostos));
  return 0;
}

namespace {

void Resumir(const ResumoImportacaoEfd& r) {
  std::fprintf(stderr,
               "%s: %s a %s, empresa %d, estabelecimento %d%s: %ld documentos (%ld sem valores), "
               "%ld linhas analíticas, %ld linhas de imposto, %ld participantes (%ld pessoas "
               "novas)",
               r.arquivo.c_str(), DateToStr(r.dtIni).c_str(), DateToStr(r.dtFin).c_str(),
               r.codigoEmpresa, r.codigoEstab, r.estabNovo ? " (novo)" : "", r.documentos,
               r.cancelados, r.analiticos, r.impostos, r.participantes, r.pessoasNovas);
  if (r.substituidos)
    std::fprintf(stderr, "; %ld lançamentos anteriores substituídos", r.substituidos);
  if (r.apuracoes) std::fprintf(stderr, "; apuração do ICMS de %ld período(s)", r.apuracoes);
  std::fputs(".\n", stderr);
  if (!r.ignorados.empty()) {
    std::string lista;
    for (const auto& [registro, n] : r.ignorados) {
      lista += (lista.empty() ? "" : ", ") + registro + " " + std::to_string(n);
    }
    std::fprintf(stderr, "  registros ignorados: %s.\n", lista.c_str());
  }
  // The layout's encoding is ISO-8859-1: another one is worth a word.
  if (r.codificacao == "UTF-8") {
    std::fprintf(stderr, "  texto em UTF-8%s (lido como tal).\n",
                 r.marcaBom ? ", com marca de ordem de bytes (BOM)" : "");
  }
  for (const std::string& aviso : r.avisos) std::fprintf(stderr, "  aviso: %s.\n", aviso.c_str());
}

}  // namespace

// Each file goes in by itself (all or nothing); the first that fails stops the command,
// and the files before it stay imported.
int ImportarEfd(const std::vector<std::string>& arquivos, const std::string& livro) {
  long documentos = 0, impostos = 0;
  for (const std::string& arquivo : arquivos) {
    ResumoImportacaoEfd r;
    {
      app::BarraProgresso barra("Importando " + arquivo);
      OpcoesImportacaoEfd opcoes;
      opcoes.progresso = [&](long feito, long total) { barra.Atualizar(feito, total); };
      opcoes.aoEsperar = [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); };
      r = ImportarArquivoEfd(livro, arquivo, opcoes);
    }
    Resumir(r);
    documentos += r.documentos;
    impostos += r.impostos;
  }
  if (arquivos.size() > 1) {
    std::fprintf(stderr, "%zu arquivos importados em %s: %ld documentos, %ld linhas de imposto.\n",
                 arquivos.size(), livro.c_str(), documentos, impostos);
  }
  return 0;
}

// Opening for writing brings the book to this program's version (in one transaction).
int AtualizarLivro(const std::string& livro) {
  if (!banco::EAlvoPostgreSQL(livro) && !std::filesystem::exists(livro)) {
    throw Exception("Livro fiscal não encontrado: '" + livro + "'.");
  }
  LivroFiscal::AbrirEscrita(livro);
  std::fprintf(stderr, "Livro fiscal %s na versão %d do esquema.\n", livro.c_str(),
               kVersaoEsquemaLivro);
  return 0;
}
