#include "livro/conferencia/conferencia.h"

#include <gtest/gtest.h>

namespace zfis {
namespace {

const std::map<std::string, std::string> kUfs = {
    {"Minas Gerais", "MG"}, {"São Paulo", "SP"}, {"Rio de Janeiro", "RJ"}};

// The period lines and the states' lines under each movement, whichever break names them.
TEST(ConferenciaTest, ReportTotalsFromTheSectionLog) {
  const std::string log =
      "p=1 s=1 RTitulo=\"Total de Impostos por Estado\"\n"
      "p=1 s=8 RQuebra=\"- Entradas\"\n"
      "p=1 s=10 etiTotal@30 RTotal=\"Minas Gerais\" RValorImposto=\"709,06\"\n"
      "p=1 s=10 etiTotal@30 RTotal=\"Total de Entradas do Período de 01/09/2020 a 30/09/2020\" "
      "RValorImposto=\"709,06\"\n"
      "p=1 s=8 RQuebra=\"- Saídas\"\n"
      "p=1 s=10 etiTotal@48 RTotal=\"0001  Posto\" RValorImposto=\"1,00\"\n"
      "p=1 s=10 etiTotal@30 RTotal=\"Total São Paulo\" RValorImposto=\"1.234,56\"\n"
      "p=1 s=10 etiTotal@30 RTotal=\"Total de Saídas do Período de 01/09/2020 a 30/09/2020\" "
      "RValorImposto=\"1.235,56\"\n";
  const TotaisRelatorio t = TotaisDoLog(log, "RValorImposto", kUfs);
  EXPECT_EQ(t.periodo, (std::map<std::string, double>{{"entradas", 709.06}, {"saidas", 1235.56}}));
  EXPECT_EQ(t.porEstado.at("entradas"), (std::map<std::string, double>{{"MG", 709.06}}));
  EXPECT_EQ(t.porEstado.at("saidas"), (std::map<std::string, double>{{"SP", 1234.56}}));
  EXPECT_TRUE(TotaisDoLog(log, "RValorSubTribut", kUfs).periodo.empty());
}

// Each state either side has is a check; a cent apart is a difference, less is not.
TEST(ConferenciaTest, ChecksPerStateFromBothSides) {
  ApuracaoLivro a;
  a.debitos = 100;
  a.creditos = 50.004;
  a.stPorUf = {{"SP", 10}, {"RJ", 5}};
  a.difalPorUf = {{"MG", 0}};
  FigurasLivro f;
  f.icms.periodo = {{"saidas", 100.001}, {"entradas", 50}};
  f.st.porEstado["saidas"] = {{"SP", 10}, {"MG", 2.5}};
  const Conferencia c = Comparar(a, f);
  std::map<std::string, std::pair<double, double>> comparadas;
  for (const LinhaConferencia& l : c.linhas) {
    if (!l.informativa) comparadas[l.verificacao] = {l.livro, l.efd};
  }
  EXPECT_EQ(comparadas, (std::map<std::string, std::pair<double, double>>{
                            {"ICMS das saídas x débitos (E110)", {100, 100}},
                            {"ICMS das entradas x créditos (E110)", {50, 50}},
                            {"ICMS-ST retido nas saídas x E210, MG", {2.5, 0}},
                            {"ICMS-ST retido nas saídas x E210, RJ", {0, 5}},
                            {"ICMS-ST retido nas saídas x E210, SP", {10, 10}},
                            {"Partilha do ICMS (UF de destino) x E310, MG", {0, 0}},
                        }));
  EXPECT_EQ(c.Divergencias(), 2);
}

}  // namespace
}  // namespace zfis
