#pragma once
// The host's data functions and its data-module base (the provider derives from it).

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "host/data/dataset.h"
#include "host/data/memdataset.h"
#include "host/data/params.h"
#include "host/data/sqlitetable.h"

namespace zfis {

// A data module with a parameter set, named dataset components and a run (Processar).
class ZFIS_EXPORT TzDMPowerParam {
 public:
  virtual ~TzDMPowerParam();
  TzpqPowerParam& Parametros() { return params_; }

  virtual void Processar() = 0;

  // Components by name (case-insensitive); nullptr when absent.
  TDataSet* FindComponent(const std::string& name) const;
  // Adds (or replaces) a component; the module owns it. Returns it.
  TDataSet* AddComponent(std::unique_ptr<TDataSet> ds);

  // True when the tax-row and document datasets are SQLite tables.
  virtual bool UsaSQLite() const { return false; }
  // The tax-row and document datasets (components "cdsImposto" and "cdsDocFiscal" unless a
  // provider says otherwise).
  virtual TDataSet* DataSetImposto() const { return FindComponent("cdsImposto"); }
  virtual TDataSet* DataSetDocFiscal() const { return FindComponent("cdsDocFiscal"); }

  // Orders a dataset of either kind by the ";"-separated list.
  void AtualizarIndice(TDataSet& ds, const std::string& list);

 private:
  TzpqPowerParam params_;
  std::vector<std::unique_ptr<TDataSet>> components_;
};

// The data-module factory. Classes register under a name; CriarDMNovo makes a new one.
using DMFactory = std::function<std::unique_ptr<TzDMPowerParam>()>;
ZFIS_EXPORT void RegistrarDM(const std::string& className, DMFactory factory);
ZFIS_EXPORT void RemoverRegistroDM(const std::string& className);
// The host's parameter set whose items CriarDMNovo copies into every new module under the
// same names before returning it (the front end points it at the report's parameters, so
// the provider also sees the breaks and the print mode). nullptr: nothing is bound.
ZFIS_EXPORT void VincularParametrosHost(const TzpqPowerParam* params);
// Raises Exception when no class of that name is registered. `action` is unused.
ZFIS_EXPORT std::unique_ptr<TzDMPowerParam> CriarDMNovo(const std::string& className,
                                                        void* action = nullptr);

// A process-wide observer of the providers' runs: every provider calls NotificarProcessar
// at the end of a successful Processar, with its datasets filled and untouched by the
// report (the front end captures them there). An empty function removes the observer.
using ObservadorProcessar = std::function<void(TzDMPowerParam&)>;
ZFIS_EXPORT void DefinirObservadorProcessar(ObservadorProcessar observador);
ZFIS_EXPORT void NotificarProcessar(TzDMPowerParam& dm);

// Checked views: raise Exception when the dataset is not of that kind (or null).
ZFIS_EXPORT TzClientDataSetMem& CDSM(TDataSet* ds);
ZFIS_EXPORT TzFDTableSQLite& FDTSQLite(TDataSet* ds);

ZFIS_EXPORT std::unique_ptr<TzClientDataSetMem> CloneCDS(TzClientDataSetMem& ds);

// Releases the dataset held in the variable and sets it to null. An SQLite table made as
// a temporary copy (its file path holds "temp_") has its file removed too.
ZFIS_EXPORT void DestruirSQL(std::unique_ptr<TDataSet>& ds);

// The target holds a complete copy of the source, or is left as it was: copies to a
// temporary name and renames. Replaces a target left from before. `failIfExists` is
// accepted for the platform's signature and ignored. Raises on failure.
ZFIS_EXPORT void CopyFile(const std::string& source, const std::string& target, bool failIfExists);

// A value written as a filter literal: text in single quotes (quotes doubled), numbers
// unquoted with "." as decimal point, null as "null".
ZFIS_EXPORT std::string ValorParaFiltro(const Variant& value, TFieldType type);
// A filter term for the field's current value: "NAME = literal", or "NAME is null".
ZFIS_EXPORT std::string ValorParaFiltro(TField& field, const std::string& op, bool withName);

// The CFOP code as "d.ddd" (other lengths are returned as given).
ZFIS_EXPORT std::string FormatarCFOP(const std::string& code);
ZFIS_EXPORT std::string FormatarCFOP(int code);

}  // namespace zfis
