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

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/provider/settings.h"

namespace zfis {

// The content of a provider's six datasets, by component name.
using ConteudoProvedor = std::map<std::string, DataSetContent>;

// A dataset of a datasets file over the fields a provider promises: those fields (the
// file's spelling and type where it has them), then the file's other fields; the rows mapped
// onto them, absent values null. A null `dado` stands for an absent dataset. `conferir`, when
// given, sees each promised field beside the file's field of that name before it is taken,
// and raises to refuse it.
ZFIS_EXPORT DataSetContent CompletarDataSet(
    const std::vector<TFieldDef>& campos, const DataSetContent* dado,
    const std::function<void(const TFieldDef& prometido, const TFieldDef& dado)>& conferir = {});

// A provider that serves its six datasets from content held in memory. The totals, the
// establishments, the states and the operations are memory datasets filled anew in place;
// the tax rows and the documents are new components at each serving, memory datasets or
// SQLite tables in files of the caller's choice. No filter, range, index list or edit of an
// earlier listing survives a serving.
class ZFIS_EXPORT TzFisDPConteudo : public TzDMPowerParam {
 public:
  // The kind of the tax rows and documents of the last serving (memory before the first).
  bool UsaSQLite() const override;

  // The SQLite files of the tax rows and documents; each serving replaces them.
  struct ArquivosSQLite {
    std::string imposto, docFiscal;
    std::string tabelaImposto = "imposto", tabelaDocFiscal = "docfiscal";
  };

 protected:
  // The six datasets in memory, empty, with the fields of `vazio` (a dataset absent there
  // has none).
  explicit TzFisDPConteudo(ConteudoProvedor vazio);

  // Fills the six datasets from `conteudo` (a dataset absent there is served empty); the
  // tax rows and documents go to SQLite tables when `sqlite` is given, else to memory.
  void Servir(const ConteudoProvedor& conteudo, const ArquivosSQLite* sqlite);
  // Puts empty memory datasets in place of the SQLite tables, closing their files so that
  // they can be removed.
  void FecharSQLite();

 private:
  const DataSetContent& Vazio(const std::string& nome) const;

  ConteudoProvedor vazio_;
  bool usaSQLite_ = false;
};

// The companies of a datasets file, checked and completed for a replay (opaque).
struct DadosReproducao;

// Checks and completes the companies of a datasets file read from `origem` (named in
// messages). Raises Exception naming the file, the company, the dataset and the field for
// a company given twice or a field whose type is not the provider's (the numeric types
// integer, smallint and float stand for each other).
ZFIS_EXPORT std::shared_ptr<const DadosReproducao> PrepararReproducao(
    const std::vector<CompanyDataSets>& empresas, const std::string& origem);
// The same, taking the companies: their datasets go as they are completed (the rows are
// held about once instead of twice); what stays of `empresas` is their codes, names and
// periods.
ZFIS_EXPORT std::shared_ptr<const DadosReproducao> PrepararReproducao(
    std::vector<CompanyDataSets>&& empresas, const std::string& origem);

class ZFIS_EXPORT TzFisDPReproducao : public TzFisDPConteudo {
 public:
  TzFisDPReproducao(std::shared_ptr<const DadosReproducao> dados,
                    ArmazenamentoProvedor armazenamento);
  ~TzFisDPReproducao() override;

  // Raises Exception naming the file when the company is not in it (the datasets are
  // then left empty).
  void Processar() override;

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
