// libFuzzer target for the filter language, as a differential: a text either is refused
// with the platform's Exception by both dataset kinds, or both show exactly the rows that
// a direct evaluation of the compiled tree over the same rows passes. Built and run by
// scripts/fuzz.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/filter_eval.h"
#include "host/data/memdataset.h"
#include "host/data/sqlitetable.h"

namespace {

using zfis::TFieldDef;
using zfis::TFieldType;
using zfis::Variant;

// A field's position here is the index used by Linha, by the rows of Linhas and by Fields(0), so
// ID must stay first.
const std::vector<TFieldDef> kCampos = {
    {"ID", TFieldType::ftInteger}, {"I", TFieldType::ftInteger}, {"F", TFieldType::ftFloat},
    {"S", TFieldType::ftString},   {"D", TFieldType::ftDate},    {"B", TFieldType::ftBoolean}};

// Ids are unique, so a set of ids names the visible rows exactly. The values sit at edges: nulls,
// empty and accented text, both ends of the 32-bit integers, a date with half a day, and 0.1 +
// 0.2, which is not equal to 0.3.
std::vector<std::vector<Variant>> Linhas() {
  const Variant n;
  return {
      {1, 0, 0.0, std::string(""), Variant::Date(45000), false},
      {2, -1, -1.5, std::string("a"), Variant::Date(45001), true},
      {3, 7, 7.0, std::string("A"), n, n},
      {4, n, 1e-9, std::string("O'Brien"), Variant::Date(45000.5), true},
      {5, 2147483647, 1e12, std::string("ção"), Variant::Date(1), false},
      {6, -2147483647 - 1, n, n, Variant::Date(73050), n},
      {7, 5102, 5102.0, std::string("5102"), Variant::Date(45292), false},
      {8, 42, 0.1 + 0.2, std::string(" x "), Variant::Date(45000), true},
  };
}

// A row of the direct evaluation.
struct Linha {
  // Not owned: the row must outlive this view.
  const std::vector<Variant>* v;
  bool IsNull(int f) const { return (*v)[f].IsNull(); }
  std::int64_t Int(int f) const { return (*v)[f].AsInt64(); }
  double Float(int f) const {
    const Variant& x = (*v)[f];
    return x.IsDate() ? x.AsDateTime() : x.AsFloat();
  }
  // std::get throws std::bad_variant_access for a null or any value that is not text, so IsNull
  // has to be asked first.
  std::string_view Str(int f) const { return std::get<std::string>((*v)[f].storage()); }
  bool Bool(int f) const { return (*v)[f].AsBoolean(); }
};

struct Conjuntos {
  zfis::TzClientDataSetMem memoria;
  zfis::TzFDTableSQLite sqlite;
  std::vector<std::vector<Variant>> linhas = Linhas();
  std::string arquivo;

  Conjuntos() {
    memoria.CreateDataSet(kCampos);
    for (const auto& l : linhas) memoria.AppendRecord(l);
    // The pid keeps fuzz processes running side by side off each other's file; the unlink clears
    // one left behind under the same pid.
    arquivo = "/tmp/zfis-filter-fuzz-" + std::to_string(::getpid()) + ".db";
    ::unlink(arquivo.c_str());
    sqlite.TableName = "t";
    sqlite.Connection().Params["Database"] = arquivo;
    sqlite.Connection().Params["OpenMode"] = "CreateUTF8";
    sqlite.CreateTable(kCampos);
    sqlite.AppendRecords(linhas);
  }
  ~Conjuntos() { ::unlink(arquivo.c_str()); }
};

// The ids the dataset shows under the filter; false when it refused the text.
bool Visiveis(zfis::TDataSet& ds, const std::string& filtro, std::set<int>& ids) {
  try {
    // The datasets live across inputs, so the previous filter is switched off before the new text
    // is set. A refusal may come midway and leave `ids` partly filled; it counts only when this
    // returns true.
    ds.SetFiltered(false);
    ds.SetFilter(filtro);
    ds.SetFiltered(true);
    for (ds.First(); !ds.Eof(); ds.Next()) ids.insert(ds.Fields(0).AsInteger());
    return true;
  } catch (const zfis::Exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and reused, which spares creating the table each time.
  static Conjuntos c;
  const std::string filtro(reinterpret_cast<const char*>(data), size);
  if (filtro.find('\0') != std::string::npos) return 0;

  std::set<int> esperados;
  bool valido = true;
  try {
    auto arvore = zfis::ParseFilter(filtro);
    if (arvore) {
      const auto compilado = zfis::filter_detail::CompileFilter(*arvore, kCampos);
      for (const auto& l : c.linhas) {
        Linha linha{&l};
        bool passa = true;
        // Every conjunct must be True; a comparison with null is not, and hides the row. For `I >
        // 5` the expected ids are 3, 5, 7 and 8: row 4 has a null I.
        for (int t : compilado.conjuncts)
          passa = passa &&
                  zfis::filter_detail::Eval(compilado, t, linha) == zfis::filter_detail::Tri::True;
        if (passa) esperados.insert(static_cast<int>(l[0].AsInt64()));
      }
    } else {
      // No tree means no condition, so every row is expected.
      for (const auto& l : c.linhas) esperados.insert(static_cast<int>(l[0].AsInt64()));
    }
  } catch (const zfis::Exception&) {
    valido = false;
  }
  std::set<int> memoria, sqlite;
  const bool okMemoria = Visiveis(c.memoria, filtro, memoria);
  const bool okSqlite = Visiveis(c.sqlite, filtro, sqlite);
  // Agreement on refusal is checked first, because after a refusal the sets may be incomplete and
  // are not compared.
  if (okMemoria != valido || okSqlite != valido) __builtin_trap();
  if (valido && (memoria != esperados || sqlite != esperados)) __builtin_trap();
  return 0;
}
