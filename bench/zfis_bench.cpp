// The whole program as a user runs it: `zfis print` over a generated sample book in both
// print modes and storage kinds, each against the plain query that computes the same lines,
// run by the sqlite3 shell over that book in the same run (the totals mode against the
// totals aggregate, the detailed runs against the detailed query). Each iteration is one
// process, its output written to a file; wall time is the median of the repetitions and the
// child's peak resident memory is set against the raw bytes of the rows the detailed mode
// reads. A table of ratios is printed at the end.
//   ZFIS_BENCH_ESCALA (default 300: about a million tax rows) sets the book's size;
//   ZFIS_BENCH_VEZES (default 3) the repetitions of each run, interleaved with those of the
//   other runs under --benchmark_enable_random_interleaving=true;
//   ZFIS_BENCH_ZFIS names another build's zfis to measure (the one of this build by default);
//   ZFIS_BENCH_YARDSTICKS names the yardstick folder (load.mjs, query.mjs, package.json;
//   ../shared/yardsticks beside the sources by default): where `node` is on the PATH, a
//   columnar engine's single-core run of the same queries (DuckDB) is a second baseline of
//   every run. Without its node_modules the folder is copied into the benchmark's temporary
//   folder and `npm install` run there; without `node`, or when the install fails, the
//   benchmark says so in one line and goes on without it.
//   build/bench/zfis_bench --benchmark_filter=Totais      runs the totals mode only.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/livro_amostra.h"
#include "bench/processo.h"
#include "livro/sample.h"

namespace fs = std::filesystem;

namespace {

const zfis::bench::LivroAmostra& LivroBench() {
  static zfis::bench::LivroAmostra l(300);
  return l;
}

using zfis::bench::Medida;

// Runs a program to its end, stdin from `entrada` and stdout into `saida` (empty: none);
// returns its wall and CPU time and its own peak RSS.
Medida Executar(const std::vector<std::string>& args, const std::string& entrada = {},
                const std::string& saida = {}) {
  return zfis::bench::MedirProcesso(args, LivroBench().pasta + "/medida", entrada, saida);
}

std::string Arquivo(const std::string& nome) {
  return LivroBench().pasta + "/" + nome;
}

std::string Gravar(const std::string& nome, const std::string& texto) {
  std::string caminho = Arquivo(nome);
  std::ofstream(caminho, std::ios::binary) << texto;
  return caminho;
}

// What one line of the sqlite3 shell prints for the query.
std::string Consultar(const std::string& sql) {
  std::string entrada = Gravar("consulta.sql", sql), saida = Arquivo("consulta.out");
  Executar({"sqlite3", "-readonly", LivroBench().caminho}, entrada, saida);
  std::ifstream f(saida);
  std::string linha;
  std::getline(f, linha);
  return linha;
}

// The plain queries: the totals and the detailed lines of the ICMS.
const char* kFonte =
    " FROM imposto_lancamento i"
    " JOIN lancamento_fiscal l ON l.chave_lcto_fis = i.chave_lcto_fis"
    " JOIN estabelecimento e ON e.codigo_empresa = l.codigo_empresa"
    " AND e.codigo_estab = l.codigo_estab"
    " LEFT JOIN pessoa p ON p.codigo_pessoa = l.codigo_pessoa"
    " WHERE i.tipo_imposto = 1";
const char* kSomas =
    " SUM(i.valor_contabil), SUM(i.base_imposto), SUM(i.valor_imposto),"
    " SUM(i.isentas_imposto), SUM(i.outras_imposto)";

std::string ConsultaTotais() {
  return std::string(
             "SELECT l.codigo_empresa, l.origem, COALESCE(p.sigla_estado, "
             "e.sigla_estado) AS uf, l.codigo_estab,") +
         kSomas + kFonte + " GROUP BY 1, 2, 3, 4 ORDER BY 1, 2, 3, 4;\n";
}

std::string ConsultaDetalhe() {
  return std::string(
             "SELECT l.codigo_empresa, l.origem, COALESCE(p.sigla_estado, "
             "e.sigla_estado) AS uf, l.codigo_estab, i.codigo_cfop, l.chave_lcto_fis,"
             " i.aliq_imposto, l.data_lcto_fis, l.numero_nf, l.especie_nf, l.serie_nf,"
             " l.codigo_pessoa,") +
         kSomas + kFonte +
         " GROUP BY 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 ORDER BY 1, 2, 3, 4, 5, 6, 7;\n";
}

// The raw bytes of the rows the detailed mode reads: per ICMS row of a valid launch, eight
// bytes for each number it takes and the length of each text.
double BytesBrutosMB() {
  static double mb = [] {
    std::string linha = Consultar(
        "SELECT SUM(18 * 8 + length(l.origem) + length(COALESCE(p.sigla_estado, "
        "e.sigla_estado)) + COALESCE(length(i.sigla_estado_subst), 0) + length(l.data_lcto_fis)"
        " + COALESCE(length(l.especie_nf), 0) + COALESCE(length(l.serie_nf), 0))" +
        std::string(kFonte) + " AND COALESCE(l.situacao, '') NOT IN ('02', '03', '04', '05');\n");
    return std::atof(linha.c_str()) / (1024.0 * 1024.0);
  }();
  return mb;
}

struct Resultado {
  std::string base;                  // the run it is measured against; empty: a baseline
  std::string colunar;               // the columnar engine's run of the same query; empty: none
  std::vector<double> tempos, cpus;  // every run's, whatever order the runs came in
  double picoMB = 0;
  double mediana = 0, cpu = 0;  // of the runs so far
};
std::map<std::string, Resultado>& Resultados() {
  static std::map<std::string, Resultado> r;
  return r;
}
std::vector<std::string>& Ordem() {
  static std::vector<std::string> o;
  return o;
}

struct Execucao {
  std::vector<std::string> args;
  std::string entrada, saida;
};

// One repetition: one run of the process, added to the runs of the same name so that the
// repetitions of all the runs may be interleaved.
void Rodar(benchmark::State& state, const std::string& nome, const Execucao& e) {
  const auto& livro = LivroBench();
  Resultado& r = Resultados()[nome];
  double pico = 0;
  for (auto _ : state) {
    Medida m = Executar(e.args, e.entrada, e.saida);
    state.SetIterationTime(m.segundos);
    r.tempos.push_back(m.segundos);
    r.cpus.push_back(m.cpu);
    pico = std::max(pico, m.picoMB);
  }
  auto mediana = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  };
  r.mediana = mediana(r.tempos);
  r.cpu = mediana(r.cpus);
  r.picoMB = std::max(r.picoMB, pico);
  state.counters["pico_MB"] = pico;
  state.counters["pico_por_bruto"] = pico / BytesBrutosMB();
  state.counters["impostos"] = static_cast<double>(livro.resumo.impostos);
}

Execucao Zfis(const char* modelo, const char* armazenamento, const char* formato,
              std::vector<std::string> extra = {}) {
  const char* outro = std::getenv("ZFIS_BENCH_ZFIS");
  Execucao e;
  e.args = {outro ? outro : ZFIS_EXE_PATH,
            "print",
            "--db",
            LivroBench().caminho,
            "--modelo",
            modelo,
            "--storage",
            armazenamento,
            "--format",
            formato,
            "-o",
            Arquivo(std::string("saida.") + formato)};
  e.args.insert(e.args.end(), extra.begin(), extra.end());
  return e;
}

Execucao Sqlite3(const std::string& arquivo, const std::string& sql) {
  return {{"sqlite3", "-readonly", LivroBench().caminho},
          Gravar(arquivo, sql),
          Arquivo(arquivo + ".out")};
}

// Whether a program is on the PATH, without running it.
bool NoPath(const std::string& programa) {
  const char* path = std::getenv("PATH");
  std::string resto = path ? path : "";
  for (size_t i = 0; i <= resto.size();) {
    size_t fim = resto.find(':', i);
    if (fim == std::string::npos) fim = resto.size();
    fs::path p = fs::path(resto.substr(i, fim - i)) / programa;
    if (fim > i && ::access(p.c_str(), X_OK) == 0) return true;
    i = fim + 1;
  }
  return false;
}

// The columnar engine's yardstick: the folder found at registration (empty: none, and why in
// `motivo`); the packages are installed, and the book copied, on the first run that needs them.
struct Colunar {
  std::string pasta, motivo;
  bool instalado = false;
};

Colunar& Yardstick() {
  static Colunar c = [] {
    Colunar r;
    const char* y = std::getenv("ZFIS_BENCH_YARDSTICKS");
    fs::path pasta = y ? fs::path(y) : fs::path(ZFIS_SOURCE_DIR) / ".." / "shared" / "yardsticks";
    if (!NoPath("node")) {
      r.motivo = "`node` não está no PATH";
    } else if (!fs::exists(pasta / "load.mjs") || !fs::exists(pasta / "query.mjs")) {
      r.motivo = "sem load.mjs e query.mjs em " + pasta.string() + " (ZFIS_BENCH_YARDSTICKS)";
    } else if (fs::exists(pasta / "node_modules" / "@duckdb" / "node-api")) {
      r.pasta = fs::canonical(pasta).string();
      r.instalado = true;
    } else if (!fs::exists(pasta / "package.json") || !NoPath("npm")) {
      r.motivo =
          "sem node_modules em " + pasta.string() + " nem package.json e `npm` para instalá-los";
    } else {
      r.pasta = fs::canonical(pasta).string();
    }
    return r;
  }();
  return c;
}

// The folder whose scripts run with the packages beside them; throws when they cannot be had.
const std::string& PastaDuckDB() {
  static std::string pronta = [] {
    const Colunar& c = Yardstick();
    if (c.instalado) return c.pasta;
    // The shared folder may be read-only: install into a copy under this run's temporary folder.
    fs::path copia = Arquivo("yardsticks");
    fs::create_directories(copia);
    for (const char* a : {"package.json", "load.mjs", "query.mjs"}) {
      fs::copy_file(fs::path(c.pasta) / a, copia / a, fs::copy_options::overwrite_existing);
    }
    Executar({"npm", "install", "--prefix", copia.string(), "--no-audit", "--no-fund",
              "--prefer-offline"});
    if (!fs::exists(copia / "node_modules" / "@duckdb" / "node-api")) {
      throw std::runtime_error("npm install não instalou @duckdb/node-api");
    }
    return copia.string();
  }();
  return pronta;
}

const std::string& BancoDuckDB() {
  static std::string banco = [] {
    std::string b = Arquivo("livro.duckdb");
    Executar({"node", PastaDuckDB() + "/load.mjs", LivroBench().caminho, b});
    return b;
  }();
  return banco;
}

Execucao DuckDB(const std::string& arquivo, const std::string& sql) {
  std::string consulta = Gravar(arquivo, sql);
  return {{"node", PastaDuckDB() + "/query.mjs", BancoDuckDB(), consulta, Arquivo(arquivo + ".csv"),
           "1"},
          {},
          {}};
}

// Each of the `vezes` repetitions is one run; --benchmark_enable_random_interleaving=true
// spreads the repetitions of all the runs over the whole benchmark, so that each run and its
// baselines meet the same drift of a shared machine.
void Registrar(const std::string& nome, const std::string& base, const std::string& colunar,
               Execucao (*fazer)(), int vezes) {
  Ordem().push_back(nome);
  Resultado& r = Resultados()[nome];
  r.base = base;
  r.colunar = colunar;
  benchmark::RegisterBenchmark(nome.c_str(),
                               [nome, fazer](benchmark::State& s) {
                                 Execucao e;
                                 try {
                                   e = fazer();
                                 } catch (const std::exception& x) {
                                   // Only the yardstick's set-up can fail here.
                                   std::string m = std::string("sem o DuckDB: ") + x.what();
                                   s.SkipWithError(m.c_str());
                                   for (auto _ : s) {
                                   }
                                   return;
                                 }
                                 Rodar(s, nome, e);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1)
      ->Repetitions(vezes)
      ->DisplayAggregatesOnly(true);
}

void ImprimirTabela() {
  if (std::none_of(Resultados().begin(), Resultados().end(),
                   [](const auto& r) { return !r.second.tempos.empty(); })) {
    return;
  }
  double bruto = BytesBrutosMB();
  std::printf("\nescala %s, %lld linhas de imposto, bytes brutos lidos pelo detalhado: %.0f MB\n",
              std::getenv("ZFIS_BENCH_ESCALA") ? std::getenv("ZFIS_BENCH_ESCALA") : "300",
              static_cast<long long>(LivroBench().resumo.impostos), bruto);
  if (!Yardstick().motivo.empty()) std::printf("sem o DuckDB: %s\n", Yardstick().motivo.c_str());
  // The CPU time (user + system) and its ratio tell the same story as the wall time on a
  // machine that other work keeps busy.
  std::printf("%-26s %9s %7s %8s %7s %-20s %8s %7s %8s %6s\n", "execução", "mediana s", "razão",
              "cpu s", "razão", "base", "/DuckDB1", "cpu", "pico MB", "/bruto");
  auto razao = [](const std::string& base, double Resultado::*campo, double valor) {
    auto b = Resultados().find(base);
    if (base.empty() || b == Resultados().end() || b->second.*campo <= 0) return std::string("-");
    char t[32];
    std::snprintf(t, sizeof t, "%.2fx", valor / (b->second.*campo));
    return std::string(t);
  };
  for (const std::string& nome : Ordem()) {
    const Resultado& r = Resultados()[nome];
    if (r.tempos.empty()) continue;  // filtered out
    bool medida = Resultados().count(r.base) && Resultados()[r.base].mediana > 0;
    std::string base = r.base.empty() ? "(base)" : medida ? r.base : "(base não medida)";
    std::printf("%-26s %9.3f %7s %8.3f %7s %-20s %8s %7s %8.0f %6.2f\n", nome.c_str(), r.mediana,
                razao(r.base, &Resultado::mediana, r.mediana).c_str(), r.cpu,
                razao(r.base, &Resultado::cpu, r.cpu).c_str(), base.c_str(),
                razao(r.colunar, &Resultado::mediana, r.mediana).c_str(),
                razao(r.colunar, &Resultado::cpu, r.cpu).c_str(), r.picoMB, r.picoMB / bruto);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (int medida = zfis::bench::MedirSeForOCaso(argc, argv); medida >= 0) return medida;
  const char* v = std::getenv("ZFIS_BENCH_VEZES");
  int vezes = v && std::atoi(v) > 0 ? std::atoi(v) : 3;
  const std::string totais = "Base_Sqlite3Totais", detalhe = "Base_Sqlite3Detalhe";
  const std::string totaisD = "Base_DuckDB1Totais", detalheD = "Base_DuckDB1Detalhe";
  Registrar(
      totais, "", "", [] { return Sqlite3("totais.sql", ConsultaTotais()); }, vezes);
  Registrar(
      detalhe, "", "", [] { return Sqlite3("detalhe.sql", ConsultaDetalhe()); }, vezes);
  if (Yardstick().pasta.empty()) {
    std::fprintf(stderr, "sem o DuckDB: %s\n", Yardstick().motivo.c_str());
  } else {
    // Against the sqlite3 shell's run of the same query: how far the columnar engine is ahead.
    Registrar(
        totaisD, totais, "", [] { return DuckDB("totais_duckdb.sql", ConsultaTotais()); }, vezes);
    Registrar(
        detalheD, detalhe, "", [] { return DuckDB("detalhe_duckdb.sql", ConsultaDetalhe()); },
        vezes);
  }
  Registrar(
      "ZfisTotaisMemoria", totais, totaisD, [] { return Zfis("totais", "memoria", "log"); }, vezes);
  Registrar(
      "ZfisTotaisSQLite", totais, totaisD, [] { return Zfis("totais", "sqlite", "log"); }, vezes);
  // The initial break by operation reads the tax rows in the totals mode too.
  const std::string opMemoria = "ZfisOperacaoMemoria";
  Registrar(
      opMemoria, totais, totaisD,
      [] { return Zfis("totais", "memoria", "log", {"--quebra-inicial-operacao"}); }, vezes);
  Registrar(
      "ZfisOperacaoSQLite", opMemoria, totaisD,
      [] { return Zfis("totais", "sqlite", "log", {"--quebra-inicial-operacao"}); }, vezes);
  Registrar(
      "ZfisOperacaoAuto", opMemoria, totaisD,
      [] { return Zfis("totais", "auto", "log", {"--quebra-inicial-operacao"}); }, vezes);
  Registrar(
      "ZfisDetalhadoMemoriaCsv", detalhe, detalheD,
      [] { return Zfis("detalhado", "memoria", "csv"); }, vezes);
  Registrar(
      "ZfisDetalhadoMemoriaLog", detalhe, detalheD,
      [] { return Zfis("detalhado", "memoria", "log"); }, vezes);
  Registrar(
      "ZfisDetalhadoSQLiteCsv", detalhe, detalheD,
      [] { return Zfis("detalhado", "sqlite", "csv"); }, vezes);
  Registrar(
      "ZfisDetalhadoPdf", detalhe, detalheD, [] { return Zfis("detalhado", "memoria", "pdf"); },
      vezes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ImprimirTabela();
  return 0;
}
