// libFuzzer target for the datasets-file reader: any input is read or refused with the
// platform's Exception; what is read loads into a memory dataset and back unchanged, and
// writes and reads back to the same values. Built and run by scripts/fuzz.

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/data/dataset_json.h"
#include "host/data/memdataset.h"

namespace {

using zfis::CompanyDataSets;
using zfis::DataSetContent;

bool Iguais(const DataSetContent& a, const DataSetContent& b) {
  if (a.fields.size() != b.fields.size() || a.rows != b.rows) return false;
  for (std::size_t i = 0; i < a.fields.size(); ++i)
    if (a.fields[i].Name != b.fields[i].Name || a.fields[i].DataType != b.fields[i].DataType)
      return false;
  return true;
}

bool Iguais(const std::vector<CompanyDataSets>& a, const std::vector<CompanyDataSets>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const CompanyDataSets &x = a[i], &y = b[i];
    if (x.CodigoEmpresa != y.CodigoEmpresa || x.NomeEmpresa != y.NomeEmpresa ||
        x.DataInicial != y.DataInicial || x.DataFinal != y.DataFinal ||
        x.datasets.size() != y.datasets.size())
      return false;
    for (const auto& [nome, conteudo] : x.datasets) {
      auto it = y.datasets.find(nome);
      if (it == y.datasets.end() || !Iguais(conteudo, it->second)) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<CompanyDataSets> lidas;
  try {
    lidas = zfis::ReadDataSetsText(input, "fuzz.json");
  } catch (const zfis::Exception&) {
    return 0;
  }
  for (const CompanyDataSets& c : lidas) {
    for (const auto& [nome, conteudo] : c.datasets) {
      zfis::TzClientDataSetMem ds;
      zfis::LoadDataSet(ds, conteudo);
      if (!Iguais(zfis::ContentOfDataSet(ds), conteudo)) __builtin_trap();
    }
  }
  const std::string texto = zfis::DataSetsFileText(lidas);
  std::vector<CompanyDataSets> relidas;
  try {
    relidas = zfis::ReadDataSetsText(texto, "fuzz-gravado.json");
  } catch (const zfis::Exception&) {
    __builtin_trap();  // what was read must be readable once written
  }
  if (!Iguais(lidas, relidas)) __builtin_trap();
  return 0;
}
