// The totals print mode: one line per totals row, framed by the group headers and
// followed by the operation, contributor and closing totals lines.

#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::ImprimirTotais() {
  if (cdsTotal->IsEmpty()) return;
  CarregarIndicesCampos();

  // The tax rows' sums by group are read once, at the first totals row that needs them,
  // and forgotten when the walk ends however it ends.
  FManterValoresContabeis = true;
  AoSair esquecer([this] {
    FManterValoresContabeis = false;
    FValoresContabeis.reset();
  });

  cdsTotal->First();
  IniciarMovimento();

  while (!cdsTotal->Eof()) {
    QuebraOperacao();
    QuebraGrupo();
    RecalcularValorContabil();
    ImprimirTotal(cdsTotal, FTotalNulo, FDescrSubQuebra, 2);

    // The row's line is printed before it is accumulated, and group totals only after the
    // move, so each group's total includes all of its rows.
    SomarTotal(FTotalQuebra, cdsTotal, true, true);
    SomarTotal(FTotalPeriodo, cdsTotal, true, true);
    SomarTotal(FTotalOperacao, cdsTotal, true, true);
    if (cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString() == "EX") {
      SomarTotal(FTotalExterior, cdsTotal, true, true);
    } else {
      SomarTotal(FTotalBrasil, cdsTotal, true, true);
    }
    cdsTotal->Next();

    // With both options on, the sort order brings a totals row's contributor rows
    // (operation code 0) before its operation rows; both are consumed here in that
    // order, so that neither is taken for a totals row of its own.
    if (FDetalharOperacao && FListarTotalContribuinte) {
      ImprimirTotalContribuinte();
      ImprimirOperacoes();
    } else {
      ImprimirOperacoes();
      ImprimirTotalContribuinte();
    }
    FimGrupo();
    FimOperacao();
    FimMovimento();
  }
  esquecer.Executar();
}

}  // namespace zfis
