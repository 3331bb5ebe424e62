// Reading EFD ICMS/IPI files: the real sample, and a generated book of many documents.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "livro/efd/efd_reader.h"

namespace {

const char* kAmostra = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

void BM_LerAmostraReal(benchmark::State& state) {
  if (!std::filesystem::exists(kAmostra)) {
    state.SkipWithError("sample file not found");
    return;
  }
  for (auto _ : state) {
    zfis::EfdFile f = zfis::LerEfd(kAmostra);
    benchmark::DoNotOptimize(f.documentos.data());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(kAmostra)));
}
BENCHMARK(BM_LerAmostraReal)->Unit(benchmark::kMillisecond);

// A book of n goods documents with two analytical rows each, over 500 participants.
std::string GerarLivro(long n) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("efd_bench_" + std::to_string(n) + ".txt"))
          .string();
  std::ofstream out(path, std::ios::binary);
  out << "|0000|014|0|01092020|30092020|Empresa|11222333000181||MG|123|3106200|||A|0|\n"
         "|0001|0|\n";
  for (int p = 0; p < 500; ++p) {
    out << "|0150|P" << p << "|Participante " << p << "|1058|11111111000191||1|3550308||R|1||B|\n";
  }
  out << "|0990|503|\n|C001|0|\n";
  char chave[64];
  for (long i = 0; i < n; ++i) {
    std::snprintf(chave, sizeof chave, "352008111111110001915500100%017ld", i);
    out << "|C100|" << (i % 2) << "|1|P" << (i % 500) << "|55|00|1|" << i << "|" << chave
        << "|15092020|16092020|1500,75|0|0||"
           "1500,75|0|0|0|0|1000|180|0|0|0|0|0|0|0|\n"
        << "|C190|000|2102|18|1000|1000|180|0|0|0|0||\n"
        << "|C190|060|2405|0|500,75|0|0|0|0|0|0||\n";
  }
  out << "|C990|" << n * 3 + 2 << "|\n|9001|0|\n";
  for (const char* r : {"0000", "0001", "0990", "C001", "C990", "9001", "9990", "9999"}) {
    out << "|9900|" << r << "|1|\n";
  }
  out << "|9900|0150|500|\n|9900|C100|" << n << "|\n|9900|C190|" << 2 * n
      << "|\n|9900|9900|12|\n|9990|15|\n|9999|" << (n * 3 + 520) << "|\n";
  return path;
}

void BM_LerLivroGerado(benchmark::State& state) {
  const std::string path = GerarLivro(state.range(0));
  for (auto _ : state) {
    zfis::EfdFile f = zfis::LerEfd(path);
    benchmark::DoNotOptimize(f.documentos.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(std::filesystem::file_size(path)));
  std::remove(path.c_str());
}
BENCHMARK(BM_LerLivroGerado)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
