// The replay provider: a datasets file's companies served like the fiscal provider's.
#include "host/provider/replay.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/fields.h"
#include "host/provider/provider.h"
#include "tests/support/mensagem.h"

namespace zfis {

// A failing parameterised case names its storage kind.
static void PrintTo(ArmazenamentoProvedor a, std::ostream* os) {
  *os << (a == ArmazenamentoProvedor::SQLite ? "sqlite" : "memoria");
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kArquivo = R"({"companies": [
  {"CODIGOEMPRESA": 1, "NOMEEMPRESA": "Um", "datasets": {
    "cdsTotal": {"fields": [["origem", "string"], ["SIGLAESTADOORIGEM", "string"],
                            ["VALORCONTABIL", "float"], ["EXTRA", "boolean"]],
                 "rows": [["B", "SP", 10.0, true], ["A", "RJ", 20.0, null]]},
    "cdsImposto": {"fields": [["CHAVELCTOFIS", "integer"], ["VALORIMPOSTO", "float"],
                              ["DATALCTOFIS", "date"]],
                   "rows": [[5, 1.5, "2024-03-01"], [3, 2.5, "2024-03-02"], [4, 3.5, null]]},
    "cdsDocFiscal": {"fields": [["CHAVELCTOFIS", "float"]], "rows": [[3.0], [4.0], [5.0]]}}},
  {"CODIGOEMPRESA": 2, "datasets": {
    "cdsTotal": {"fields": [["ORIGEM", "string"]], "rows": [["A"]]}}}]})";

struct Fixture {
  std::shared_ptr<const DadosReproducao> dados =
      PrepararReproducao(ReadDataSetsText(kArquivo, "caso.json"), "caso.json");
};

void Empresa(TzDMPowerParam& dm, const std::string& codigo) {
  dm.Parametros().Param("pCodigoEmpresa").SetAsString(codigo);
}

std::vector<std::string> Coluna(TDataSet& ds, const std::string& campo) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName(campo).AsString());
  return out;
}

class ReproducaoArmazenamento : public ::testing::TestWithParam<ArmazenamentoProvedor> {};

// Each Processar delivers the company's rows afresh, whatever the previous listing left on
// the datasets (filter, range, index, edits), and picks the company by "pCodigoEmpresa"
// alone.
TEST_P(ReproducaoArmazenamento, CadaProcessarEntregaOsDadosDeNovo) {
  Fixture f;
  TzFisDPReproducao dm(f.dados, GetParam());
  // Parameters the real provider has are accepted and ignored.
  dm.Parametros().Param("pSiglaEstado").SetAsString("SP");
  dm.Parametros().Param("pDataInicial").SetAsString("01/01/2030");
  Empresa(dm, "1");
  dm.Processar();
  EXPECT_EQ(dm.UsaSQLite(), GetParam() == ArmazenamentoProvedor::SQLite);

  TDataSet& total = *dm.FindComponent(fld::cdsTotal);
  TDataSet& imposto = *dm.DataSetImposto();
  EXPECT_EQ(Coluna(total, "ORIGEM"), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(Coluna(imposto, fld::CHAVELCTOFIS), (std::vector<std::string>{"5", "3", "4"}));

  // What a listing does to the datasets.
  total.SetIndexFieldNames("ORIGEM");
  total.SetFilter("ORIGEM = 'A'");
  total.SetFiltered(true);
  total.First();
  total.Edit();
  total.FieldByName(fld::VALORCONTABIL).SetAsFloat(99);
  total.Post();
  imposto.SetIndexFieldNames(fld::CHAVELCTOFIS);
  imposto.SetRange({Variant(3)}, {Variant(4)});
  imposto.First();
  imposto.Delete();

  dm.Processar();
  TDataSet& total2 = *dm.FindComponent(fld::cdsTotal);
  TDataSet& imposto2 = *dm.DataSetImposto();
  for (TDataSet* ds : {&total2, &imposto2}) {
    EXPECT_FALSE(ds->Filtered()) << ds->Name;
    EXPECT_EQ(ds->IndexFieldNames(), "") << ds->Name;
    EXPECT_FALSE(ds->HasRange()) << ds->Name;
  }
  EXPECT_EQ(Coluna(total2, fld::VALORCONTABIL), (std::vector<std::string>{"10", "20"}));
  EXPECT_EQ(Coluna(imposto2, fld::CHAVELCTOFIS), (std::vector<std::string>{"5", "3", "4"}));

  Empresa(dm, "2");
  dm.Processar();
  EXPECT_EQ(Coluna(*dm.FindComponent(fld::cdsTotal), "ORIGEM"), std::vector<std::string>{"A"});
  EXPECT_TRUE(dm.DataSetImposto()->IsEmpty());
  EXPECT_TRUE(dm.FindComponent(fld::cdsFilial)->IsEmpty());
}

// The provider's fields are always there (null where the file lacks them), with the file's
// spelling and type; the file's other fields follow.
TEST_P(ReproducaoArmazenamento, CamposDoProvedorMaisOsDoArquivo) {
  Fixture f;
  TzFisDPReproducao dm(f.dados, GetParam());
  Empresa(dm, "1");
  dm.Processar();
  TDataSet& total = *dm.FindComponent(fld::cdsTotal);
  TzFisDPListarLctoFisTotal real;
  const auto campos_reais = real.FindComponent(fld::cdsTotal)->FieldDefs();
  const auto campos = total.FieldDefs();
  ASSERT_EQ(campos.size(), campos_reais.size() + 1);
  for (std::size_t i = 0; i < campos_reais.size(); ++i)
    EXPECT_TRUE(SameText(campos[i].Name, campos_reais[i].Name)) << campos[i].Name;
  EXPECT_EQ(campos[0].Name, "origem");
  EXPECT_EQ(campos.back().Name, "EXTRA");
  total.First();
  EXPECT_TRUE(total.FieldByName(fld::CODIGOESTAB).IsNull());
  EXPECT_EQ(total.FieldByName("extra").AsString(), "True");

  // Every dataset the report reads exists, even those the file lacks.
  for (const char* nome : {fld::cdsFilial, fld::cdsEstado, fld::cdsOperacaoFis})
    ASSERT_NE(dm.FindComponent(nome), nullptr) << nome;
  EXPECT_NE(dm.DataSetDocFiscal()->FindField(fld::DATALCTOFIS), nullptr);
  EXPECT_EQ(dm.DataSetDocFiscal()->RecordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Armazenamentos, ReproducaoArmazenamento,
                         ::testing::Values(ArmazenamentoProvedor::Memoria,
                                           ArmazenamentoProvedor::SQLite),
                         [](const auto& caso) {
                           return caso.param == ArmazenamentoProvedor::SQLite ? "sqlite"
                                                                              : "memoria";
                         });

// The SQLite tables live in files whose path holds "temp" only in their own names (the
// report derives its copies' names from it), and go with the provider.
TEST(ReproducaoSQLite, ArquivosTemporariosRemovidos) {
  Fixture f;
  std::string pasta, arquivo;
  {
    TzFisDPReproducao dm(f.dados, ArmazenamentoProvedor::SQLite);
    Empresa(dm, "1");
    dm.Processar();
    pasta = dm.PastaTemporaria();
    ASSERT_FALSE(pasta.empty());
    EXPECT_EQ(fs::path(pasta).filename().string().find("temp"), std::string::npos);
    auto& t = FDTSQLite(dm.DataSetImposto());
    arquivo = t.Connection().Params["Database"];
    EXPECT_EQ(arquivo.rfind(pasta, 0), 0u);
    EXPECT_NE(fs::path(arquivo).filename().string().find("temp"), std::string::npos);
    EXPECT_TRUE(fs::exists(arquivo));
    Empresa(dm, "2");
    dm.Processar();
  }
  EXPECT_FALSE(fs::exists(arquivo));
  EXPECT_FALSE(fs::exists(pasta));
}

// Automatic storage: SQLite once the company's tax rows pass the settings' limit.
TEST(ReproducaoSQLite, AutomaticoPeloLimite) {
  Fixture f;
  const ConfiguracaoProvedor anterior = ConfiguracaoAtualProvedor();
  ConfiguracaoProvedor c = anterior;
  c.limiteLinhas = 2;
  ConfigurarProvedor(c);
  TzFisDPReproducao dm(f.dados, ArmazenamentoProvedor::Automatico);
  Empresa(dm, "1");  // three tax rows
  dm.Processar();
  const bool um = dm.UsaSQLite();
  Empresa(dm, "2");  // none
  dm.Processar();
  const bool dois = dm.UsaSQLite();
  ConfigurarProvedor(anterior);
  EXPECT_TRUE(um);
  EXPECT_FALSE(dois);
}

// A company not in the file is refused by name, and leaves no rows of the previous one.
TEST(Reproducao, EmpresaForaDoArquivo) {
  Fixture f;
  TzFisDPReproducao dm(f.dados, ArmazenamentoProvedor::Memoria);
  Empresa(dm, "1");
  dm.Processar();
  Empresa(dm, "3");
  EXPECT_EQ(test::MensagemDe([&] { dm.Processar(); }),
            "Arquivo de datasets 'caso.json': a empresa 3 não está no arquivo.");
  EXPECT_TRUE(dm.FindComponent(fld::cdsTotal)->IsEmpty());
  EXPECT_TRUE(dm.DataSetImposto()->IsEmpty());
}

// Field types must be the provider's (the numeric types stand for each other).
TEST(Reproducao, TiposDosCampos) {
  struct Caso {
    const char* campo;
    const char* tipo;
    const char* valor;
    bool aceito;
  };
  const Caso casos[] = {
      {"CODIGOESTAB", "float", "1.0", true},       {"VALORCONTABIL", "integer", "7", true},
      {"VALORCONTABIL", "string", "\"7\"", false}, {"ORIGEM", "integer", "1", false},
      {"ORIGEM", "date", "\"2024-01-01\"", false},
  };
  for (const auto& c : casos) {
    const std::string texto = std::string(R"({"companies": [{"CODIGOEMPRESA": 4, "datasets": {)") +
                              R"("cdsTotal": {"fields": [[")" + c.campo + R"(", ")" + c.tipo +
                              R"("]], "rows": [[)" + c.valor + "]]}}}]}";
    auto empresas = ReadDataSetsText(texto, "t.json");
    if (c.aceito) {
      EXPECT_NO_THROW(PrepararReproducao(empresas, "t.json")) << c.campo << " " << c.tipo;
    } else {
      try {
        PrepararReproducao(empresas, "t.json");
        ADD_FAILURE() << c.campo << " " << c.tipo << " accepted";
      } catch (const Exception& e) {
        const std::string m = e.what();
        EXPECT_NE(m.find("'t.json'"), std::string::npos) << m;
        EXPECT_NE(m.find("empresa 4"), std::string::npos) << m;
        EXPECT_NE(m.find("'cdsTotal'"), std::string::npos) << m;
        EXPECT_NE(m.find(c.campo), std::string::npos) << m;
      }
    }
  }
  EXPECT_THROW(PrepararReproducao(
                   ReadDataSetsText(
                       R"({"companies": [{"CODIGOEMPRESA": 1}, {"CODIGOEMPRESA": 1}]})", "t.json"),
                   "t.json"),
               Exception);
}

// While registered, CriarDMNovo makes replay providers under the fiscal provider's name;
// afterwards the fiscal provider is back. Observers see the replay's runs too.
TEST(RegistroReproducao, SubstituiEDevolveOProvedor) {
  Fixture f;
  std::vector<int> vistos;
  DefinirObservadorProcessar([&](TzDMPowerParam& dm) {
    vistos.push_back(StrToIntDef(dm.Parametros().Param("pCodigoEmpresa").AsString(), 0));
    EXPECT_FALSE(dm.FindComponent(fld::cdsTotal)->IsEmpty());
  });
  {
    RegistroReproducao registro(f.dados, ArmazenamentoProvedor::Memoria);
    auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
    EXPECT_NE(dynamic_cast<TzFisDPReproducao*>(dm.get()), nullptr);
    Empresa(*dm, "2");
    dm->Processar();
  }
  DefinirObservadorProcessar({});
  EXPECT_EQ(vistos, std::vector<int>{2});
  auto dm = CriarDMNovo("TzFisDPListarLctoFisTotal");
  EXPECT_NE(dynamic_cast<TzFisDPListarLctoFisTotal*>(dm.get()), nullptr);
}

}  // namespace
}  // namespace zfis
