#pragma once
// The plug-in base class TzrwBaseDll and its class reference (the platform's metaclass).

#include <memory>
#include <string>

#include "host/data/dataset.h"
#include "host/data/params.h"
#include "host/framework/report.h"

namespace zfis {

class TzDMReport;  // unused by this report; kept for the slot's signature
class TWinControl;

class TzrwBaseDll;

// A class reference: its name and its virtual constructor (slot 4).
struct TzrwBaseDllClass {
  const char* ClassName;
  std::unique_ptr<TzrwBaseDll> (*Create)(TzrwReport* report);
};
using TzrwBaseDllClassRef = const TzrwBaseDllClass*;

class ZFIS_EXPORT TzrwBaseDll : public TObject {
 public:
  explicit TzrwBaseDll(TzrwReport* report);
  ~TzrwBaseDll() override;

  // Virtual operations in slot order (the constructor, slot 4, is the class reference's Create).
  virtual std::string Versao();
  virtual void CriarListaSectionsParaZebrar();
  virtual void CriarListaSectionsTrocaCor();
  virtual void RepInterno(TzDMReport* dm);
  virtual void ImprimirInterno();
  virtual void DoParamChange(TObject* Sender, TzpqParamItem* _AParam);
  virtual void DoParamEnter(TObject* Sender, TzpqParamItem* _AParam);
  virtual void DoParamExit(TObject* Sender, TzpqParamItem* _AParam);
  virtual void DoZebradoBeforeSection(TObject* Sender, int Section);
  virtual void DepoisConfigurar(TWinControl* control);
  virtual void AntesConfigurar(TWinControl* control);

 protected:
  TzrwReport* Relatorio;
  TDataSet* DataSetEmpresas;

  std::string RepParam(const std::string& name) { return Relatorio->RepParam(name); }
  void RepParam(const std::string& name, const std::string& value) {
    Relatorio->RepParam(name, value);
  }
  void RepEndOfPage(bool flag) { Relatorio->RepEndOfPage(flag); }
};

}  // namespace zfis
