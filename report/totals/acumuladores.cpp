// The nine-value totals: clearing, adding one dataset row by the tax type's rules, and
// the test that a total holds anything.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::LimparTotal(TRecTotal& total) {
  total = TRecTotal{};
}

void TzFisORTotalImpostoEstado::SomarTotal(TRecTotal& total, TDataSet* ds, bool New, bool B) {
  // The flag B has no effect: every tax row carries its own share of its document's
  // accounting value, so a zero-base row counts that value whether or not it continues
  // the key of the row before it.
  (void)B;
  const double base = ds->FieldByName("BASEIMPOSTO").AsFloat();

  // Under the initial break by operation the tax base stands in the accounting column.
  if (FQuebraInicialPorOperacao && base != 0.0) {
    total.ValorContabil += base;
  } else {
    total.ValorContabil += ds->FieldByName("VALORCONTABIL").AsFloat();
  }

  const double valor = ds->FieldByName("VALORIMPOSTO").AsFloat();
  if (FTipoImposto == 13) {
    // The row's own base and value are substitution values; the ICMS of the same
    // document line counts once.
    if (New) {
      total.BaseImposto += FBaseICMS;
      total.ValorImposto += FValorICMS;
    }
    total.BaseCalculoSubTribut += base;
    total.ValorSubTribut += valor;
    total.ValorFCPST += ds->FieldByName("VALORFCPST").AsFloat();
    total.ValorSTDeduzido += ds->FieldByName("VALORSTDEDUZIDO").AsFloat();
  } else {
    total.BaseImposto += base;
    total.ValorImposto += valor;
  }

  if (FTipoImposto == 1 || FTipoImposto == 2 || FTipoImposto == 10) {
    total.IsentasImposto += ds->FieldByName("ISENTASIMPOSTO").AsFloat();
    total.OutrasImposto += ds->FieldByName("OUTRASIMPOSTO").AsFloat();
  }
}

bool TzFisORTotalImpostoEstado::TotalPreenchido(const TRecTotal& total) {
  // The deducted substitution value alone does not make a total worth printing.
  const double soma = total.ValorContabil + total.BaseImposto + total.ValorImposto +
                      total.IsentasImposto + total.OutrasImposto + total.ValorSubTribut +
                      total.ValorFCPST + total.BaseCalculoSubTribut;
  return soma > 0.0;
}

}  // namespace zfis
