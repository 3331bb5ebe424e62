// Preparation of the provider's rows before printing: operation codes of the totals rows,
// and the substitution-tax rows of operation 11407 that repeat rows of operation 11403.

#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {
constexpr int kOperacaoOrigem = 11403;  // its rows stay and drive the consolidation
constexpr int kOperacaoRepetida = 11407;
}  // namespace

void TzFisORTotalImpostoEstado::PreencherCodigoOperacao() {
  TField& codigo = cdsTotal->FieldByName("CODIGOOPERACAOFIS");
  // An edited row moves to its sorted place when the order names the code, and the walk
  // would then skip or repeat rows: walk in stored order and put the order back after.
  const std::string indiceAnterior = cdsTotal->IndexFieldNames();
  const bool ordenado = !indiceAnterior.empty();
  AoSair restaurarIndice([this, ordenado, &indiceAnterior] {
    if (ordenado) cdsTotal->SetIndexFieldNames(indiceAnterior);
  });
  if (ordenado) cdsTotal->SetIndexFieldNames("");
  cdsTotal->First();
  while (!cdsTotal->Eof()) {
    if (codigo.IsNull()) {
      cdsTotal->Edit();
      codigo.SetAsInteger(0);
      cdsTotal->Post();
    }
    cdsTotal->Next();
  }
  restaurarIndice.Executar();
}

void TzFisORTotalImpostoEstado::ConsolidarImpostos(TDataSet* dsImposto) {
  // The walk runs over a snapshot so that deleting from the tax rows never skips or
  // repeats a row of it.
  std::unique_ptr<TDataSet> copia = CriarCopiaDataSet(dsImposto, "OpFis");
  AoSair destruirCopia([&copia] { DestruirSQL(copia); });

  const int ixChave = copia->FieldByName("ChaveLctoFis").Index();
  const int ixCFOP = copia->FieldByName("CodigoCFOP").Index();
  const int ixValor = copia->FieldByName("ValorImposto").Index();
  const int ixSigla = copia->FieldByName("SiglaEstadoSubst").Index();

  AtualizarIndiceDataSet(copia.get(), "TIPOIMPOSTO;CODIGOOPERACAOFIS");
  SetRangeDataSet(copia.get(), {Variant(kImpostoSubTribut), Variant(kOperacaoOrigem)},
                  {Variant(kImpostoSubTribut), Variant(kOperacaoOrigem)});
  if (copia->RecordCount() == 0) {
    destruirCopia.Executar();
    return;
  }

  copia->First();
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(dsImposto);
  AoSair restaurarIndice(
      [this, dsImposto, &indiceAnterior] { AtualizarIndiceDataSet(dsImposto, indiceAnterior); });
  AtualizarIndiceDataSet(dsImposto,
                         "CHAVELCTOFIS;CODIGOCFOP;TIPOIMPOSTO;VALORIMPOSTO;CODIGOOPERACAOFIS");

  TDataSet* const anterior = FImpostoConsolidacao;
  FImpostoConsolidacao = dsImposto;
  AoSair restaurarAlvo([this, anterior] { FImpostoConsolidacao = anterior; });

  while (!copia->Eof()) {
    // Launch keys are whole numbers; 64 bits keep large ones intact.
    const std::vector<Variant> chave = {
        Variant(static_cast<long long>(copia->Fields(ixChave).AsFloat())),
        Variant(copia->Fields(ixCFOP).AsInteger()), Variant(kImpostoSubTribut),
        Variant(copia->Fields(ixValor).AsFloat()), Variant(kOperacaoRepetida)};
    if (FindKeyDataSet(dsImposto, chave)) {
      AbaterTotal(copia->Fields(ixSigla).AsString());
      dsImposto->Delete();
    }
    copia->Next();
  }

  restaurarAlvo.Executar();
  destruirCopia.Executar();
  restaurarIndice.Executar();
}

void TzFisORTotalImpostoEstado::AbaterTotal(const std::string& siglaEstado) {
  TDataSet* imposto = FImpostoConsolidacao ? FImpostoConsolidacao : cdsImposto;
  const std::string indiceAnterior = cdsTotal->IndexFieldNames();
  AoSair restaurarIndice([this, &indiceAnterior] { cdsTotal->SetIndexFieldNames(indiceAnterior); });
  cdsTotal->SetIndexFieldNames("TipoImposto;CodigoOperacaoFis;SiglaEstadoOrigem");

  if (cdsTotal->FindKey(
          {Variant(kImpostoSubTribut), Variant(kOperacaoRepetida), Variant(siglaEstado)})) {
    if (cdsTotal->FieldByName("ValorImposto").AsFloat() ==
        imposto->FieldByName("ValorImposto").AsFloat()) {
      cdsTotal->Delete();
    } else {
      cdsTotal->Edit();
      for (const char* campo : {"ValorContabil", "BaseImposto", "ValorImposto", "IsentasImposto",
                                "OutrasImposto", "ValorExValorAdicional"}) {
        AbaterCampo(campo);
      }
      cdsTotal->Post();
    }
  }
  restaurarIndice.Executar();
}

void TzFisORTotalImpostoEstado::AbaterCampo(const std::string& campo) {
  TDataSet* imposto = FImpostoConsolidacao ? FImpostoConsolidacao : cdsImposto;
  TField& total = cdsTotal->FieldByName(campo);
  total.SetAsFloat(total.AsFloat() - imposto->FieldByName(campo).AsFloat());
}

}  // namespace zfis
