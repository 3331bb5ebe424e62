/*
 * Copies one tax book into another and reports the check of the result table by table.
 * AdicionarCopiar binds the command line to an OpcoesCopiar, which Copiar later turns into a
 * CopiarLivro call with progress and waiting callbacks. Agreement and divergence both end in
 * ImprimirConferencia, fed by the returned result or by the one the exception carries. The table
 * goes to standard output, while messages go to standard error.
 */
#include "app/copiar.h"

#include <cstdio>
#include <memory>

#include "app/progresso.h"
#include "host/rtl/rtl.h"
#include "livro/copia.h"

namespace zfis::app {

namespace {

std::string Milhares(std::int64_t n) {
  return FormatFloat("#,##0", static_cast<double>(n));
}

// Dividing by 100.0 rather than 100 keeps the cents: 123456 becomes 1234.56 before formatting.
std::string Reais(std::int64_t centavos) {
  return FormatFloat("#,##0.00", centavos / 100.0);
}

// One line per table with the source's figures, fit for an 80-column terminal; the
// destination's figures get a line of their own only where they differ.
void ImprimirConferencia(const ResultadoCopia& r) {
  // The fixed columns take 62 characters, which leaves 18 of 80 for the result. The destination's
  // line below repeats the first three widths and must change with them.
  const char* formato = "%-24s %12s %22s  %s\n";
  std::printf(formato, "Tabela", "Linhas", "Soma (R$)", "Resultado");
  for (const ConferenciaTabela& t : r.tabelas) {
    std::string resultado = t.Confere() ? "confere" : "DIVERGE";
    // The reasons add up: different line counts and two differing columns a and b give "DIVERGE
    // (linhas) (soma de a, b)".
    if (t.linhasOrigem != t.linhasDestino) resultado += " (linhas)";
    if (!t.divergentes.empty()) {
      std::string colunas;
      for (const std::string& c : t.divergentes) colunas += (colunas.empty() ? "" : ", ") + c;
      resultado += " (soma de " + colunas + ")";
    }
    // A table without money columns shows "-", so it cannot be mistaken for a sum of zero.
    auto soma = [&](std::int64_t centavos) { return t.temValores ? Reais(centavos) : "-"; };
    std::printf(formato, t.tabela.c_str(), Milhares(t.linhasOrigem).c_str(),
                soma(t.centavosOrigem).c_str(), resultado.c_str());
    if (!t.Confere()) {
      std::printf("%-24s %12s %22s\n", "  no destino", Milhares(t.linhasDestino).c_str(),
                  soma(t.centavosDestino).c_str());
    }
  }
}

}  // namespace

// The parser keeps references to the fields of o and fills them while parsing, so o must outlive
// the parse.
CLI::App* AdicionarCopiar(CLI::App* db, OpcoesCopiar& o) {
  auto* cmd = db->add_subcommand(
      "copiar", "copia um livro fiscal inteiro para outro (SQLite ou PostgreSQL) e confere");
  cmd->add_option("--de", o.de, "livro de origem (arquivo SQLite ou endereço PostgreSQL)")
      ->required();
  cmd->add_option("--para", o.para, "livro de destino (criado se não existir)")->required();
  cmd->add_flag("--substituir", o.substituir,
                "troca o que o destino já contém pelo livro de origem");
  return cmd;
}

int Copiar(const OpcoesCopiar& o) {
  std::unique_ptr<BarraProgresso> barra;
  std::string tabela;
  OpcoesCopia opcoes;
  opcoes.substituir = o.substituir;
  opcoes.progresso = [&](const std::string& t, long feito, long total) {
    if (t != tabela) {
      // The old bar is destroyed first; the assignment alone would construct the new one while the
      // old still existed.
      barra.reset();
      barra = std::make_unique<BarraProgresso>("Copiando " + t);
      tabela = t;
    }
    barra->Atualizar(feito, total);
  };
  opcoes.aoEsperar = [](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); };
  ResultadoCopia r;
  try {
    r = CopiarLivro(o.de, o.para, opcoes);
  } catch (const CopiaDivergente& e) {
    barra.reset();
    ImprimirConferencia(e.Resultado());
    // Standard output may be buffered, so it is flushed to put the table ahead of the message when
    // both streams share a destination.
    std::fflush(stdout);
    std::fprintf(stderr, "zfis: %s\n", e.what());
    return 3;
  }
  barra.reset();
  ImprimirConferencia(r);
  std::fflush(stdout);
  std::fprintf(stderr,
               "Livro %s copiado para %s: %s linhas em %zu tabelas; origem e cópia conferem.\n",
               NomeDoLivro(o.de).c_str(), NomeDoLivro(o.para).c_str(), Milhares(r.Linhas()).c_str(),
               r.tabelas.size());
  return 0;
}

}  // namespace zfis::app
