// Reactions of the host's parameter panel: the contributor totals are offered only in the
// totals print mode.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::DoParamChange(TObject* /*Sender*/, TzpqParamItem* _AParam) {
  if (_AParam == nullptr || !SameText(_AParam->Name(), "pModelo")) return;
  TzpqPowerParam& painel = Relatorio->GetParams();
  if (painel.ParamUnCheck("pListarTotalContribuinte") == nullptr) return;
  if (painel.EdFindFieldControl("pModelo").GetAsString() == "2") {
    painel.EdEnabledField("pListarTotalContribuinte", true);
  } else {
    painel.EdFindFieldControl("pListarTotalContribuinte").SetAsString("0");
    painel.EdEnabledField("pListarTotalContribuinte", false);
  }
}

void TzFisORTotalImpostoEstado::DoParamEnter(TObject* /*Sender*/, TzpqParamItem* /*_AParam*/) {}

void TzFisORTotalImpostoEstado::DoParamExit(TObject* /*Sender*/, TzpqParamItem* /*_AParam*/) {}

}  // namespace zfis
