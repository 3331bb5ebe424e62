// Detailed print mode: every totals row with its group headers, its document lines and
// the totals that close its groups.

#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::ImprimirDetalhado() {
  if (cdsTotal->IsEmpty()) return;
  CarregarIndicesCampos();
  cdsTotal->First();
  // The document lines of every totals row look up the company's documents and tax rows
  // in one map, read as the walk first needs it; it goes with the walk.
  FMapaListagem = NovoMapaListagem();
  AoSair esquecer([this] { FMapaListagem.reset(); });
  IniciarMovimento();

  while (!cdsTotal->Eof()) {
    QuebraOperacao();
    QuebraGrupo();
    ImprimirSubQuebra();
    ImprimirDocumentos();
    ImprimirTotalSubQuebra();
    cdsTotal->Next();
    // The closing bands judge the row now current (past the end: the last row's fields).
    FimGrupo();
    FimOperacao();
    FimMovimento();
  }
  esquecer.Executar();
}

}  // namespace zfis
