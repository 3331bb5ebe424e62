// The SQLite table against the bare SQLite C API on the same 1,000,000-row file: key
// search (the report searches once per row) and a walk in index order reading fields.
// The bare side gets an SQL index on the key columns, the best it can do.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/data/sqlitetable.h"

namespace {

using namespace zfis;

constexpr int kRows = 1'000'000;
constexpr int kKeys = 250'000;  // distinct launch keys, four rows each

const std::vector<TFieldDef> kDefs = {
    {"CHAVELCTOFIS", TFieldType::ftFloat},     {"CODIGOCFOP", TFieldType::ftInteger},
    {"TIPOIMPOSTO", TFieldType::ftInteger},    {"ORIGEM", TFieldType::ftString},
    {"VALORCONTABIL", TFieldType::ftFloat},    {"VALORIMPOSTO", TFieldType::ftFloat},
    {"SIGLAESTADOSUBST", TFieldType::ftString}};

struct Book {
  std::string path;
  std::string copy;
  Book() {
    const auto dir = std::filesystem::temp_directory_path();
    path = (dir / ("zfis_bench_temp_" + std::to_string(::getpid()) + ".db")).string();
    copy = path + ".copy";
    TzFDTableSQLite t;
    t.Connection().Params["Database"] = path;
    t.Connection().Params["OpenMode"] = "CreateUTF8";
    t.TableName = "Imposto";
    t.CreateTable(kDefs);
    std::mt19937 rng(7);
    std::vector<std::vector<Variant>> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      const int key = static_cast<int>(rng() % kKeys);
      rows.push_back({static_cast<double>(key), 5102 + (i % 4), i % 3 == 0 ? 13 : 1,
                      i % 2 ? "A" : "B", 100.0 + i % 997, 18.0 + i % 13, "SP"});
    }
    t.AppendRecords(rows);
    // The bare side's SQL index lives in a copy, so the table under test reads a file
    // without it, as the provider writes them.
    t.Close();
    t.Connection().Close();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    sqlite3* db = nullptr;
    sqlite3_open(copy.c_str(), &db);
    sqlite3_exec(db, "CREATE INDEX ix ON Imposto(CHAVELCTOFIS, CODIGOCFOP)", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
  }
  ~Book() {
    std::filesystem::remove(path);
    std::filesystem::remove(copy);
  }
};

Book& TheBook() {
  static Book book;
  return book;
}

// The bare side gets the same connection settings as the table's connection.
sqlite3* OpenBare(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536",
               nullptr, nullptr, nullptr);
  return db;
}

std::unique_ptr<TzFDTableSQLite> OpenTable(const std::string& index) {
  auto t = std::make_unique<TzFDTableSQLite>();
  t->Connection().Params["Database"] = TheBook().path;
  t->TableName = "Imposto";
  t->Open();
  t->SetIndexFieldNames(index);
  t->First();
  return t;
}

void BM_Table_FindKey(benchmark::State& state) {
  auto t = OpenTable("CHAVELCTOFIS;CODIGOCFOP");
  TField& v = t->FieldByName("VALORIMPOSTO");
  std::mt19937 rng(11);
  double sum = 0;
  for (auto _ : state) {
    const int key = static_cast<int>(rng() % kKeys);
    if (t->FindKey({static_cast<double>(key), 5102 + static_cast<int>(rng() % 4)}))
      sum += v.AsFloat();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_Table_FindKey);

void BM_Bare_FindKey(benchmark::State& state) {
  sqlite3* db = OpenBare(TheBook().copy);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT VALORIMPOSTO FROM Imposto WHERE CHAVELCTOFIS = ?1 AND CODIGOCFOP = ?2 "
                     "ORDER BY CHAVELCTOFIS, CODIGOCFOP, rowid LIMIT 1",
                     -1, &s, nullptr);
  std::mt19937 rng(11);
  double sum = 0;
  for (auto _ : state) {
    const int key = static_cast<int>(rng() % kKeys);
    sqlite3_bind_double(s, 1, key);
    sqlite3_bind_int(s, 2, 5102 + static_cast<int>(rng() % 4));
    if (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, 0);
    sqlite3_reset(s);
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_Bare_FindKey);

// Whole walk in index order, three fields per row.
void BM_Table_Walk(benchmark::State& state) {
  auto t = OpenTable("CHAVELCTOFIS;CODIGOCFOP");
  TField& k = t->FieldByName("CHAVELCTOFIS");
  TField& c = t->FieldByName("CODIGOCFOP");
  TField& v = t->FieldByName("VALORIMPOSTO");
  for (auto _ : state) {
    double sum = 0;
    for (t->First(); !t->Eof(); t->Next()) sum += k.AsFloat() + c.AsInteger() + v.AsFloat();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Table_Walk)->Unit(benchmark::kMillisecond);

void BM_Bare_Walk(benchmark::State& state) {
  sqlite3* db = OpenBare(TheBook().copy);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT CHAVELCTOFIS, CODIGOCFOP, VALORIMPOSTO FROM Imposto "
                     "ORDER BY CHAVELCTOFIS, CODIGOCFOP, rowid",
                     -1, &s, nullptr);
  for (auto _ : state) {
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW)
      sum += sqlite3_column_double(s, 0) + sqlite3_column_int(s, 1) + sqlite3_column_double(s, 2);
    sqlite3_reset(s);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  sqlite3_finalize(s);
  sqlite3_close(db);
}
BENCHMARK(BM_Bare_Walk)->Unit(benchmark::kMillisecond);

// A change of order or filter reads the view anew: the price of each such change.
void BM_Table_Reorder(benchmark::State& state) {
  auto t = OpenTable("CHAVELCTOFIS;CODIGOCFOP");
  const char* lists[] = {"ORIGEM;TIPOIMPOSTO;CODIGOCFOP;CHAVELCTOFIS", "CHAVELCTOFIS;CODIGOCFOP"};
  int i = 0;
  for (auto _ : state) {
    t->SetIndexFieldNames(lists[i++ % 2]);
    t->First();
  }
}
BENCHMARK(BM_Table_Reorder)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_Table_Filter(benchmark::State& state) {
  auto t = OpenTable("ORIGEM;TIPOIMPOSTO;CODIGOCFOP;CHAVELCTOFIS");
  const char* filters[] = {"ORIGEM = 'A'", "ORIGEM = 'B' and TIPOIMPOSTO = 13"};
  t->SetFiltered(true);
  int i = 0;
  for (auto _ : state) {
    t->SetFilter(filters[i++ % 2]);
    t->First();
  }
}
BENCHMARK(BM_Table_Filter)->Unit(benchmark::kMillisecond);

// Delete through the table (written to the file) vs a bare DELETE by rowid; both on a
// fresh copy so the 1,000,000 rows stay for the other benchmarks.
void BM_Table_Delete(benchmark::State& state) {
  const std::string path = TheBook().path + ".del";
  std::filesystem::copy_file(TheBook().path, path,
                             std::filesystem::copy_options::overwrite_existing);
  {
    TzFDTableSQLite t;
    t.Connection().Params["Database"] = path;
    t.TableName = "Imposto";
    t.Open();
    t.SetIndexFieldNames("CHAVELCTOFIS;CODIGOCFOP");
    t.First();
    for (auto _ : state) {
      if (t.Eof()) t.First();
      t.Delete();
    }
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Table_Delete)->Iterations(20000);

void BM_Bare_Delete(benchmark::State& state) {
  const std::string path = TheBook().path + ".del";
  std::filesystem::copy_file(TheBook().path, path,
                             std::filesystem::copy_options::overwrite_existing);
  sqlite3* db = OpenBare(path);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "DELETE FROM Imposto WHERE rowid = ?1", -1, &s, nullptr);
  sqlite3_int64 rowid = 1;
  for (auto _ : state) {
    sqlite3_bind_int64(s, 1, rowid++);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  std::filesystem::remove(path);
}
BENCHMARK(BM_Bare_Delete)->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
