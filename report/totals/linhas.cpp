// The report's lines: group lines (section 8) and totals lines (section 10), placed by
// level, and the test that a movement has ended.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

int TzFisORTotalImpostoEstado::RecuoNivel(int nivel) {
  // A level with nothing above it to nest under moves one step left.
  if (nivel == 0) return 30;
  int n = nivel;
  if (!FQuebraInicialPorOperacao) --n;
  if (!FMultiplaSelecaoFilial && nivel > 1) --n;
  return 30 + 18 * n;
}

void TzFisORTotalImpostoEstado::ImprimirQuebra(int nivel, const std::string& texto) {
  Relatorio->LabelByName("etiQuebra").Left = RecuoNivel(nivel);
  RepParam("RQuebra", texto);
  Relatorio->RepPrintSection(kSecaoQuebra);
}

void TzFisORTotalImpostoEstado::ImprimirLinhaEmBranco() {
  Relatorio->LabelByName("etiQuebra").Left = RecuoNivel(0);
  RepParam("RQuebra", "");
  if (Relatorio->CanPrintSection(kSecaoQuebra)) Relatorio->RepPrintSection(kSecaoQuebra);
}

void TzFisORTotalImpostoEstado::ImprimirTotal(int nivel, const std::string& caption,
                                              const TRecTotal& total) {
  ImprimirTotal(nullptr, total, caption, nivel);
}

void TzFisORTotalImpostoEstado::ImprimirTotal(int nivel, const std::string& caption) {
  ImprimirTotal(cdsTotal, FTotalNulo, caption, nivel);
}

void TzFisORTotalImpostoEstado::ImprimirTotal(TDataSet* DataSet, const TRecTotal& Total,
                                              const std::string& Texto, int Nivel) {
  TRecTotal v = Total;
  if (DataSet) {
    // The choices SomarTotal makes for one row, except that with the substitution tax
    // the ICMS base and value stay those of Total.
    const double base = DataSet->Fields(ixTOT_BASEIMPOSTO).AsFloat();
    v.ValorContabil = FQuebraInicialPorOperacao && base != 0.0
                          ? base
                          : DataSet->Fields(ixTOT_VALORCONTABIL).AsFloat();
    const double valor = DataSet->Fields(ixTOT_VALORIMPOSTO).AsFloat();
    if (FTipoImposto == kImpostoSubTribut) {
      v.BaseCalculoSubTribut = base;
      v.ValorSubTribut = valor;
      v.ValorFCPST = DataSet->Fields(ixTOT_VALORFCPST).AsFloat();
      v.ValorSTDeduzido = DataSet->Fields(ixTOT_VALORSTDEDUZIDO).AsFloat();
    } else {
      v.BaseImposto = base;
      v.ValorImposto = valor;
    }
    if (TemIsentasOutras(FTipoImposto)) {
      v.IsentasImposto = DataSet->Fields(ixTOT_ISENTASIMPOSTO).AsFloat();
      v.OutrasImposto = DataSet->Fields(ixTOT_OUTRASIMPOSTO).AsFloat();
    }
  }

  Relatorio->LabelByName("etiTotal").Left = RecuoNivel(Nivel);
  RepParam("RTotal", Texto);
  AtribuirValores(*Relatorio, v, FormatarValor);
  Relatorio->RepPrintSection(kSecaoTotal);
}

bool TzFisORTotalImpostoEstado::MudouMovimento() {
  if (cdsTotal->Eof()) return true;
  return cdsTotal->Fields(ixTOT_ORIGEM).AsString() != FTipo;
}

}  // namespace zfis
