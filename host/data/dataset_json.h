#pragma once
// The datasets file: the provider's datasets of one or more companies, as JSON.
//   {"companies": [{"CODIGOEMPRESA": 1, "datasets": {
//       "cdsTotal": {"fields": [["ORIGEM", "string"], ["VALORCONTABIL", "float"]],
//                    "rows": [["A", 1000.0], ...]}, ...}}]}
// The company may carry its name as "NOMEEMPRESA" (a string) for the page heading, and
// the period its datasets were selected for as "DATAINICIAL"/"DATAFINAL" ("YYYY-MM-DD").
// Field types: "string", "integer", "smallint", "float", "date" ("YYYY-MM-DD"), "boolean";
// any value may be null. A dataset that is absent is empty. Test fixtures, captures and
// replays all use this one reader and writer.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/data/dataset.h"
#include "host/data/memdataset.h"

namespace zfis {

struct DataSetContent {
  std::vector<TFieldDef> fields;
  std::vector<std::vector<Variant>> rows;
};

struct ZFIS_EXPORT CompanyDataSets {
  int CodigoEmpresa = 0;
  std::string NomeEmpresa;  // optional "NOMEEMPRESA" beside the code; empty when absent
  // Optional "DATAINICIAL"/"DATAFINAL" ("YYYY-MM-DD"): the period the provider was asked
  // for; 0 when absent.
  TDateTime DataInicial = 0, DataFinal = 0;
  std::map<std::string, DataSetContent> datasets;  // by dataset name, as written
  // The dataset of that name (case-insensitive), or nullptr.
  const DataSetContent* Find(const std::string& name) const;
};

// Reads a datasets file. Raises Exception naming the file, the dataset and the row on
// bad input (not this format, a row of the wrong length, a value of the wrong type).
ZFIS_EXPORT std::vector<CompanyDataSets> ReadDataSetsFile(const std::string& path);
ZFIS_EXPORT std::vector<CompanyDataSets> ReadDataSetsText(const std::string& json,
                                                          const std::string& origem);
// The text of a datasets file.
ZFIS_EXPORT std::string DataSetsFileText(const std::vector<CompanyDataSets>& companies);
// Writes a datasets file completely or not at all (host/rtl/arquivo_saida.h).
ZFIS_EXPORT void WriteDataSetsFile(const std::string& path,
                                   const std::vector<CompanyDataSets>& companies);

// The fields and every stored row of a dataset (range and filter ignored; cursor restored).
ZFIS_EXPORT DataSetContent ContentOfDataSet(TDataSet& ds);
// The same rows one at a time, none kept (`row` is reused between calls): what reads a
// few fields of a dataset of a million rows need not copy it whole first.
ZFIS_EXPORT void ForEachRowOfDataSet(
    TDataSet& ds, const std::function<void(const std::vector<TFieldDef>& fields,
                                           const std::vector<Variant>& row)>& row);
// Defines the fields of `ds` and appends the rows.
ZFIS_EXPORT void LoadDataSet(TzClientDataSetMem& ds, const DataSetContent& content);

}  // namespace zfis
