// Datasets on 1,000,000 tax rows: index build, key search, walks under filters that do and
// do not cover a prefix of the index, key search under a filter, the memory kind's
// footprint, and the SQLite table against the bare SQLite C API. Each has its plain
// baseline in the same run.
//
//   cmake --build build --target data_bench && build/bench/data_bench
//   (ZFIS_BENCH_ROWS=N for another table size)

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "host/data/hostdata.h"
#include "host/data/memdataset.h"
#include "host/data/sqlitetable.h"

namespace {

using zfis::TDataSet;
using zfis::TFieldDef;
using zfis::TFieldType;
using zfis::TzClientDataSetMem;
using zfis::TzFDTableSQLite;
using zfis::Variant;

size_t Rows() {
  static const size_t n = [] {
    const char* env = std::getenv("ZFIS_BENCH_ROWS");
    return env ? static_cast<size_t>(std::strtoull(env, nullptr, 10)) : size_t{1000000};
  }();
  return n;
}

const char* const kIndex = "ORIGEM;TIPOIMPOSTO;CODIGOCFOP;CHAVELCTOFIS;ALIQIMPOSTO";
const char* const kPrefixFilter = "ORIGEM = 'A' and TIPOIMPOSTO = 13";
const char* const kScanFilter = "CODIGOCFOP = 5102 and ALIQIMPOSTO = 18";

const std::vector<TFieldDef>& Defs() {
  static const std::vector<TFieldDef> defs = {
      {"CHAVELCTOFIS", TFieldType::ftFloat},      {"ORIGEM", TFieldType::ftString},
      {"TIPOIMPOSTO", TFieldType::ftInteger},     {"CODIGOCFOP", TFieldType::ftInteger},
      {"ALIQIMPOSTO", TFieldType::ftFloat},       {"CODIGOOPERACAOFIS", TFieldType::ftInteger},
      {"CODIGOESTAB", TFieldType::ftInteger},     {"SIGLAESTADOORIGEM", TFieldType::ftString},
      {"SiglaEstadoSubst", TFieldType::ftString}, {"DATALCTOFIS", TFieldType::ftDate},
      {"NUMERONF", TFieldType::ftInteger},        {"TIPOREGISTRO", TFieldType::ftInteger},
      {"VALORCONTABIL", TFieldType::ftFloat},     {"BASEIMPOSTO", TFieldType::ftFloat},
      {"VALORIMPOSTO", TFieldType::ftFloat},      {"ISENTASIMPOSTO", TFieldType::ftFloat},
      {"OUTRASIMPOSTO", TFieldType::ftFloat},     {"VALORFCPST", TFieldType::ftFloat},
      {"VALORSTDEDUZIDO", TFieldType::ftFloat},   {"ValorExValorAdicional", TFieldType::ftFloat},
  };
  return defs;
}

// The tax rows, generated row by row (deterministic), and the raw bytes of their values:
// 8 per Double and date, 4 per integer, the length of each text.
class RowGen {
 public:
  std::vector<Variant> Next() {
    static const int kCfops[] = {1102, 1403, 2102, 5102, 5405, 6102, 6108, 6403, 5949, 1949};
    static const int kTipos[] = {1, 1, 1, 13, 2, 10};
    static const double kAliqs[] = {0, 7, 12, 18, 25};
    static const char* const kUfs[] = {"SP", "RJ", "MG", "PR", "SC", "RS", "BA", "GO", "EX"};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng_() % n); };
    auto money = [&] { return static_cast<double>(rng_() % 10000000) / 100.0; };
    const double chave = static_cast<double>(1 + row_ / 3);
    std::vector<Variant> r = {
        chave,
        pick(2) ? "A" : "B",
        kTipos[pick(6)],
        kCfops[pick(10)],
        kAliqs[pick(5)],
        11400 + static_cast<int>(pick(20)),
        1 + static_cast<int>(pick(8)),
        kUfs[pick(9)],
        kUfs[pick(9)],
        Variant::Date(45000.0 + static_cast<double>(pick(365))),
        static_cast<int>(row_ / 3),
        0,
        money(),
        money(),
        money(),
        money(),
        money(),
        money(),
        money(),
        money(),
    };
    ++row_;
    for (const Variant& v : r) {
      if (v.IsString()) {
        raw_ += v.AsString().size();
      } else if (v.IsInteger()) {
        raw_ += 4;
      } else {
        raw_ += 8;
      }
    }
    return r;
  }
  size_t RawBytes() const { return raw_; }

 private:
  std::mt19937_64 rng_{20260101};
  size_t row_ = 0;
  size_t raw_ = 0;
};

// The index key of a row, as a plain program would hold it.
using Key = std::tuple<std::string, int, int, double, double>;
Key KeyOf(const std::vector<Variant>& r) {
  return {r[1].AsString(), static_cast<int>(r[2].AsInt64()), static_cast<int>(r[3].AsInt64()),
          r[0].AsFloat(), r[4].AsFloat()};
}

struct Data {
  TzClientDataSetMem mem;                    // natural order
  std::vector<Key> keys;                     // insertion order
  std::vector<std::vector<Variant>> probes;  // full keys of existing rows, random order
  std::vector<double> chaves;                // launch keys to look up
};

Data& TheData() {
  static std::unique_ptr<Data> d = [] {
    auto data = std::make_unique<Data>();
    data->mem.CreateDataSet(Defs());
    RowGen gen;
    data->keys.reserve(Rows());
    for (size_t i = 0; i < Rows(); ++i) {
      const auto r = gen.Next();
      data->keys.push_back(KeyOf(r));
      data->mem.AppendRecord(r);
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 4096; ++i) {
      const Key& k = data->keys[rng() % data->keys.size()];
      data->probes.push_back(
          {std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k)});
      data->chaves.push_back(std::get<3>(k));
    }
    return data;
  }();
  return *d;
}

// ---- memory footprint ----

long RssKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Loads the rows in a child process, so that its high-water mark is the dataset's own.
void BM_MemFootprint(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const long before = RssKb();
      RowGen gen;
      {
        TzClientDataSetMem ds;
        ds.CreateDataSet(Defs());
        for (size_t i = 0; i < Rows(); ++i) ds.AppendRecord(gen.Next());
        ds.SetIndexFieldNames(kIndex);
        struct rusage ru {};
        getrusage(RUSAGE_SELF, &ru);
        const double out[2] = {static_cast<double>(ru.ru_maxrss - before) * 1024.0,
                               static_cast<double>(gen.RawBytes())};
        if (write(fds[1], out, sizeof out) != static_cast<ssize_t>(sizeof out)) _exit(1);
      }
      _exit(0);
    }
    double in[2] = {0, 0};
    close(fds[1]);
    const bool ok = read(fds[0], in, sizeof in) == static_cast<ssize_t>(sizeof in);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!ok) {
      state.SkipWithError("child failed");
      return;
    }
    state.counters["peak_MB"] = in[0] / 1e6;
    state.counters["raw_MB"] = in[1] / 1e6;
    state.counters["peak_per_raw"] = in[0] / in[1];
  }
}
BENCHMARK(BM_MemFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- index build ----

void BM_MemBuildIndex(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = d.mem.Clone();  // natural order, no index cached
    state.ResumeTiming();
    copy->SetIndexFieldNames(kIndex);
    benchmark::DoNotOptimize(copy->RecordCount());
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MemBuildIndex)->Unit(benchmark::kMillisecond);

void BM_BaselineStableSort(benchmark::State& state) {
  Data& d = TheData();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Key> v = d.keys;
    state.ResumeTiming();
    std::stable_sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  }
}
BENCHMARK(BM_BaselineStableSort)->Unit(benchmark::kMillisecond);

// ---- key search ----

TzClientDataSetMem& Indexed() {
  static std::unique_ptr<TzClientDataSetMem> ds = [] {
    auto c = TheData().mem.Clone();
    c->SetIndexFieldNames(kIndex);
    return c;
  }();
  return *ds;
}

void BM_MemFindKey(benchmark::State& state) {
  Data& d = TheData();
  TzClientDataSetMem& ds = Indexed();
  ds.SetFiltered(false);
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += ds.FindKey(d.probes[i++ & 4095]) ? 1 : 0;
  }
  if (found != i) state.SkipWithError("key not found");
}
BENCHMARK(BM_MemFindKey);

void BM_BaselineLowerBound(benchmark::State& state) {
  Data& d = TheData();
  static const std::vector<Key> sorted = [&] {
    std::vector<Key> v = d.keys;
    std::stable_sort(v.begin(), v.end());
    return v;
  }();
  std::vector<Key> probes;
  for (const auto& p : d.probes) probes.push_back(KeyOf({p[3], p[0], p[1], p[2], p[4]}));
  size_t i = 0, found = 0;
  for (auto _ : state) {
    const Key& k = probes[i++ & 4095];
    auto it = std::lower_bound(sorted.begin(), sorted.end(), k);
    found += (it != sorted.end() && *it == k) ? 1 : 0;
  }
  if (found != i) state.SkipWithError("key not found");
}
BENCHMARK(BM_BaselineLowerBound);

// Key search on the launch key while a filter on other fields hides most rows: the search
// must cost about what it costs unfiltered, not a scan.
void BM_MemFindKeyUnderFilter(benchmark::State& state) {
  static std::unique_ptr<TzClientDataSetMem> ds = [] {
    auto c = TheData().mem.Clone();
    c->SetIndexFieldNames("CHAVELCTOFIS");
    return c;
  }();
  const bool filtered = state.range(0) != 0;
  ds->SetFilter("ORIGEM = 'A' and SIGLAESTADOORIGEM = 'SP' and CODIGOESTAB = 1");
  ds->SetFiltered(filtered);
  Data& d = TheData();
  size_t i = 0, found = 0;
  for (auto _ : state) {
    found += ds->FindKey({d.chaves[i++ & 4095]}) ? 1 : 0;
  }
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(i);
}
BENCHMARK(BM_MemFindKeyUnderFilter)->Arg(0)->Arg(1);

// ---- walks under a filter ----

void Walk(benchmark::State& state, TDataSet& ds, const char* filter) {
  ds.SetFilter(filter);
  ds.SetFiltered(true);
  const int value = ds.FieldByName("VALORIMPOSTO").Index();
  size_t rows = 0;
  for (auto _ : state) {
    double sum = 0;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      sum += ds.Fields(value).AsFloat();
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["visible"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  state.counters["ns_per_visible"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MemWalkPrefixFilter(benchmark::State& state) {
  Walk(state, Indexed(), kPrefixFilter);
}
BENCHMARK(BM_MemWalkPrefixFilter)->Unit(benchmark::kMillisecond);

void BM_MemWalkScanFilter(benchmark::State& state) {
  Walk(state, Indexed(), kScanFilter);
}
BENCHMARK(BM_MemWalkScanFilter)->Unit(benchmark::kMillisecond);

// The same walks over the plain sorted keys and a vector of values.
void BM_BaselineWalkPrefix(benchmark::State& state) {
  Data& d = TheData();
  static const std::vector<std::pair<Key, double>> sorted = [&] {
    std::vector<std::pair<Key, double>> v;
    for (size_t i = 0; i < d.keys.size(); ++i) v.emplace_back(d.keys[i], static_cast<double>(i));
    std::stable_sort(v.begin(), v.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return v;
  }();
  size_t rows = 0;
  for (auto _ : state) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), Key{"A", 13, 0, 0, 0},
                               [](const auto& e, const Key& k) { return e.first < k; });
    double sum = 0;
    for (; it != sorted.end() && std::get<0>(it->first) == "A" && std::get<1>(it->first) == 13;
         ++it) {
      sum += it->second;
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_visible"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BaselineWalkPrefix)->Unit(benchmark::kMillisecond);

// ---- SQLite ----

struct SqliteFile {
  std::filesystem::path dir;
  std::string path;
  SqliteFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zfis_bench_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    path = (dir / "temp_bench.db").string();
    TzFDTableSQLite t;
    t.Connection().Params["Database"] = path;
    t.Connection().Params["OpenMode"] = "CreateUTF8";
    t.Connection().Open();
    t.TableName = "Imposto";
    t.CreateTable(Defs());
    RowGen gen;
    std::vector<std::vector<Variant>> batch;
    for (size_t i = 0; i < Rows(); ++i) {
      batch.push_back(gen.Next());
      if (batch.size() == 50000 || i + 1 == Rows()) {
        t.AppendRecords(batch);
        batch.clear();
      }
    }
    t.Close();
    t.Connection().ExecSQL("CREATE INDEX ixChave ON Imposto (CHAVELCTOFIS)");
    t.Connection().Close();
  }
  ~SqliteFile() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

SqliteFile& TheFile() {
  static SqliteFile f;
  return f;
}

TzFDTableSQLite& Table() {
  static std::unique_ptr<TzFDTableSQLite> t = [] {
    auto table = std::make_unique<TzFDTableSQLite>();
    table->Connection().Params["Database"] = TheFile().path;
    table->TableName = "Imposto";
    table->Open();
    return table;
  }();
  return *t;
}

sqlite3* BareDb() {
  static sqlite3* db = [] {
    sqlite3* h = nullptr;
    if (sqlite3_open_v2(TheFile().path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      std::abort();
    }
    return h;
  }();
  return db;
}

void BM_SqliteTableWalkPrefixFilter(benchmark::State& state) {
  TzFDTableSQLite& t = Table();
  t.SetIndexFieldNames(kIndex);
  t.SetFiltered(false);
  t.SetFilter(kPrefixFilter);
  const int value = t.FieldByName("VALORIMPOSTO").Index();
  size_t rows = 0;
  const bool rebuild = state.range(0) != 0;
  t.SetFiltered(true);
  for (t.First(); !t.Eof(); t.Next()) {
  }  // the first view of this order is built outside the timing
  for (auto _ : state) {
    // Arg 1: switching the filter on reads the view afresh, as a new filter text does;
    // Arg 0: the walk alone.
    if (rebuild) {
      t.SetFiltered(false);
      t.SetFiltered(true);
    }
    double sum = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      sum += t.Fields(value).AsFloat();
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["ns_per_visible"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqliteTableWalkPrefixFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SqliteBareWalkPrefixFilter(benchmark::State& state) {
  sqlite3* db = BareDb();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT VALORIMPOSTO FROM Imposto WHERE ORIGEM = ?1 AND TIPOIMPOSTO = ?2 "
                     "ORDER BY ORIGEM, TIPOIMPOSTO, CODIGOCFOP, CHAVELCTOFIS, ALIQIMPOSTO",
                     -1, &s, nullptr);
  size_t rows = 0;
  for (auto _ : state) {
    sqlite3_reset(s);
    sqlite3_bind_text(s, 1, "A", 1, SQLITE_STATIC);
    sqlite3_bind_int(s, 2, 13);
    double sum = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      sum += sqlite3_column_double(s, 0);
      ++rows;
    }
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_finalize(s);
  state.counters["ns_per_visible"] = benchmark::Counter(
      static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SqliteBareWalkPrefixFilter)->Unit(benchmark::kMillisecond);

void BM_SqliteTableFindKey(benchmark::State& state) {
  TzFDTableSQLite& t = Table();
  t.SetFiltered(false);
  t.SetIndexFieldNames("CHAVELCTOFIS");
  const int value = t.FieldByName("VALORIMPOSTO").Index();
  Data& d = TheData();
  size_t i = 0, found = 0;
  double sum = 0;
  for (auto _ : state) {
    if (t.FindKey({d.chaves[i++ & 4095]})) {
      ++found;
      sum += t.Fields(value).AsFloat();
    }
  }
  benchmark::DoNotOptimize(sum);
  if (found != i) state.SkipWithError("key not found");
}
BENCHMARK(BM_SqliteTableFindKey);

void BM_SqliteBareFindKey(benchmark::State& state) {
  sqlite3* db = BareDb();
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT VALORIMPOSTO FROM Imposto WHERE CHAVELCTOFIS = ?1 "
                     "ORDER BY CHAVELCTOFIS, rowid LIMIT 1",
                     -1, &s, nullptr);
  Data& d = TheData();
  size_t i = 0, found = 0;
  double sum = 0;
  for (auto _ : state) {
    sqlite3_reset(s);
    sqlite3_bind_double(s, 1, d.chaves[i++ & 4095]);
    if (sqlite3_step(s) == SQLITE_ROW) {
      ++found;
      sum += sqlite3_column_double(s, 0);
    }
  }
  sqlite3_finalize(s);
  benchmark::DoNotOptimize(sum);
  if (found != i) state.SkipWithError("key not found");
}
BENCHMARK(BM_SqliteBareFindKey);

}  // namespace

BENCHMARK_MAIN();
