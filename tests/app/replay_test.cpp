// Capture of the provider's datasets (--save-datasets) and printing from them (--datasets).
#include <gtest/gtest.h>

#include "host/data/dataset_json.h"
#include "host/fields.h"
#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

// Prints the sample book to a log, capturing the datasets into `captura`.
std::string LogDireto(const PastaTeste& p, const Args& opcoes, const std::string& captura) {
  Args args =
      Mais({"print", "--db", LivroExemplo(), "--format", "log", "-o", p / "direto.log"}, opcoes);
  if (!captura.empty()) args = Mais(args, {"--save-datasets", captura});
  Execucao r = Zfis(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return LerArquivo(p / "direto.log");
}

std::string LogReproducao(const PastaTeste& p, const std::string& arquivo, const Args& opcoes,
                          const std::string& armazenamento) {
  Execucao r = Zfis(Mais({"print", "--datasets", arquivo, "--storage", armazenamento, "--format",
                          "log", "-o", p / "reproducao.log"},
                         opcoes));
  EXPECT_EQ(r.status, 0) << r.err;
  return Existe(p / "reproducao.log") ? LerArquivo(p / "reproducao.log") : std::string();
}

struct CasoIda {
  const char* nome;
  Args opcoes;
};
void PrintTo(const CasoIda& c, std::ostream* os) {
  *os << c.nome;
}

class IdaEVolta : public ::testing::TestWithParam<CasoIda> {};

// The replay of a capture prints what the tax book printed, in both storage kinds.
TEST_P(IdaEVolta, ReproducaoImprimeOMesmoLog) {
  PastaTeste p;
  const std::string captura = p / "captura.json";
  const std::string direto = LogDireto(p, GetParam().opcoes, captura);
  ASSERT_NE(direto.find(" s=10 "), std::string::npos);

  // The file holds every company of the run with its six datasets.
  auto empresas = ReadDataSetsFile(captura);
  ASSERT_FALSE(empresas.empty());
  for (const auto& e : empresas) {
    EXPECT_FALSE(e.NomeEmpresa.empty()) << e.CodigoEmpresa;
    for (const char* ds : {fld::cdsTotal, fld::cdsFilial, fld::cdsEstado, fld::cdsOperacaoFis,
                           fld::cdsImposto, fld::cdsDocFiscal})
      ASSERT_NE(e.Find(ds), nullptr) << ds;
    EXPECT_FALSE(e.Find(fld::cdsTotal)->rows.empty());
  }

  for (const char* armazenamento : {"memoria", "sqlite"}) {
    EXPECT_EQ(LogReproducao(p, captura, GetParam().opcoes, armazenamento), direto) << armazenamento;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Opcoes, IdaEVolta,
    ::testing::Values(
        CasoIda{"totais", {}}, CasoIda{"detalhado", {"--modelo", "detalhado"}},
        CasoIda{"detalhado_filial", {"--modelo", "detalhado", "--quebra", "filial"}},
        CasoIda{"st_detalhado", {"--modelo", "detalhado", "--imposto", "st"}},
        CasoIda{"st_totais", {"--imposto", "st"}},
        CasoIda{"quebra_operacao", {"--quebra-inicial-operacao", "--modelo", "detalhado"}},
        CasoIda{"contribuinte_operacao", {"--total-contribuinte", "--detalhar-operacao"}},
        CasoIda{"uma_empresa", {"--empresa", "2", "--modelo", "detalhado"}},
        CasoIda{
            "iss_periodo",
            {"--imposto", "iss", "--data-inicial", "01/01/2024", "--data-final", "31/03/2024"}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// A capture made while replaying holds the same datasets as the original, whatever storage
// kind served them.
TEST(Captura, RecapturaDaReproducaoIgualAOriginal) {
  PastaTeste p;
  const std::string original = p / "original.json";
  LogDireto(p, {"--modelo", "detalhado"}, original);
  for (const char* armazenamento : {"memoria", "sqlite"}) {
    const std::string de_novo = p / (std::string(armazenamento) + ".json");
    Execucao r =
        Zfis({"print", "--datasets", original, "--storage", armazenamento, "--modelo", "detalhado",
              "--format", "log", "-o", p / "x.log", "--save-datasets", de_novo});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LerArquivo(de_novo), LerArquivo(original)) << armazenamento;
  }
}

// --empresa picks among the file's companies; the replay of one company prints what the
// book prints for it.
TEST(Reproducao, EmpresaEscolhidaNoArquivo) {
  PastaTeste p;
  const std::string captura = p / "captura.json";
  LogDireto(p, {}, captura);
  ASSERT_GE(ReadDataSetsFile(captura).size(), 2u);
  const std::string direto = LogDireto(p, {"--empresa", "2"}, "");
  EXPECT_EQ(LogReproducao(p, captura, {"--empresa", "2"}, "memoria"), direto);
  EXPECT_EQ(direto.find("REmpresa=\"1 -"), std::string::npos);
}

// The heading's company name and the default period come from the file: the first and last
// launch date of the documents.
TEST(Reproducao, NomeEPeriodoDoArquivo) {
  PastaTeste p;
  const std::string arquivo = p / "caso.json";
  GravarArquivo(arquivo, R"({"companies": [
    {"CODIGOEMPRESA": 7, "NOMEEMPRESA": "Loja Sete", "datasets": {
      "cdsTotal": {"fields": [["ORIGEM", "string"], ["CODIGOESTAB", "integer"],
                              ["SIGLAESTADOORIGEM", "string"], ["TIPOIMPOSTO", "integer"],
                              ["VALORCONTABIL", "float"], ["BASEIMPOSTO", "float"],
                              ["VALORIMPOSTO", "float"]],
                   "rows": [["B", 1, "SP", 1, 100.0, 100.0, 18.0]]},
      "cdsFilial": {"fields": [["CODIGOESTAB", "integer"], ["APELIDOESTAB", "string"],
                               ["NOMEESTAB", "string"]],
                    "rows": [[1, "MATRIZ", "Matriz"]]},
      "cdsEstado": {"fields": [["SIGLAESTADO", "string"], ["NOMEESTADO", "string"]],
                    "rows": [["SP", "São Paulo"]]},
      "cdsDocFiscal": {"fields": [["CHAVELCTOFIS", "float"], ["datalctofis", "date"]],
                       "rows": [[1, "2024-02-20"], [2, null], [3, "2024-02-03"]]}}},
    {"CODIGOEMPRESA": 8, "datasets": {"cdsDocFiscal": {"fields": [["DATALCTOFIS", "date"]],
                                                      "rows": [["2024-01-15"]]}}}]})");
  // The period spans the documents of the companies that print (as a book's spans their
  // launches), not those of the whole file.
  Execucao r = Zfis({"print", "--datasets", arquivo, "--format", "log", "--empresa", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto linhas = Linhas(r.out);
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(Variavel(linhas[0], "REmpresa"), "7 - Loja Sete");
  EXPECT_EQ(Variavel(linhas[0], "RPeriodo"), "03/02/2024 a 20/02/2024");
  EXPECT_NE(r.out.find("RTotal=\"Total São Paulo\" RValorContabil=\"100,00\""), std::string::npos)
      << r.out;

  // Without documents in the file there is no default period: it must be given. A company
  // without a name prints with an empty one.
  const std::string sem_documentos = p / "sem_documentos.json";
  GravarArquivo(sem_documentos, R"({"companies": [{"CODIGOEMPRESA": 8, "datasets": {
      "cdsTotal": {"fields": [["ORIGEM", "string"], ["CODIGOESTAB", "integer"],
                              ["SIGLAESTADOORIGEM", "string"], ["TIPOIMPOSTO", "integer"],
                              ["VALORCONTABIL", "float"]],
                   "rows": [["A", 1, "RJ", 1, 5.0]]}}}]})");
  r = Zfis({"print", "--datasets", sem_documentos, "--format", "log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Data inicial"), std::string::npos) << r.err;
  r = Zfis({"print", "--datasets", sem_documentos, "--format", "log", "--data-inicial",
            "01/02/2024", "--data-final", "29/02/2024"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto sem_nome = Linhas(r.out);
  ASSERT_FALSE(sem_nome.empty());
  EXPECT_EQ(Variavel(sem_nome[0], "REmpresa"), "8");
  EXPECT_EQ(Variavel(sem_nome[0], "RPeriodo"), "01/02/2024 a 29/02/2024");
}

// The SQLite tables of a replay live in files whose path holds "temp", under the temporary
// folder, and nothing of them is left after the run.
TEST(Reproducao, SQLiteNaoDeixaArquivos) {
  PastaTeste p;
  const std::string captura = p / "captura.json";
  LogDireto(p, {"--modelo", "detalhado", "--imposto", "st"}, captura);
  PastaTeste tmp;
  Execucao r = Zfis({"print", "--datasets", captura, "--storage", "sqlite", "--modelo", "detalhado",
                     "--imposto", "st", "--format", "log", "-o", p / "r.log"},
                    {{"TMPDIR", tmp.Caminho()}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Conteudo(tmp.Caminho()).empty());
}

struct CasoRuim {
  const char* nome;
  const char* conteudo;              // the file; nullptr: no file at all
  Args opcoes;                       // beyond --datasets FILE
  std::vector<const char*> trechos;  // in the message, besides the file's name
};
void PrintTo(const CasoRuim& c, std::ostream* os) {
  *os << c.nome;
}

class ArquivoRuim : public ::testing::TestWithParam<CasoRuim> {};

constexpr const char* kTotalCabecalho =
    R"("cdsTotal": {"fields": [["ORIGEM", "string"], ["VALORCONTABIL", "float"]], "rows": )";

// One clear message naming the file (and where it applies, the dataset and the row), exit
// status 1, and no output written.
TEST_P(ArquivoRuim, MensagemClaraESemSaida) {
  PastaTeste p;
  const std::string arquivo = p / "caso.json";
  if (GetParam().conteudo) GravarArquivo(arquivo, GetParam().conteudo);
  Execucao r = Zfis(Mais({"print", "--datasets", arquivo, "--format", "log", "-o", p / "saida.log",
                          "--save-datasets", p / "captura.json"},
                         GetParam().opcoes));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Arquivo de datasets '" + arquivo + "'"), std::string::npos) << r.err;
  for (const char* t : GetParam().trechos) EXPECT_NE(r.err.find(t), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(Existe(p / "saida.log"));
  EXPECT_FALSE(Existe(p / "captura.json"));
}

const std::string kLinhaCurta =
    std::string(R"({"companies": [{"CODIGOEMPRESA": 1, "datasets": {)") + kTotalCabecalho +
    R"([["A", 1.0], ["B"]]}}}]})";
const std::string kTipoErrado =
    std::string(R"({"companies": [{"CODIGOEMPRESA": 1, "datasets": {)") + kTotalCabecalho +
    R"([["A", "mil"]]}}}]})";

INSTANTIATE_TEST_SUITE_P(
    Casos, ArquivoRuim,
    ::testing::Values(
        CasoRuim{"ausente", nullptr, {}, {"não pôde ser aberto"}},
        CasoRuim{"nao_json", "isto não é JSON", {}, {"JSON"}},
        CasoRuim{"outro_formato", R"({"empresas": []})", {}, {"companies"}},
        CasoRuim{"linha_curta", kLinhaCurta.c_str(), {}, {"cdsTotal", "linha 2"}},
        CasoRuim{"valor_tipo_errado", kTipoErrado.c_str(), {}, {"cdsTotal", "linha 1", "float"}},
        CasoRuim{"campo_tipo_errado",
                 R"({"companies": [{"CODIGOEMPRESA": 1, "datasets": {"cdsImposto":
                     {"fields": [["VALORIMPOSTO", "string"]], "rows": [["1"]]}}}]})",
                 {},
                 {"cdsImposto", "VALORIMPOSTO", "float"}},
        CasoRuim{"nome_nao_texto",
                 R"({"companies": [{"CODIGOEMPRESA": 1, "NOMEEMPRESA": 5}]})",
                 {},
                 {"empresa 1", "NOMEEMPRESA"}},
        CasoRuim{"empresa_repetida",
                 R"({"companies": [{"CODIGOEMPRESA": 3}, {"CODIGOEMPRESA": 3}]})",
                 {},
                 {"empresa 3"}},
        CasoRuim{"empresa_fora_do_arquivo",
                 R"({"companies": [{"CODIGOEMPRESA": 1}]})",
                 {"--empresa", "9", "--data-inicial", "01/01/2024", "--data-final", "31/01/2024"},
                 {"empresa 9", "não está no arquivo"}}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// A run that fails leaves no datasets file, and leaves one from before as it was.
TEST(Captura, SoGravadaQuandoTudoDeuCerto) {
  PastaTeste p;
  const std::string captura = p / "captura.json";
  struct Caso {
    const char* nome;
    Args opcoes;
  };
  const Caso casos[] = {
      {"parametro_recusado", {"--data-inicial", "31/03/2024", "--data-final", "01/01/2024"}},
      {"empresa_desconhecida", {"--empresa", "99"}},
      {"saida_impossivel", {"-o", p / "nao/existe.log"}},
  };
  for (const auto& c : casos) {
    Execucao r =
        Zfis(Mais({"print", "--db", LivroExemplo(), "--format", "log", "--save-datasets", captura},
                  c.opcoes));
    EXPECT_EQ(r.status, 1) << c.nome << ": " << r.err;
    EXPECT_FALSE(Existe(captura)) << c.nome;
  }
  GravarArquivo(captura, "anterior");
  Execucao r = Zfis({"print", "--db", LivroExemplo(), "--format", "log", "--save-datasets", captura,
                     "-o", p / "nao/existe.log"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LerArquivo(captura), "anterior");
  EXPECT_EQ(Conteudo(p.Caminho()), std::vector<std::string>{"captura.json"});
}

}  // namespace
}  // namespace zfis::test
