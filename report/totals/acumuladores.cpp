// The nine-value totals: clearing, adding one dataset row by the tax type's rules, and
// the test that a total holds anything.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::LimparTotal(TRecTotal& total) {
  total = TRecTotal{};
}

namespace {

enum CampoTotal { kBase, kContabil, kValor, kFCPST, kSTDeduzido, kIsentas, kOutras };
const std::string kNomesCampoTotal[] = {"BASEIMPOSTO",  "VALORCONTABIL",   "VALORIMPOSTO",
                                        "VALORFCPST",   "VALORSTDEDUZIDO", "ISENTASIMPOSTO",
                                        "OUTRASIMPOSTO"};

}  // namespace

TField& TzFisORTotalImpostoEstado::CampoSomar(TDataSet* ds, int campo) {
  TCamposSomar* c = nullptr;
  for (TCamposSomar& e : FCamposSomar)
    if (e.ds == ds) c = &e;
  if (c == nullptr) {
    c = &FCamposSomar[FCamposSomarProximo];
    FCamposSomarProximo = (FCamposSomarProximo + 1) % 2;
    *c = TCamposSomar{};
    c->ds = ds;
  }
  const std::string& nome = kNomesCampoTotal[campo];
  const int ix = c->ix[campo];
  // The same address may hold another dataset, or the same one another structure.
  if (ix >= 0 && ix < ds->FieldCount()) {
    TField& f = ds->Fields(ix);
    if (SameText(f.FieldName(), nome)) return f;
  }
  TField& f = ds->FieldByName(nome);  // raises the platform's message when absent
  c->ix[campo] = f.Index();
  return f;
}

void TzFisORTotalImpostoEstado::SomarTotal(TRecTotal& total, TDataSet* ds, bool New, bool B) {
  // The flag B has no effect: every tax row carries its own share of its document's
  // accounting value, so a zero-base row counts that value whether or not it continues
  // the key of the row before it.
  (void)B;
  const double base = CampoSomar(ds, kBase).AsFloat();

  // Under the initial break by operation the tax base stands in the accounting column.
  if (FQuebraInicialPorOperacao && base != 0.0) {
    total.ValorContabil += base;
  } else {
    total.ValorContabil += CampoSomar(ds, kContabil).AsFloat();
  }

  const double valor = CampoSomar(ds, kValor).AsFloat();
  if (FTipoImposto == kImpostoSubTribut) {
    // The row's own base and value are substitution values; the ICMS of the same
    // document line counts once.
    if (New) {
      total.BaseImposto += FBaseICMS;
      total.ValorImposto += FValorICMS;
    }
    total.BaseCalculoSubTribut += base;
    total.ValorSubTribut += valor;
    total.ValorFCPST += CampoSomar(ds, kFCPST).AsFloat();
    total.ValorSTDeduzido += CampoSomar(ds, kSTDeduzido).AsFloat();
  } else {
    total.BaseImposto += base;
    total.ValorImposto += valor;
  }

  if (TemIsentasOutras(FTipoImposto)) {
    total.IsentasImposto += CampoSomar(ds, kIsentas).AsFloat();
    total.OutrasImposto += CampoSomar(ds, kOutras).AsFloat();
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
