#pragma once
// The replay provider: serves the datasets of a datasets file (host/data/dataset_json.h)
// in place of the tax book, so that a report captured on one machine prints again on
// another. It has the real provider's parameters and datasets, and:
//   - reads only "pCodigoEmpresa", which picks the company's datasets; every other
//     parameter it is sent is accepted and ignored (the file already holds the result of
//     the original run's selection);
//   - delivers, at each Processar, the company's six datasets afresh from the file: no
//     filter, range, index list or edit of an earlier listing survives it. A dataset that
//     the file lacks is empty; a dataset has at least the real provider's fields (those the
//     file lacks are null), then the file's others;
//   - keeps the tax rows and documents in memory datasets or SQLite tables, as the storage
//     setting says (automatic: SQLite above the settings' row limit); the SQLite tables
//     live in files whose names hold "temp", in a folder removed with the provider.

#include <memory>
#include <string>
#include <vector>

#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/provider/settings.h"

namespace zfis {

// The companies of a datasets file, checked and completed for a replay (opaque).
struct DadosReproducao;

// Checks and completes the companies of a datasets file read from `origem` (named in
// messages). Raises Exception naming the file, the company, the dataset and the field for
// a company given twice or a field whose type is not the provider's (the numeric types
// integer, smallint and float stand for each other).
ZFIS_EXPORT std::shared_ptr<const DadosReproducao> PrepararReproducao(
    const std::vector<CompanyDataSets>& empresas, const std::string& origem);

class ZFIS_EXPORT TzFisDPReproducao : public TzDMPowerParam {
 public:
  TzFisDPReproducao(std::shared_ptr<const DadosReproducao> dados,
                    ArmazenamentoProvedor armazenamento);
  ~TzFisDPReproducao() override;

  // Raises Exception naming the file when the company is not in it (the datasets are
  // then left empty).
  void Processar() override;
  bool UsaSQLite() const override;

  // Where the SQLite files of this provider live (empty until one is made).
  std::string PastaTemporaria() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Registers the replay provider under the real provider's class name for its lifetime;
// puts the real provider back when destroyed.
class ZFIS_EXPORT RegistroReproducao {
 public:
  RegistroReproducao(std::shared_ptr<const DadosReproducao> dados,
                     ArmazenamentoProvedor armazenamento);
  ~RegistroReproducao();
  RegistroReproducao(const RegistroReproducao&) = delete;
  RegistroReproducao& operator=(const RegistroReproducao&) = delete;
};

}  // namespace zfis
