// Detailed print mode: every totals row with its group headers, its document lines and
// the totals that close its groups.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::ImprimirDetalhado() {
  if (cdsTotal->IsEmpty()) return;
  CarregarIndicesCampos();
  cdsTotal->First();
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
}

}  // namespace zfis
