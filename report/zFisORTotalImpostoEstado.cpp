#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {
std::unique_ptr<TzrwBaseDll> CriarRelatorio(TzrwReport* report) {
  return std::make_unique<TzFisORTotalImpostoEstado>(report);
}
}  // namespace

const TzrwBaseDllClass TzFisORTotalImpostoEstado::Class = {"TzFisORTotalImpostoEstado",
                                                           &CriarRelatorio};

TzFisORTotalImpostoEstado::TzFisORTotalImpostoEstado(TzrwReport* report) : TzrwBaseDll(report) {}

TzFisORTotalImpostoEstado::~TzFisORTotalImpostoEstado() {
  // A copy still held (the run frees its own; a caller of CriarCopiaDataSet may not) takes
  // its temporary file with it.
  if (cdsImpostoICMS) DestruirSQL(cdsImpostoICMS);
}

}  // namespace zfis
