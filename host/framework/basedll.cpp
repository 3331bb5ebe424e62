#include "host/framework/basedll.h"

namespace zfis {

TzrwBaseDll::TzrwBaseDll(TzrwReport* report)
    : Relatorio(report),
      DataSetEmpresas(report != nullptr ? &report->DataSetEmpresas() : nullptr) {}

TzrwBaseDll::~TzrwBaseDll() = default;

// The base's operations do nothing: a report class replaces those it needs.
std::string TzrwBaseDll::Versao() {
  return "";
}
void TzrwBaseDll::CriarListaSectionsParaZebrar() {}
void TzrwBaseDll::CriarListaSectionsTrocaCor() {}
void TzrwBaseDll::RepInterno(TzDMReport* /*dm*/) {}
void TzrwBaseDll::ImprimirInterno() {}
void TzrwBaseDll::DoParamChange(TObject* /*Sender*/, TzpqParamItem* /*_AParam*/) {}
void TzrwBaseDll::DoParamEnter(TObject* /*Sender*/, TzpqParamItem* /*_AParam*/) {}
void TzrwBaseDll::DoParamExit(TObject* /*Sender*/, TzpqParamItem* /*_AParam*/) {}
void TzrwBaseDll::DoZebradoBeforeSection(TObject* /*Sender*/, int /*Section*/) {}
void TzrwBaseDll::DepoisConfigurar(TWinControl* /*control*/) {}
void TzrwBaseDll::AntesConfigurar(TWinControl* /*control*/) {}

}  // namespace zfis
