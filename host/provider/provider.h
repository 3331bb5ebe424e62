#pragma once
// TzFisDPListarLctoFisTotal: the fiscal data provider. For one company of the tax book
// (settings.h) it fills, at each Processar, from SQL aggregates with bound parameters:
//   cdsTotal, cdsFilial, cdsEstado, cdsOperacaoFis  memory datasets, always
//   cdsImposto (tax rows), cdsDocFiscal (documents)  memory datasets or SQLite tables in
//       a temporary file whose name holds "temp" (UsaSQLite), removed when freed
//       The totals mode leaves the documents empty (with their fields), and the tax rows
//       too unless under the initial break by operation.
// Every Processar delivers the datasets afresh: no filter, range or index list of an
// earlier company's listing survives it. The tax book is only ever opened read-only.
// Registered with the data-module factory as "TzFisDPListarLctoFisTotal".
//
// Parameters read (text, integer or date items; a missing one takes the default):
//   pCodigoEmpresa        the company (required; must exist in the book)
//   pDataInicial/Final    the period of the launch dates, both ends included; a missing
//                         or zero date leaves that end open
//   pEntrada, pSaida      1 selects the entries ("A") / exits ("B"); both 0: both
//   pListarICMS ... pListarSubTribut   "1" selects tax types 1, 2, 10, 11, 12, 13.
//                         With pListarSubTribut "1" the totals are of type 13 only and
//                         pListarICMS "1" means the ICMS rows (type 1) of the same
//                         launches among the tax rows, delivered in the detailed mode
//                         only, for its ICMS columns.
//   pCodigoEstab          empty or 0: every establishment; one code, or a list "1,3,5"
//                         or "1;3" (blanks allowed); each must exist for the company
//   pSiglaEstado          empty: every state; one abbreviation, or a list like above,
//                         of the other party's state ("EX" abroad); letters folded up
//   pCodigoCFOP           empty or 0: every CFOP; one code, "5102" or "5.102", or a list
//   pListarAgropecuario   0 everyone; 1 only launches with rural producers; 2 all but them
//   pDetalharOrigem       3: the contributors' (TIPOREGISTRO 1) and non-contributors'
//                         (2) parts after each totals row; other values: none
//   pModelo               1: the detailed mode (no operation or contributor rows,
//                         documents delivered); otherwise the totals mode
//   pQuebraInicialPorOperacao  1: one totals row per operation, with its code
//   pDetalharOperacao     1 (totals mode, without the initial break): operation rows
//                         after each totals row
//   pTipoTotal, pControleDados  accepted and not used
// Cancelled, denied and voided documents (situacao "02" to "05", as the digital tax books
// code them) and their tax rows are left out.
// Tax rows of operation 11407 that repeat a row of operation 11403 of the same launch,
// CFOP and tax value (type 13) are left out of the totals; they stay among the tax rows
// for the report's own consolidation, except under the initial break by operation, where
// they are left out of the tax rows too (that consolidation would take them out of the
// totals once more, and of a row found by operation and state alone).

#include <memory>

#include "host/data/hostdata.h"

namespace zfis {

// The companies a run prints, in order ("1,2,3"), when the front end knows them: in the
// detailed mode on an SQLite book the provider reads the next company's tax rows and
// documents on a thread of its own while the report prints the current one, and
// delivers them when asked for that company with the same options and an unchanged book.
inline constexpr const char* kParametroEmpresasDaImpressao = "pEmpresasDaImpressao";

class ZFIS_EXPORT TzFisDPListarLctoFisTotal : public TzDMPowerParam {
 public:
  TzFisDPListarLctoFisTotal();
  ~TzFisDPListarLctoFisTotal() override;

  // Raises Exception (Portuguese) for a bad book, a missing company or establishment, or
  // a parameter that cannot be read; the datasets are then left empty.
  void Processar() override;
  bool UsaSQLite() const override;

  // Where the SQLite files of this provider live (empty until one is made).
  std::string PastaTemporaria() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registers the provider with the data-module factory (done at library load; call again
// to restore it after a test replaced the registration).
ZFIS_EXPORT void RegistrarProvedorFiscal();

}  // namespace zfis
