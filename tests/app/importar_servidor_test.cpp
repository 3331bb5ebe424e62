// Imports into a book on the tests' PostgreSQL server, as a user runs them: the same rows and
// prints as the SQLite book, side by side for different establishments, one after the other
// (and the later replacing the earlier) for the same one, nothing left by a killed import,
// nothing left by a refused file, and no import for a role that may only read.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "livro/schema.h"
#include "tests/app/zfis_cli.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

const std::string kEfd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";

std::string NfeAmostras() {
  const std::string junto = std::string(ZFIS_SOURCE_DIR) + "/../shared/nfe-samples";
  return fs::exists(junto) ? junto : std::string("/work/shared/nfe-samples");
}

// Every row of every table of the book, each as its columns in the schema's order (amounts
// to the cent, rates to four places, null as "-"), sorted; the import's clock left out.
std::vector<std::string> Linhas(const std::string& livro) {
  auto l = LivroFiscal::AbrirLeitura(livro);
  std::vector<std::string> todas;
  for (const TabelaLivro& t : TabelasLivro()) {
    std::string sql;
    for (const ColunaLivro& c : t.colunas) sql += (sql.empty() ? "" : ", ") + c.nome;
    auto q = l->Banco().Preparar("SELECT " + sql + " FROM " + t.nome);
    std::vector<std::string> linhas;
    while (q->Step()) {
      std::string s = t.nome;
      for (size_t i = 0; i < t.colunas.size(); ++i) {
        const ColunaLivro& c = t.colunas[i];
        const int col = static_cast<int>(i);
        s += '|';
        if (c.nome == "importado_em") continue;
        if (q->IsNull(col)) {
          s += '-';
        } else if (c.tipo == TipoColuna::Inteiro) {
          s += std::to_string(q->Int(col));
        } else if (c.tipo == TipoColuna::Valor) {
          char v[64];
          std::snprintf(v, sizeof v, "%.4f", q->Double(col));
          s += v;
        } else {
          s += q->Text(col);
        }
      }
      linhas.push_back(std::move(s));
    }
    std::sort(linhas.begin(), linhas.end());
    todas.insert(todas.end(), linhas.begin(), linhas.end());
  }
  return todas;
}

std::string Um(const std::string& alvo, const std::string& sql) {
  auto q = banco::ConexaoPostgreSQL(alvo)->Preparar(sql);
  return q->Step() ? q->Text(0) : "(nada)";
}

std::string Log(const std::string& livro, const Args& opcoes = {},
                const Args& periodo = {"--data-inicial", "01/09/2020", "--data-final",
                                       "30/09/2020"}) {
  Execucao r = Zfis(Mais(Mais({"print", "--db", livro, "--format", "log"}, periodo), opcoes));
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// A CNPJ's two check digits after its first twelve.
std::string ComDigitos(std::string base) {
  for (int n : {12, 13}) {
    static const int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
    int soma = 0;
    for (int i = 0; i < n; ++i) soma += (base[static_cast<size_t>(i)] - '0') * pesos[13 - n + i];
    const int resto = soma % 11;
    base += static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
  }
  return base;
}

// The sample EFD file as filed by another company (its CNPJ in the opening record).
std::string OutraEmpresa(const PastaTeste& p, const std::string& raiz) {
  std::ifstream in(kEfd, std::ios::binary);
  std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t a = texto.find("|0000|");
  size_t campo = a;
  for (int i = 0; i < 6; ++i) campo = texto.find('|', campo + 1);  // the one before CNPJ
  const size_t fim = texto.find('|', campo + 1);
  texto.replace(campo + 1, fim - campo - 1, ComDigitos(raiz + "0001"));
  const std::string caminho = p / (raiz + ".txt");
  std::ofstream(caminho, std::ios::binary) << texto;
  return caminho;
}

// The sample EFD file as filed for October (the periods of its opening and its block E).
std::string Outubro(const PastaTeste& p) {
  std::ifstream in(kEfd, std::ios::binary);
  std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t a = texto.find("|01092020|30092020|"); a != std::string::npos;
       a = texto.find("|01092020|30092020|", a)) {
    texto.replace(a, 19, "|01102020|31102020|");
  }
  const std::string caminho = p / "outubro.txt";
  std::ofstream(caminho, std::ios::binary) << texto;
  return caminho;
}

// The CNPJ the sample file's opening record gives.
std::string CnpjDoArquivo(const std::string& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  std::string linha;
  std::getline(in, linha);
  size_t campo = linha.find("|0000|");
  for (int i = 0; i < 6; ++i) campo = linha.find('|', campo + 1);
  return linha.substr(campo + 1, linha.find('|', campo + 1) - campo - 1);
}

// Waits until the server shows a lock of `tipo` not granted (someone waiting for it).
bool AlguemEspera(const std::string& alvo, const std::string& condicao) {
  for (int i = 0; i < 600; ++i) {
    if (Um(alvo, "SELECT COUNT(*) FROM pg_locks WHERE NOT granted AND " + condicao) != "0")
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class ImportarServidor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kEfd)) GTEST_SKIP() << "sem " << kEfd;
    alvo_ = ServidorPG::Instancia().NovoBanco();
  }
  PastaTeste pasta_;
  std::string alvo_;
};

TEST_F(ImportarServidor, AnEfdFileGivesTheSameRowsAndPrintsAsInAnSQLiteBook) {
  const std::string arquivo = pasta_ / "livro.db";
  for (const std::string& livro : {arquivo, alvo_}) {
    Execucao r = Zfis({"import-efd", kEfd, "--db", livro});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("4537 documentos"), std::string::npos) << r.err;
  }
  const auto linhas = Linhas(arquivo);
  EXPECT_GT(linhas.size(), 2 * 4537u);
  EXPECT_EQ(Linhas(alvo_), linhas);
  for (const Args& opcoes : {Args{}, Args{"--modelo", "detalhado", "--quebra", "filial"}}) {
    EXPECT_EQ(Log(alvo_, opcoes), Log(arquivo, opcoes));
  }
  // NF-e into both as well, on top of the EFD.
  for (const std::string& livro : {arquivo, alvo_}) {
    Execucao r = Zfis({"import-nfe", NfeAmostras(), "--db", livro});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_EQ(Linhas(alvo_), Linhas(arquivo));
}

// Into a new database (the first import that makes the schema waits for the other) and into
// one made a book by db init.
TEST_F(ImportarServidor, TwoImportsOfDifferentEstablishmentsBothLand) {
  const std::string outra = OutraEmpresa(pasta_, "12345678");
  for (bool iniciado : {false, true}) {
    const std::string alvo = iniciado ? ServidorPG::Instancia().NovoBanco() : alvo_;
    if (iniciado) {
      ASSERT_EQ(Zfis({"db", "init", "--db", alvo}).status, 0);
    }
    ZfisEmCurso a({"import-efd", kEfd, "--db", alvo});
    ZfisEmCurso b({"import-efd", outra, "--db", alvo});
    Execucao ra = a.Esperar(), rb = b.Esperar();
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    EXPECT_EQ(Um(alvo,
                 "SELECT string_agg(e.cnpj || ':' || n, ',' ORDER BY e.cnpj) FROM (SELECT "
                 "codigo_empresa, codigo_estab, COUNT(*) AS n FROM lancamento_fiscal GROUP BY 1, "
                 "2) l JOIN estabelecimento e USING (codigo_empresa, codigo_estab)"),
              ComDigitos("123456780001") + ":4537," + CnpjDoArquivo(kEfd) + ":4537");
    EXPECT_EQ(Um(alvo, "SELECT COUNT(*) || ' ' || COUNT(DISTINCT codigo_empresa) FROM empresa"),
              "2 2");
  }
}

TEST_F(ImportarServidor, ASecondImportOfTheSamePeriodWaitsAndThenReplacesTheFirst) {
  Execucao r = Zfis({"import-efd", kEfd, "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto antes = Linhas(alvo_);
  // Another writer of the establishment's month holds its lock.
  auto outro = LivroFiscal::AbrirGravacao(alvo_);
  outro->IniciarGravacao();
  outro->TravarGravacao("EFD do estabelecimento " + CnpjDoArquivo(kEfd) + ", 09/2020");
  ZfisEmCurso segunda({"import-efd", kEfd, "--db", alvo_});
  ASSERT_TRUE(AlguemEspera(alvo_, "locktype = 'advisory'"));
  outro->Banco().Confirmar();
  r = segunda.Esperar();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("aguardando"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4537 lançamentos anteriores substituídos"), std::string::npos) << r.err;
  EXPECT_EQ(Um(alvo_, "SELECT COUNT(*) FROM lancamento_fiscal"), "4537");
  // The same rows but the launches' keys and the tax rows' ids, new ones.
  EXPECT_EQ(Um(alvo_, "SELECT MIN(chave_lcto_fis) > 4537 FROM lancamento_fiscal"), "t");
  EXPECT_EQ(Linhas(alvo_).size(), antes.size());
}

// The lock is the establishment's month: another month of it goes on meanwhile.
TEST_F(ImportarServidor, AnotherMonthOfTheEstablishmentDoesNotWait) {
  Execucao r = Zfis({"import-efd", kEfd, "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  auto outro = LivroFiscal::AbrirGravacao(alvo_);
  outro->IniciarGravacao();
  outro->TravarGravacao("EFD do estabelecimento " + CnpjDoArquivo(kEfd) + ", 09/2020");
  r = Zfis({"import-efd", Outubro(pasta_), "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("aguardando"), std::string::npos) << r.err;
  outro->Banco().Confirmar();
  EXPECT_EQ(Um(alvo_,
               "SELECT string_agg(to_char(data_lcto_fis, 'MM') || ':' || n, ',') FROM (SELECT "
               "date_trunc('month', data_lcto_fis)::date AS data_lcto_fis, COUNT(*) AS n FROM "
               "lancamento_fiscal GROUP BY 1 ORDER BY 1) m"),
            "09:4537,10:4537");
}

TEST_F(ImportarServidor, AnImportKilledMidwayLeavesTheBookAsBefore) {
  Execucao r = Zfis({"import-efd", kEfd, "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto antes = Linhas(alvo_);
  // The tax rows held by another transaction: the import stops there, its company, persons
  // and first launch written.
  auto bloqueio = banco::ConexaoPostgreSQL(alvo_);
  bloqueio->Iniciar();
  bloqueio->Executar("LOCK TABLE imposto_lancamento IN EXCLUSIVE MODE");
  ZfisEmCurso importacao({"import-efd", OutraEmpresa(pasta_, "87654321"), "--db", alvo_});
  ASSERT_TRUE(AlguemEspera(alvo_, "relation = 'imposto_lancamento'::regclass"));
  ::kill(importacao.Pid(), SIGKILL);
  r = importacao.Esperar();
  EXPECT_EQ(r.status, 128 + SIGKILL);
  bloqueio->Desfazer();
  EXPECT_EQ(Linhas(alvo_), antes);
  // Nothing of it held either: the same file goes in now.
  r = Zfis({"import-efd", OutraEmpresa(pasta_, "87654321"), "--db", alvo_});
  EXPECT_EQ(r.status, 0) << r.err;
}

// The server's transaction begins while the file is read: a file refused at its first lines
// (not an EFD) or near its end (an invalid CFOP) leaves a new database without the schema and a
// book with rows as it was.
TEST_F(ImportarServidor, ARefusedFileLeavesTheServerAsItWas) {
  const std::string naoEfd = pasta_ / "nao_efd.txt";
  std::ofstream(naoEfd, std::ios::binary) << "isto não é uma escrituração\n";
  Execucao r = Zfis({"import-efd", naoEfd, "--db", alvo_});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.err.empty());
  EXPECT_EQ(Um(alvo_, "SELECT COUNT(*) FROM pg_class WHERE relname = 'zfis_esquema'"), "0");

  r = Zfis({"import-efd", kEfd, "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto antes = Linhas(alvo_);
  std::ifstream in(kEfd, std::ios::binary);
  std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t c190 = texto.rfind("\n|C190|");  // the file's last analytical record
  ASSERT_NE(c190, std::string::npos);
  const size_t cfop = texto.find('|', c190 + 8) + 1;  // after the CST
  texto.replace(cfop, texto.find('|', cfop) - cfop, "ABCD");
  const std::string ruim = pasta_ / "cfop_invalido.txt";
  std::ofstream(ruim, std::ios::binary) << texto;
  r = Zfis({"import-efd", ruim, "--db", alvo_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("campo CFOP"), std::string::npos) << r.err;
  EXPECT_EQ(Linhas(alvo_), antes);
}

TEST_F(ImportarServidor, ARoleThatMayOnlyReadIsRefusedInWords) {
  Execucao r = Zfis({"db", "init", "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  ServidorPG::Instancia().CriarUsuario("so_le", "Le1234", true, "zfis_leitura");
  const std::string leitor = ServidorPG::ComoUsuario(alvo_, "so_le");
  r = Zfis({"import-efd", kEfd, "--db", leitor});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("só lhe permite ler"), std::string::npos) << r.err;
  r = Zfis({"import-nfe", NfeAmostras(), "--db", leitor});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("só lhe permite ler"), std::string::npos) << r.err;
  EXPECT_EQ(Um(alvo_, "SELECT COUNT(*) FROM lancamento_fiscal"), "0");
}

TEST_F(ImportarServidor, TheSampleBookOnTheServerHasTheFilesRowsAndPrint) {
  Execucao r = Zfis({"sample", "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Linhas(alvo_), Linhas(LivroExemplo()));
  const Args trimestre = {"--data-inicial", "01/01/2024", "--data-final", "31/03/2024"};
  EXPECT_EQ(Log(alvo_, {}, trimestre), Log(LivroExemplo(), {}, trimestre));
  // Only into an empty book.
  r = Zfis({"sample", "--db", alvo_});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("já tem empresas"), std::string::npos) << r.err;
  // An import after it takes keys after the sample's.
  r = Zfis({"import-efd", kEfd, "--db", alvo_});
  ASSERT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace zfis::test
