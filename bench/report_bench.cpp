// Both print modes of the report over generated tax books, with the tax rows and documents
// as memory datasets and as SQLite tables, against a baseline in the same run: the totals
// computed by one SQL aggregate query over the same tax rows.
//
// The report runs from the plug-in (its class reference) with a provider that hands over
// prebuilt datasets, so the time is the report's: validation, wiring, sorting and printing.
// Every report benchmark also times the baseline on its own book and reports the ratio
// ("x_base": report time / SQL aggregate time) and the peak of the resident memory
// in use during its iterations above the memory in use before them ("pico_MB": C++
// allocations and SQLite's own; the files SQLite maps are not counted).
//
//   bench/report_bench --benchmark_filter='ModoDetalhado|ModoTotais'

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "host/data/hostdata.h"
#include "host/framework/basedll.h"
#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/framework/report.h"
#include "host/provider_datasets.h"

namespace zfis {
namespace {

namespace fs = std::filesystem;

struct Tamanho {
  int impostos;    // tax rows
  int documentos;  // documents; the tax rows are spread evenly over them
};
constexpr Tamanho kLivroCompleto{1000000, 200000};
// The detailed mode by size (second argument of its benchmark).
constexpr Tamanho kLivrosDetalhado[] = {{5000, 1000}, {100000, 20000}, kLivroCompleto};

const char* const kEstados[] = {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA",
                                "MG", "MS", "MT", "PA", "PB", "PE", "PI", "PR", "RJ", "RN",
                                "RO", "RR", "RS", "SC", "SE", "SP", "TO", "EX"};
constexpr int kNumEstados = 28;
constexpr int kNumFiliais = 5;
const int kOperacoes[] = {5102, 5405, 6102};
const double kAliquotas[] = {18, 12, 7, 4, 0};
const int kCFOPs[] = {5102, 5405, 6102, 6108, 5949};

using fld::CamposDocFiscal;
using fld::CamposImposto;
using fld::CamposTotal;

// The document of a launch key: movement, state and establishment.
struct Documento {
  std::string origem, sigla;
  int estab;
};
Documento DocumentoDe(int chave) {
  return {chave % 2 ? "A" : "B", kEstados[(chave / 2) % kNumEstados],
          1 + (chave / (2 * kNumEstados)) % kNumFiliais};
}

std::vector<Variant> LinhaImposto(int i, const Tamanho& t) {
  const int porDocumento = t.impostos / t.documentos;
  const int chave = 1 + i / porDocumento;
  const int j = i % porDocumento;
  const Documento d = DocumentoDe(chave);
  const double aliq = kAliquotas[j % 5];
  const double vc = static_cast<double>((i * 7919LL + j * 104729LL) % 100000) / 100.0;
  const double base = j % 5 == 4 ? 0.0 : vc;
  const double valor = std::round(base * aliq) / 100.0;
  // In the order of the provider's fields (CamposImposto).
  return {static_cast<double>(chave),
          d.origem,
          d.estab,
          d.sigla,
          kOperacoes[chave % 3],
          1,
          kCFOPs[j % 5],
          aliq,
          Variant::Date(45352 + chave % 31),
          chave,
          "",
          vc,
          base,
          valor,
          j % 5 == 4 ? vc : 0.0,
          0.0,
          0.0,
          0.0,
          0.0};
}

std::vector<Variant> LinhaDocumento(int chave) {
  const Documento d = DocumentoDe(chave);
  return {static_cast<double>(chave),
          d.origem,
          d.sigla,
          d.estab,
          Variant::Date(45352 + chave % 31),
          chave,
          "NF",
          "1",
          chave % 1000};
}

// A prebuilt book: the provider's totals and name tables, and the tax rows and documents in
// one storage kind. The SQLite files are always written: the baseline reads them.
struct Livro {
  Tamanho tamanho;
  fs::path pasta;
  std::unique_ptr<TzClientDataSetMem> total, filial, estado, operacao;
  std::unique_ptr<TzClientDataSetMem> impostoMem, documentoMem;
  std::unique_ptr<TzFDTableSQLite> impostoSQL, documentoSQL;

  ~Livro() {
    impostoSQL.reset();
    documentoSQL.reset();
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

std::unique_ptr<TzFDTableSQLite> TabelaSQLite(const fs::path& arquivo, const std::string& nome,
                                              const std::vector<TFieldDef>& campos) {
  fs::remove(arquivo);
  auto t = std::make_unique<TzFDTableSQLite>();
  t->Name = nome;
  t->TableName = nome;
  t->Connection().Params["Database"] = arquivo.string();
  t->Connection().Params["OpenMode"] = "CreateUTF8";
  t->Connection().Open();
  t->CreateTable(campos);
  return t;
}

std::unique_ptr<TzClientDataSetMem> Memoria(const std::string& nome,
                                            const std::vector<TFieldDef>& campos) {
  auto m = std::make_unique<TzClientDataSetMem>();
  m->Name = nome;
  m->CreateDataSet(campos);
  return m;
}

std::unique_ptr<Livro> GerarLivro(const Tamanho& t) {
  auto l = std::make_unique<Livro>();
  l->tamanho = t;
  l->pasta = fs::temp_directory_path() / ("zfis_bench_" + std::to_string(t.impostos));
  fs::create_directories(l->pasta);
  // The provider's files hold "temp" in their names; the report's copies land beside them.
  l->impostoSQL = TabelaSQLite(l->pasta / "imposto_temp.db", "cdsImposto", CamposImposto());
  l->documentoSQL = TabelaSQLite(l->pasta / "documento_temp.db", "cdsDocFiscal", CamposDocFiscal());
  l->impostoMem = Memoria("cdsImposto", CamposImposto());
  l->documentoMem = Memoria("cdsDocFiscal", CamposDocFiscal());

  using Chave = std::tuple<std::string, int, std::string>;
  std::map<Chave, std::vector<double>> somas;  // movement, establishment, state: 5 values
  std::vector<std::vector<Variant>> lote;
  auto gravar = [&](TzFDTableSQLite& sql, TzClientDataSetMem& mem) {
    sql.AppendRecords(lote);
    for (const auto& r : lote) mem.AppendRecord(r);
    lote.clear();
  };
  for (int i = 0; i < t.impostos; ++i) {
    auto r = LinhaImposto(i, t);
    auto& s = somas[{r[1].AsString(), r[2].AsInteger(), r[3].AsString()}];
    s.resize(5);
    for (int k = 0; k < 5; ++k)
      s[static_cast<size_t>(k)] += r[11 + static_cast<size_t>(k)].AsFloat();
    lote.push_back(std::move(r));
    if (lote.size() == 50000) gravar(*l->impostoSQL, *l->impostoMem);
  }
  gravar(*l->impostoSQL, *l->impostoMem);
  for (int c = 1; c <= t.documentos; ++c) {
    lote.push_back(LinhaDocumento(c));
    if (lote.size() == 50000) gravar(*l->documentoSQL, *l->documentoMem);
  }
  gravar(*l->documentoSQL, *l->documentoMem);

  l->total = Memoria("cdsTotal", CamposTotal());
  for (const auto& [k, s] : somas) {
    l->total->AppendRecord({std::get<0>(k), std::get<1>(k), std::get<2>(k), 0, 1, 0, s[0], s[1],
                            s[2], s[3], s[4], 0.0, 0.0, 0.0});
  }
  // Rows without tax base: under the initial break by operation the report rebuilds their
  // accounting value from every tax row of their movement and operation.
  for (const char* origem : {"A", "B"})
    for (int o : kOperacoes)
      l->total->AppendRecord({origem, 1, "SP", o, 1, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  l->filial = Memoria("cdsFilial", fld::CamposFilial());
  for (int e = 1; e <= kNumFiliais; ++e)
    l->filial->AppendRecord(
        {e, "Filial " + std::to_string(e), "Empresa Filial " + std::to_string(e)});
  l->estado = Memoria("cdsEstado", fld::CamposEstado());
  for (const char* s : kEstados) l->estado->AppendRecord({s, std::string("Estado ") + s});
  l->operacao = Memoria("cdsOperacaoFis", fld::CamposOperacao());
  for (int o : kOperacoes) l->operacao->AppendRecord({o, "Operacao " + std::to_string(o)});
  return l;
}

Livro& LivroDe(const Tamanho& t) {
  static std::map<int, std::unique_ptr<Livro>> livros;
  auto& l = livros[t.impostos];
  if (!l) l = GerarLivro(t);
  return *l;
}

void Limpar(TDataSet& ds) {
  ds.SetFiltered(false);
  ds.SetFilter("");
  ds.CancelRange();
}

// Hands over the book's datasets: copies of the small ones (the run sorts and filters
// them), the big ones themselves.
class ProvedorLivro : public TzDMPowerParam {
 public:
  ProvedorLivro(Livro& livro, bool sqlite) : livro_(livro), sqlite_(sqlite) {
    for (const std::string& p : fld::ParametrosProvedor()) Parametros().Add(p);
  }
  void Processar() override {
    for (TzClientDataSetMem* m :
         {livro_.total.get(), livro_.filial.get(), livro_.estado.get(), livro_.operacao.get()}) {
      auto copia = CloneCDS(*m);
      copia->Name = m->Name;
      AddComponent(std::move(copia));
    }
    Limpar(*DataSetImposto());
    Limpar(*DataSetDocFiscal());
  }
  bool UsaSQLite() const override { return sqlite_; }
  TDataSet* DataSetImposto() const override {
    return sqlite_ ? static_cast<TDataSet*>(livro_.impostoSQL.get()) : livro_.impostoMem.get();
  }
  TDataSet* DataSetDocFiscal() const override {
    return sqlite_ ? static_cast<TDataSet*>(livro_.documentoSQL.get()) : livro_.documentoMem.get();
  }

 private:
  Livro& livro_;
  bool sqlite_;
};

TzrwBaseDllClassRef ClasseDoPlugin() {
  static TzrwBaseDllClassRef classe = [] {
    void* h = dlopen(ZFIS_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(dlerror());
    auto fn = reinterpret_cast<TzrwBaseDllClassRef (*)()>(dlsym(h, "ClassDll"));
    if (!fn) throw std::runtime_error("ClassDll not exported");
    return fn();
  }();
  return classe;
}

}  // namespace
}  // namespace zfis

// Every allocation of the process goes through these, so that a benchmark can tell the
// peak of the memory in use during its iterations (the plug-in and the host library
// allocate through the same global operator new).
namespace {
std::atomic<long long> gEmUso{0}, gPico{0};
void Contar(void* p) {
  const long long n = gEmUso += static_cast<long long>(malloc_usable_size(p));
  long long pico = gPico.load();
  while (n > pico && !gPico.compare_exchange_weak(pico, n)) {
  }
}
}  // namespace

void* operator new(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  Contar(p);
  return p;
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
// GCC takes the malloc inside the replaced operator new for a mismatch with this free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
  if (!p) return;
  gEmUso -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

namespace zfis {
namespace {

// The peak of the memory in use (C++ allocations and SQLite's own) since Iniciar, above
// what was in use at Iniciar.
class PicoMemoria {
 public:
  void Iniciar() {
    inicio_ = gEmUso.load();
    gPico = inicio_;
    inicioSQLite_ = sqlite3_memory_used();
    sqlite3_memory_highwater(1);
  }
  double MB() const {
    const long long heap = gPico.load() - inicio_;
    const long long sql = sqlite3_memory_highwater(0) - inicioSQLite_;
    return static_cast<double>(heap + sql) / (1024.0 * 1024.0);
  }

 private:
  long long inicio_ = 0;
  sqlite3_int64 inicioSQLite_ = 0;
};

// The totals rows of the book in one aggregate query over the tax rows; returns the
// number of totals rows.
int ConsultaAgregada(sqlite3* db) {
  const char* sql =
      "SELECT ORIGEM, CODIGOESTAB, SIGLAESTADOORIGEM, SUM(VALORCONTABIL), SUM(BASEIMPOSTO), "
      "SUM(VALORIMPOSTO), SUM(ISENTASIMPOSTO), SUM(OUTRASIMPOSTO) FROM cdsImposto "
      "GROUP BY ORIGEM, CODIGOESTAB, SIGLAESTADOORIGEM ORDER BY ORIGEM, SIGLAESTADOORIGEM, "
      "CODIGOESTAB";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  int linhas = 0;
  double soma = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    soma += sqlite3_column_double(st, 3);
    ++linhas;
  }
  sqlite3_finalize(st);
  benchmark::DoNotOptimize(soma);
  return linhas;
}

sqlite3* AbrirLivro(const Livro& livro) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((livro.pasta / "imposto_temp.db").c_str(), &db, SQLITE_OPEN_READONLY,
                      nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the book");
  return db;
}

// The baseline's time on this book, in seconds: the best of a few runs.
double TempoBase(const Livro& livro) {
  static std::map<int, double> tempos;
  auto& t = tempos[livro.tamanho.impostos];
  if (t > 0) return t;
  sqlite3* db = AbrirLivro(livro);
  t = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto inicio = std::chrono::steady_clock::now();
    ConsultaAgregada(db);
    t = std::min(t,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count());
  }
  sqlite3_close(db);
  return t;
}

void Imprimir(benchmark::State& state, int modelo, const Tamanho& tamanho,
              bool porOperacao = false) {
  const bool sqlite = state.range(0) != 0;
  Livro& livro = LivroDe(tamanho);
  RegistrarDM("TzFisDPListarLctoFisTotal",
              [&livro, sqlite] { return std::make_unique<ProvedorLivro>(livro, sqlite); });
  const auto layout = ReportLayout::Default();
  const std::map<std::string, std::string> parametros = {
      {"pDataInicial", "01/03/2024"},
      {"pDataFinal", "31/03/2024"},
      {"pModelo", std::to_string(modelo)},
      {"pQuebra", "1"},
      {"pOrdenar", "2"},
      {"pTipoImposto", "1"},
      {"pTipoMovimento", "1;2"},
      {"pCodigoEstab", ""},
      {"pQuebraInicialPorOperacao", porOperacao ? "1" : "0"}};
  size_t secoes = 0;
  const double base = TempoBase(livro);
  double tempo = 0;
  PicoMemoria memoria;
  memoria.Iniciar();
  for (auto _ : state) {
    const auto inicio = std::chrono::steady_clock::now();
    TzrwReport report(layout);
    for (const auto& [k, v] : parametros) report.GetParams().Add(k).SetAsString(v);
    report.DataSetEmpresas().AppendRecord({Variant(1)});
    report.DataSetEmpresas().First();
    report.NomeEmpresa = [](int) { return std::string("Empresa"); };
    auto instancia = ClasseDoPlugin()->Create(&report);
    instancia->ImprimirInterno();
    secoes = report.Engine().Sections().size();
    tempo += std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
  }
  state.counters["x_base"] = tempo / static_cast<double>(state.iterations()) / base;
  state.counters["pico_MB"] = memoria.MB();
  state.counters["impostos"] = tamanho.impostos;
  state.counters["secoes"] = static_cast<double>(secoes);
  state.SetLabel(sqlite ? "sqlite" : "memoria");
}

void BM_ModoTotais(benchmark::State& state) {
  Imprimir(state, 2, kLivroCompleto);
}
void BM_ModoTotaisPorOperacao(benchmark::State& state) {
  Imprimir(state, 2, kLivroCompleto, true);
}
void BM_ModoDetalhado(benchmark::State& state) {
  Imprimir(state, 1, kLivrosDetalhado[state.range(1)]);
}
void BM_ModoDetalhadoPorOperacao(benchmark::State& state) {
  Imprimir(state, 1, kLivrosDetalhado[state.range(1)], true);
}

// The baseline: the totals rows of the book in one aggregate query over the tax rows.
void Agregar(benchmark::State& state, const Tamanho& tamanho) {
  Livro& livro = LivroDe(tamanho);
  sqlite3* db = AbrirLivro(livro);
  int linhas = 0;
  for (auto _ : state) linhas = ConsultaAgregada(db);
  sqlite3_close(db);
  state.counters["impostos"] = tamanho.impostos;
  state.counters["totais"] = linhas;
}

void BM_BaseSQLAgregada(benchmark::State& state) {
  Agregar(state, kLivroCompleto);
}
void BM_BaseSQLAgregadaDetalhado(benchmark::State& state) {
  Agregar(state, kLivrosDetalhado[state.range(0)]);
}

BENCHMARK(BM_BaseSQLAgregada)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModoTotais)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModoTotaisPorOperacao)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaseSQLAgregadaDetalhado)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
// Arguments: storage kind (0 memory, 1 SQLite), book (index of kLivrosDetalhado). The
// SQLite kind runs up to the middle book.
BENCHMARK(BM_ModoDetalhado)
    ->ArgsProduct({{0}, {0, 1, 2}})
    ->ArgsProduct({{1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModoDetalhadoPorOperacao)
    ->ArgsProduct({{0}, {0, 1, 2}})
    ->ArgsProduct({{1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zfis

BENCHMARK_MAIN();
