// Under the initial break by operation, a totals row without a positive tax base gets its
// accounting value from the tax rows of its own group: movement, operation, state,
// establishment and tax type.

#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::RecalcularValorContabil() {
  if (!FQuebraInicialPorOperacao) return;
  if (cdsTotal->FieldByName("BASEIMPOSTO").AsFloat() > 0.0) return;

  // Origin and operation alone would give every state and establishment of the operation
  // the accounting value of the whole operation, and each tax type that of the others.
  const std::vector<Variant> grupo = {Variant(cdsTotal->Fields(ixTOT_ORIGEM).AsString()),
                                      Variant(cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsFloat()),
                                      Variant(cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString()),
                                      Variant(cdsTotal->Fields(ixTOT_CODIGOESTAB).AsInteger()),
                                      Variant(cdsTotal->FieldByName("TIPOIMPOSTO").AsInteger())};

  // The tax rows may be an SQLite table: order and range go through the access methods.
  // The previous order comes back on every way out, here or, inside the totals walk, at
  // the end of the walk.
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(cdsImposto);
  const std::string indice = "ORIGEM;CODIGOOPERACAOFIS;SIGLAESTADOORIGEM;CODIGOESTAB;TIPOIMPOSTO";
  const bool trocarIndice = !SameText(indiceAnterior, indice);
  const bool restaurar = trocarIndice && !FManterIndiceImposto;
  AoSair restaurarIndice([this, restaurar, &indiceAnterior] {
    if (restaurar) AtualizarIndiceDataSet(cdsImposto, indiceAnterior);
  });
  if (trocarIndice) AtualizarIndiceDataSet(cdsImposto, indice);

  AoSair cancelarRange([this] { cdsImposto->CancelRange(); });
  SetRangeDataSet(cdsImposto, grupo, grupo);

  // Every tax row carries its own share of its document's accounting value, so rows
  // that share a launch key all count.
  TField& valorContabil = cdsImposto->FieldByName("VALORCONTABIL");
  double valor = 0.0;
  cdsImposto->First();
  while (!cdsImposto->Eof()) {
    valor += valorContabil.AsFloat();
    cdsImposto->Next();
  }

  cdsTotal->Edit();
  cdsTotal->Fields(ixTOT_VALORCONTABIL).SetAsFloat(valor);
  cdsTotal->Post();

  cancelarRange.Executar();
  restaurarIndice.Executar();
}

}  // namespace zfis
