// The column captions follow the print mode, the main group and the tax type.

#include <gtest/gtest.h>

#include "host/framework/layout.h"
#include "tests/report/run/run_fixture.h"

namespace zfis::test {
namespace {

const char* const kDocumentos[] = {"etiPessoa",    "etiDataLctoFis", "etiNumeroNF",
                                   "etiEspecieNF", "etiSerieNF",     "etiCodigoCFOP"};
const char* const kICMS[] = {"etiBaseICMS", "etiValorICMS", "etqTotalBaseImposto",
                             "etqTotalValorImposto"};

struct Options {
  int modelo, quebra, tipo;
  bool quebraInicial = false, multipla = true;
};

Instance Configure(const Options& o) {
  Instance i = MakeInstance();
  i.r->FModelo = o.modelo;
  i.r->FQuebra = o.quebra;
  i.r->FTipoImposto = o.tipo;
  i.r->FListarComplementar = o.tipo == 12;
  i.r->FQuebraInicialPorOperacao = o.quebraInicial;
  i.r->FMultiplaSelecaoFilial = o.multipla;
  i.r->ConfigurarEtiquetas();
  return i;
}

TEST(ConfigurarEtiquetas, FirstColumnCaption) {
  const struct {
    Options o;
    bool visible;
    const char* caption;
    int left, width;
    bool autoSize;
  } cases[] = {
      {{1, 1, 1}, true, "Nr Lcto", 30, 42, true},
      {{1, 2, 1, true, true}, true, "Nr Lcto", 30, 42, true},
      {{2, 2, 1, true, true}, true, "Estado", 66, 60, false},
      {{2, 2, 1, true, false}, true, "Estado", 48, 60, false},
      {{2, 2, 1, false, true}, true, "Estado", 48, 60, false},
      {{2, 2, 1, false, false}, true, "Estado", 30, 60, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "modelo " << c.o.modelo << " quebra " << c.o.quebra << " inicial "
                 << c.o.quebraInicial << " multipla " << c.o.multipla);
    Instance i = Configure(c.o);
    const TzrLabel& l = i.report->LabelByName("etiNrLcto");
    EXPECT_EQ(l.Visible, c.visible);
    EXPECT_EQ(l.Caption, c.caption);
    EXPECT_EQ(l.Left, c.left);
    EXPECT_EQ(l.Width, c.width);
    EXPECT_EQ(l.AutoSize, c.autoSize);
  }
  for (Options hidden : {Options{2, 1, 1}, Options{3, 2, 1}, Options{7, 1, 1}}) {
    Instance i = Configure(hidden);
    EXPECT_FALSE(i.report->LabelByName("etiNrLcto").Visible)
        << hidden.modelo << "/" << hidden.quebra;
  }
}

TEST(ConfigurarEtiquetas, DocumentAndIcmsColumnsOnlyInTheDetailedMode) {
  const auto layout = ReportLayout::FromFile(std::string(ZFIS_SOURCE_DIR) +
                                             "/layouts/zFisORTotalImpostoEstado.json");
  const struct {
    Options o;
    bool documentos;
    int icms;  // 1 shown, 0 hidden, -1 as the layout has them
    int aliquota;
  } cases[] = {
      {{1, 1, 13}, true, 1, -1},  {{2, 1, 13}, false, 0, -1}, {{3, 1, 13}, false, 0, -1},
      {{1, 1, 1}, true, -1, -1},  {{2, 2, 1}, false, -1, -1}, {{1, 1, 12}, true, -1, 1},
      {{2, 1, 12}, false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "modelo " << c.o.modelo << " tipo " << c.o.tipo);
    Instance i = Configure(c.o);
    for (const char* name : kDocumentos)
      EXPECT_EQ(i.report->LabelByName(name).Visible, c.documentos) << name;
    for (const char* name : kICMS) {
      const bool expected = c.icms < 0 ? layout->FindLabel(name)->Visible : c.icms == 1;
      EXPECT_EQ(i.report->LabelByName(name).Visible, expected) << name;
    }
    const bool aliq =
        c.aliquota < 0 ? layout->FindLabel("etiAliqImposto")->Visible : c.aliquota == 1;
    EXPECT_EQ(i.report->LabelByName("etiAliqImposto").Visible, aliq);
  }
}

TEST(ConfigurarEtiquetas, LabelsTheLayoutHidesStayHiddenForOtherTaxTypes) {
  // Hide them first, as a previous configuration of the same report could have.
  Instance i = MakeInstance();
  for (const char* name : kICMS) i.report->LabelByName(name).Visible = false;
  i.report->LabelByName("etiAliqImposto").Visible = false;
  i.r->FModelo = 1;
  i.r->FQuebra = 1;
  i.r->FTipoImposto = 1;
  i.r->ConfigurarEtiquetas();
  for (const char* name : kICMS) EXPECT_FALSE(i.report->LabelByName(name).Visible) << name;
  EXPECT_FALSE(i.report->LabelByName("etiAliqImposto").Visible);
}

}  // namespace
}  // namespace zfis::test
