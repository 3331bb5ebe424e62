// The page engine and the renderers over a report of many lines: laying out sections,
// then writing the section log, text, HTML, CSV and PDF of the laid-out pages.

#include <benchmark/benchmark.h>

#include <sstream>

#include "host/framework/cabecalho.h"
#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/render.h"
#include "host/render/section_log.h"

namespace {

using namespace zfis;

const char* const kValores[] = {"RValorContabil",  "RBaseImposto",   "RValorImposto",
                                "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
                                "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};

// Prints `lines` lines: a group line, eight document lines and a totals line per group.
void Imprimir(TzrwReport& r, int lines) {
  // Amount texts made once: the engine is measured, not the number formatting.
  static const std::vector<std::string> amounts = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 97; ++i) out.push_back(FormatFloat("#,##0.00", i * 1234.567));
    return out;
  }();
  for (int i = 0; i < lines; ++i) {
    int k = i % 10;
    if (k == 0) {
      r.LabelByName("etiQuebra").Left = 48;
      r.RepParam("RQuebra", "Grupo " + std::to_string(i / 10));
      r.RepPrintSection(8);
      continue;
    }
    for (const char* v : kValores) r.RepParam(v, amounts[static_cast<size_t>(i) % amounts.size()]);
    if (k == 9) {
      r.LabelByName("etiTotal").Left = 48;
      r.RepParam("RTotal", "Total do grupo " + std::to_string(i / 10));
      r.RepPrintSection(10);
    } else {
      r.RepParam("RChaveLctoFis", std::to_string(i));
      r.RepParam("RDataLctoFis", "05/03/2024");
      r.RepParam("RNumeroNF", std::to_string(4000 + i));
      r.RepParam("RCodigoCFOP", "5.102");
      r.RepPrintSection(9);
    }
  }
}

std::unique_ptr<TzrwReport> Relatorio(int lines) {
  auto r = std::make_unique<TzrwReport>(ReportLayout::Default());
  auto cab = std::make_shared<TzCabecalhoRelatorio>(
      r.get(), false, false, false, false, false, std::vector<Variant>{}, 12, 1, 1, "", "", false);
  r->SetOnImprimirSecao([cab](TObject*, int s) {
    if (s == 1) cab->ImpressaoCabecalho();
  });
  Imprimir(*r, lines);
  r->SetOnImprimirSecao(nullptr);
  return r;
}

void BM_LayOut(benchmark::State& state) {
  auto layout = ReportLayout::Default();
  for (auto _ : state) {
    TzrwReport r(layout);
    Imprimir(r, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(r.Engine().Pages().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // What a kept section holds of its own (its shared shape not counted).
  TzrwReport r(layout);
  Imprimir(r, static_cast<int>(state.range(0)));
  size_t bytes = 0;
  const std::vector<const PrintedSection*> sections = r.Engine().Sections();
  for (const PrintedSection* s : sections) bytes += s->OwnBytes();
  state.counters["bytes_secao"] = static_cast<double>(bytes) / static_cast<double>(sections.size());
}
BENCHMARK(BM_LayOut)->Arg(1000)->Arg(10000);

void BM_Render(benchmark::State& state, const char* format) {
  auto r = Relatorio(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ostringstream out;
    RenderizarRelatorio(*r, format, out);
    benchmark::DoNotOptimize(out.str().size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_Render, log, "log")->Arg(10000);
BENCHMARK_CAPTURE(BM_Render, text, "text")->Arg(10000);
BENCHMARK_CAPTURE(BM_Render, html, "html")->Arg(10000);
BENCHMARK_CAPTURE(BM_Render, csv, "csv")->Arg(10000);
BENCHMARK_CAPTURE(BM_Render, pdf, "pdf")->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
