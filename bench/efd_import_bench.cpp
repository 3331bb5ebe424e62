// Import of a generated EFD ICMS/IPI file of 1,000,000 lines into a new tax book, against a
// baseline in the same run: the same launches and tax rows, already in memory, inserted by
// one prepared statement per table in one transaction through the bare SQLite C API into a
// book of the same schema.
//
//   BM_ImportarEfd           the whole command: read, check, hash and write the file
//   BM_GravarEfd             the writing alone, from the file already read
//   BM_InserirSQLiteDireto   the baseline
//
// Run: build/bench/efd_import_bench (or --benchmark_filter=...); the ratio of interest is
// BM_GravarEfd / BM_InserirSQLiteDireto, and BM_ImportarEfd / BM_InserirSQLiteDireto for the
// command as a whole.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "livro/efd/efd_import.h"
#include "livro/schema.h"

namespace {

namespace fs = std::filesystem;

constexpr long kLinhas = 1000000;
constexpr int kParticipantes = 500;

// Participants, then goods documents of three lines each (C100 and two C190), up to
// kLinhas lines in all.
const std::string& Arquivo() {
  static const std::string path = [] {
    const std::string p = (fs::temp_directory_path() / "efd_import_bench.txt").string();
    std::ofstream out(p, std::ios::binary);
    out << "|0000|017|0|01092020|30092020|Empresa Bench|11222333000181||MG|123|3106200|||A|0|\n"
           "|0001|0|\n";
    for (int i = 0; i < kParticipantes; ++i) {
      const char* mun = i % 3 == 0 ? "3550308" : (i % 3 == 1 ? "3106200" : "3304557");
      out << "|0150|P" << i << "|Participante " << i << "|1058|" << 10000000000000 + i << "||"
          << (i % 4 ? "12345" : "") << "|" << mun << "||Rua|1||Centro|\n";
    }
    out << "|0990|" << kParticipantes + 3 << "|\n|C001|0|\n";
    const long documentos = (kLinhas - kParticipantes - 20) / 3;
    char chave[64];
    for (long i = 0; i < documentos; ++i) {
      std::snprintf(chave, sizeof chave, "352008111111110001915500100%017ld", i);
      out << "|C100|" << (i % 2) << "|1|P" << (i % kParticipantes) << "|55|00|1|" << i + 1 << "|"
          << chave
          << "|15092020|16092020|1500,75|0|0||"
             "1500,75|0|0|0|0|1000|180|0|0|0|0|0|0|0|\n"
          << "|C190|000|" << (i % 2 ? "5102" : "1102") << "|18|1000|1000|180|0|0|0|0||\n"
          << "|C190|060|" << (i % 2 ? "5405" : "1403") << "|0|500,75|0|0|0|0|0|0||\n";
    }
    out << "|C990|" << documentos * 3 + 2 << "|\n|9001|0|\n";
    for (const char* r : {"0000", "0001", "0990", "C001", "C990", "9001", "9990", "9999"}) {
      out << "|9900|" << r << "|1|\n";
    }
    out << "|9900|0150|" << kParticipantes << "|\n|9900|C100|" << documentos << "|\n|9900|C190|"
        << 2 * documentos << "|\n|9900|9900|12|\n|9990|15|\n|9999|"
        << kParticipantes + 3 * documentos + 20 << "|\n";
    return p;
  }();
  return path;
}

std::string Livro(const char* nome) {
  const std::string p = (fs::temp_directory_path() / nome).string();
  fs::remove(p);
  return p;
}

void BM_ImportarEfd(benchmark::State& state) {
  const std::string& arquivo = Arquivo();
  const std::string livro = Livro("efd_import_bench.db");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(livro);
    state.ResumeTiming();
    zfis::ResumoImportacaoEfd r = zfis::ImportarArquivoEfd(livro, arquivo);
    benchmark::DoNotOptimize(r.impostos);
  }
  fs::remove(livro);
  state.SetItemsProcessed(state.iterations() * kLinhas);
}
BENCHMARK(BM_ImportarEfd)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GravarEfd(benchmark::State& state) {
  const zfis::EfdFile efd = zfis::LerEfd(Arquivo());
  const std::string livro = Livro("efd_gravar_bench.db");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(livro);
    auto l = zfis::LivroFiscal::AbrirEscrita(livro);
    state.ResumeTiming();
    zfis::ResumoImportacaoEfd r = zfis::GravarEfd(*l, efd, "bench");
    benchmark::DoNotOptimize(r.impostos);
  }
  fs::remove(livro);
  state.SetItemsProcessed(state.iterations() * kLinhas);
}
BENCHMARK(BM_GravarEfd)->Unit(benchmark::kMillisecond)->Iterations(3);

// The rows the import writes, prepared before the clock starts.
struct Lancamento {
  int origem;
  int pessoa;
  long numero;
  int cfop1, cfop2;
};

void Executar(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void BM_InserirSQLiteDireto(benchmark::State& state) {
  const long documentos = (kLinhas - kParticipantes - 8) / 3;
  std::vector<Lancamento> lancamentos;
  lancamentos.reserve(static_cast<size_t>(documentos));
  for (long i = 0; i < documentos; ++i) {
    lancamentos.push_back({static_cast<int>(i % 2), static_cast<int>(i % kParticipantes) + 1, i + 1,
                           i % 2 ? 5102 : 1102, i % 2 ? 5405 : 1403});
  }
  const std::string livro = Livro("efd_direto_bench.db");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(livro);
    {
      auto l = zfis::LivroFiscal::AbrirEscrita(livro);
      Executar(l->Handle(),
               "INSERT INTO empresa VALUES (1, 'Empresa Bench', '11222333000181', '123', 'MG', "
               "'3106200');"
               "INSERT INTO estabelecimento VALUES (1, 1, 'Empresa Bench', 'Empresa Bench', "
               "'11222333000181', '123', 'MG', '3106200');"
               "INSERT INTO operacao_fiscal VALUES (1102, 'a'), (1403, 'b'), (5102, 'c'), "
               "(5405, 'd');");
      for (int i = 0; i < kParticipantes; ++i) {
        Executar(l->Handle(), ("INSERT INTO pessoa (codigo_pessoa, codigo_participante, nome, "
                               "sigla_estado) VALUES (" +
                               std::to_string(i + 1) + ", 'P', 'N', 'SP')")
                                  .c_str());
      }
    }
    sqlite3* db = nullptr;
    sqlite3_open(livro.c_str(), &db);
    Executar(db, "PRAGMA foreign_keys = ON");
    state.ResumeTiming();

    Executar(db, "BEGIN");
    sqlite3_stmt* lct = nullptr;
    sqlite3_stmt* imp = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, "
                       "codigo_estab, origem, data_lcto_fis, data_emissao, modelo, especie_nf, "
                       "serie_nf, numero_nf, situacao, chave_acesso, codigo_pessoa, "
                       "codigo_operacao_fis, valor_documento) VALUES (?1, 1, 1, ?2, ?3, ?4, "
                       "'55', 'NFE', '1', ?5, '00', ?6, ?7, ?8, ?9)",
                       -1, &lct, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, "
                       "codigo_operacao_fis, cst, codigo_cfop, aliq_imposto, valor_contabil, "
                       "base_imposto, valor_imposto, isentas_imposto, outras_imposto, "
                       "valor_reducao_base, sigla_estado_subst) VALUES (?1, 1, ?2, ?3, ?2, ?4, "
                       "?5, ?6, ?7, 0, ?8, 0, NULL)",
                       -1, &imp, nullptr);
    static const char kChave[] = "35200811111111000191550010000001231000001234";
    sqlite3_int64 chave = 0;
    for (const Lancamento& d : lancamentos) {
      ++chave;
      sqlite3_bind_int64(lct, 1, chave);
      sqlite3_bind_text(lct, 2, d.origem ? "B" : "A", 1, SQLITE_STATIC);
      sqlite3_bind_text(lct, 3, d.origem ? "2020-09-15" : "2020-09-16", 10, SQLITE_STATIC);
      sqlite3_bind_text(lct, 4, "2020-09-15", 10, SQLITE_STATIC);
      sqlite3_bind_int64(lct, 5, d.numero);
      sqlite3_bind_text(lct, 6, kChave, sizeof kChave - 1, SQLITE_STATIC);
      sqlite3_bind_int(lct, 7, d.pessoa);
      sqlite3_bind_int(lct, 8, d.cfop1);
      sqlite3_bind_double(lct, 9, 1500.75);
      sqlite3_step(lct);
      sqlite3_reset(lct);
      for (int k = 0; k < 2; ++k) {
        sqlite3_bind_int64(imp, 1, chave);
        sqlite3_bind_int(imp, 2, k ? d.cfop2 : d.cfop1);
        sqlite3_bind_text(imp, 3, k ? "060" : "000", 3, SQLITE_STATIC);
        sqlite3_bind_double(imp, 4, k ? 0 : 18);
        sqlite3_bind_double(imp, 5, k ? 500.75 : 1000);
        sqlite3_bind_double(imp, 6, k ? 0 : 1000);
        sqlite3_bind_double(imp, 7, k ? 0 : 180);
        sqlite3_bind_double(imp, 8, k ? 500.75 : 0);
        sqlite3_step(imp);
        sqlite3_reset(imp);
      }
    }
    sqlite3_finalize(lct);
    sqlite3_finalize(imp);
    Executar(db, "COMMIT");
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  fs::remove(livro);
  state.SetItemsProcessed(state.iterations() * kLinhas);
}
BENCHMARK(BM_InserirSQLiteDireto)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
