// A whole book copied into another: every row of every table arrives as it was, in one
// transaction that a failure or a differing check leaves unwritten.
#include "livro/copia.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "tests/support/livro_teste.h"
#include "tests/support/mensagem.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

// Runs `sql` on the book at `caminho`, closing it before the test goes on.
void Alterar(const std::string& caminho, const std::string& sql) {
  auto livro = LivroFiscal::AbrirEscrita(caminho);
  Exec(livro->Handle(), sql);
}

// The small book of the provider tests, with a row in every table and values a careless
// copy loses: nulls, accented text, fractions of a cent, a rate with decimals.
void CriarLivroCompleto(const std::string& caminho) {
  CriarLivroPequeno(caminho);
  auto livro = LivroFiscal::AbrirEscrita(caminho);
  Exec(livro->Handle(), R"SQL(
INSERT INTO arquivo_importado VALUES (1, 'efd-março.txt', 'abc123', 1, '2024-03-01',
                                      '2024-03-31', '2024-04-10T08:30:00');
INSERT INTO apuracao_icms (id, codigo_empresa, codigo_estab, data_inicial, data_final, arquivo,
                           vl_tot_debitos, vl_tot_creditos, vl_icms_recolher)
  VALUES (1, 1, 1, '2024-03-01', '2024-03-31', 'abc123', 1234.56, 0.125, 1234.435);
INSERT INTO ajuste_apuracao_icms VALUES (1, 1, 'SP020001', 'Estorno de crédito', 10.5),
                                        (2, 1, 'SP010002', NULL, 0.01);
INSERT INTO apuracao_icms_st (id, codigo_empresa, codigo_estab, sigla_estado, data_inicial,
                              data_final, ind_mov, vl_retencao_st)
  VALUES (1, 1, 1, 'MG', '2024-03-01', '2024-03-31', '1', 210.0);
INSERT INTO apuracao_difal (id, codigo_empresa, codigo_estab, sigla_estado, data_inicial,
                            data_final, ind_mov, vl_tot_debitos_difal, vl_tot_deb_fcp)
  VALUES (1, 1, 1, 'BA', '2024-03-01', '2024-03-31', '1', 33.3, 6.66);
UPDATE imposto_lancamento SET aliq_imposto = 4.6875, cst = '020' WHERE id = 1;
UPDATE lancamento_fiscal SET chave_acesso = '3524031122233300018155001000000501100000501',
  data_emissao = '2024-03-04', valor_documento = 1050.004 WHERE chave_lcto_fis = 1;
)SQL");
}

// Every row of every table as SQLite quotes its values, in key order.
std::map<std::string, std::vector<std::string>> Conteudo(const std::string& caminho) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  std::map<std::string, std::vector<std::string>> tabelas;
  for (const TabelaLivro& t : TabelasLivro()) {
    std::string sql = "SELECT ";
    for (const ColunaLivro& c : t.colunas)
      sql += (&c == &t.colunas.front() ? "quote(" : " || '|' || quote(") + c.nome + ")";
    sql += " FROM " + t.nome + " ORDER BY 1";
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(livro->Handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    auto& linhas = tabelas[t.nome];
    while (sqlite3_step(st) == SQLITE_ROW)
      linhas.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  return tabelas;
}

long Contar(const std::string& caminho, const std::string& sql) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(livro->Handle(), sql.c_str(), -1, &st, nullptr);
  const long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

// Nothing of a copy under construction stays in the folder.
bool SemSobras(const PastaTemporaria& pasta) {
  for (const std::string& nome : pasta.Nomes())
    if (nome.find("importando") != std::string::npos) return false;
  return true;
}

// The tables the copy walks are those a new book has: a table added to the schema is
// copied without another list to keep.
TEST(CopiaLivroTest, TheTablesWalkedAreThoseOfANewBook) {
  PastaTemporaria pasta;
  auto livro = LivroFiscal::AbrirEscrita(pasta / "novo.db");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(livro->Handle(),
                     "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &st,
                     nullptr);
  std::vector<std::string> doLivro, copiadas;
  while (sqlite3_step(st) == SQLITE_ROW)
    doLivro.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  for (const TabelaLivro& t : TabelasLivro()) copiadas.push_back(t.nome);
  std::sort(copiadas.begin(), copiadas.end());
  EXPECT_EQ(copiadas, doLivro);
  // Keys and kinds as declared.
  const TabelaLivro& estab = TabelasLivro()[2];
  ASSERT_EQ(estab.nome, "estabelecimento");
  EXPECT_TRUE(estab.colunas[0].chave && estab.colunas[1].chave && !estab.colunas[2].chave);
  EXPECT_EQ(estab.colunas[0].tipo, TipoColuna::Inteiro);
  EXPECT_EQ(estab.colunas[2].tipo, TipoColuna::Texto);
}

TEST(CopiaLivroTest, EveryRowArrivesAsItWasIntoANewBookOrAnEmptyOne) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db";
  CriarLivroCompleto(origem);
  const std::string vazio = pasta / "vazio.db";
  LivroFiscal::AbrirEscrita(vazio);  // the schema and the states only
  for (const std::string& destino : {pasta / "novo.db", vazio}) {
    std::map<std::string, std::pair<long, long>> progresso;
    OpcoesCopia o;
    o.progresso = [&](const std::string& t, long feito, long total) {
      progresso[t] = {feito, total};
    };
    const ResultadoCopia r = CopiarLivro(origem, destino, o);
    EXPECT_TRUE(r.Confere());
    EXPECT_EQ(Conteudo(destino), Conteudo(origem)) << destino;
    ASSERT_EQ(r.tabelas.size(), TabelasLivro().size());
    for (const ConferenciaTabela& t : r.tabelas) {
      EXPECT_EQ(t.linhasOrigem, t.linhasDestino);
      EXPECT_GT(t.linhasOrigem, 0) << t.tabela;
      EXPECT_EQ(progresso[t.tabela], std::make_pair(static_cast<long>(t.linhasOrigem),
                                                    static_cast<long>(t.linhasOrigem)))
          << t.tabela;
    }
    // Amounts add up at cents, row by row: 0,125 counts as 0,13 and 1.234,435 as 1.234,44.
    EXPECT_EQ(r.tabelas[8].tabela, "apuracao_icms");
    EXPECT_EQ(r.tabelas[8].centavosOrigem, 123456 + 13 + 123444);
  }
  EXPECT_TRUE(SemSobras(pasta));
}

// Many rows go in INSERTs of many rows each; a table's last, shorter, INSERT included.
TEST(CopiaLivroTest, ALargerBookCopiesWhole) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db";
  CriarLivroPequeno(origem);
  Alterar(origem,
          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
          "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_cfop, "
          "valor_contabil, valor_imposto) SELECT 1 + i % 10, 1, 5102, i * 1.01, i * 0.07 FROM n");
  const std::string destino = pasta / "copia.db";
  EXPECT_TRUE(CopiarLivro(origem, destino).Confere());
  EXPECT_EQ(Conteudo(destino), Conteudo(origem));
}

TEST(CopiaLivroTest, ADestinationWithDataIsRefusedUnlessReplaced) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db", destino = pasta / "destino.db";
  CriarLivroCompleto(origem);
  CriarLivroPequeno(destino);
  Alterar(destino, "DELETE FROM imposto_lancamento WHERE chave_lcto_fis > 2");
  const auto antes = Conteudo(destino);
  EXPECT_EQ(MensagemDe([&] { CopiarLivro(origem, destino); }),
            "O livro de destino '" + destino +
                "' já contém 10 lançamentos: a cópia não junta livros. Indique um destino novo "
                "ou vazio, ou use --substituir para trocar o que ele contém pelo livro de "
                "origem.");
  EXPECT_EQ(Conteudo(destino), antes);

  // A book with companies but no launch is no empty book either.
  const std::string soEmpresa = pasta / "empresa.db";
  Exec(LivroFiscal::AbrirEscrita(soEmpresa)->Handle(),
       "INSERT INTO empresa (codigo_empresa, nome) VALUES (9, 'Outra')");
  EXPECT_NE(MensagemDe([&] { CopiarLivro(origem, soEmpresa); }).find("já contém dados"),
            std::string::npos);

  OpcoesCopia o;
  o.substituir = true;
  EXPECT_TRUE(CopiarLivro(origem, destino, o).Confere());
  EXPECT_EQ(Conteudo(destino), Conteudo(origem));
}

TEST(CopiaLivroTest, TheSameBookUnderAnotherNameIsRefused) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db";
  CriarLivroPequeno(origem);
  ASSERT_EQ(::link(origem.c_str(), (pasta / "elo.db").c_str()), 0);
  OpcoesCopia o;
  o.substituir = true;
  for (const std::string& destino : {origem, pasta / "./origem.db", pasta / "elo.db"}) {
    EXPECT_EQ(MensagemDe([&] { CopiarLivro(origem, destino, o); }),
              "A origem e o destino da cópia são o mesmo livro fiscal ('" + origem + "').");
  }
  EXPECT_EQ(Contar(origem, "SELECT COUNT(*) FROM lancamento_fiscal"), 10);
}

// A copy stopped midway (here a source whose launch names a person it lacks, which the
// destination refuses) leaves no new book and an existing one as it was.
TEST(CopiaLivroTest, AFailureMidwayLeavesNothingWritten) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db";
  CriarLivroPequeno(origem);
  Alterar(origem,
          "PRAGMA foreign_keys = OFF; UPDATE lancamento_fiscal SET codigo_pessoa = 999 "
          "WHERE chave_lcto_fis = 3");
  const std::string novo = pasta / "novo.db";
  const std::string m = MensagemDe([&] { CopiarLivro(origem, novo); });
  EXPECT_NE(m.find("Não foi possível gravar a tabela lancamento_fiscal no livro de destino"),
            std::string::npos)
      << m;
  EXPECT_FALSE(std::filesystem::exists(novo));
  EXPECT_TRUE(SemSobras(pasta));

  const std::string existente = pasta / "existente.db";
  CriarLivroCompleto(existente);
  const auto antes = Conteudo(existente);
  OpcoesCopia o;
  o.substituir = true;
  EXPECT_NE(MensagemDe([&] { CopiarLivro(origem, existente, o); }), "(sem erro)");
  EXPECT_EQ(Conteudo(existente), antes);
}

// The check reads what the destination holds, not what was sent: a destination that
// changes a row on its way in (a trigger here) fails it, and the copy is undone.
TEST(CopiaLivroTest, ACopyThatDiffersFromItsSourceIsUndone) {
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db", destino = pasta / "destino.db";
  CriarLivroCompleto(origem);
  CriarLivroPequeno(destino);
  Exec(LivroFiscal::AbrirEscrita(destino)->Handle(),
       "CREATE TRIGGER arredonda AFTER INSERT ON imposto_lancamento WHEN NEW.id = 5 BEGIN "
       "UPDATE imposto_lancamento SET valor_imposto = valor_imposto + 0.01 WHERE id = NEW.id; "
       "END; "
       "CREATE TRIGGER perde AFTER INSERT ON ajuste_apuracao_icms WHEN NEW.id = 2 BEGIN "
       "DELETE FROM ajuste_apuracao_icms WHERE id = NEW.id; END;");
  const auto antes = Conteudo(destino);
  OpcoesCopia o;
  o.substituir = true;
  try {
    CopiarLivro(origem, destino, o);
    FAIL() << "a cópia divergente foi aceita";
  } catch (const CopiaDivergente& e) {
    EXPECT_NE(std::string(e.what()).find("nada foi gravado"), std::string::npos);
    const ResultadoCopia& r = e.Resultado();
    EXPECT_FALSE(r.Confere());
    std::map<std::string, std::vector<std::string>> divergentes;
    for (const ConferenciaTabela& t : r.tabelas)
      if (!t.Confere()) divergentes[t.tabela] = t.divergentes;
    EXPECT_EQ(divergentes, (std::map<std::string, std::vector<std::string>>{
                               {"imposto_lancamento", {"valor_imposto"}},
                               {"ajuste_apuracao_icms", {"id", "id_apuracao", "valor"}}}));
    EXPECT_EQ(r.tabelas[9].linhasOrigem, 2);
    EXPECT_EQ(r.tabelas[9].linhasDestino, 1);
  }
  EXPECT_EQ(Conteudo(destino), antes);
}

std::string Um(const std::string& alvo, const std::string& sql) {
  auto c = banco::ConexaoPostgreSQL(alvo);
  auto q = c->Preparar(sql);
  return q->Step() ? q->Text(0) : "(nada)";
}

// There and back through a server: the rows come back as they were, amounts at the cent the
// server keeps (0,125 as 0,13), and the check agrees on the way out and on the way in.
TEST(CopiaLivroServidorTest, ThereAndBackGivesTheSameRowsAtTheCent) {
  ServidorPG& s = ServidorPG::Instancia();
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db";
  CriarLivroCompleto(origem);
  const std::string servidor = s.NovoBanco();  // no schema yet: the copy makes it
  EXPECT_TRUE(CopiarLivro(origem, servidor).Confere());
  EXPECT_EQ(Um(servidor, "SELECT valor_documento FROM lancamento_fiscal WHERE chave_lcto_fis = 1"),
            "1050.00");
  const std::string volta = pasta / "volta.db";
  EXPECT_TRUE(CopiarLivro(servidor, volta).Confere());

  const std::string esperado = pasta / "esperado.db";
  CopiarLivro(origem, esperado);
  Exec(LivroFiscal::AbrirEscrita(esperado)->Handle(),
       "UPDATE lancamento_fiscal SET valor_documento = 1050.0 WHERE chave_lcto_fis = 1;"
       "UPDATE apuracao_icms SET vl_tot_creditos = 0.13, vl_icms_recolher = 1234.44");
  EXPECT_EQ(Conteudo(volta), Conteudo(esperado));

  // The server's key generators were moved past the copied keys: an insert that leaves the
  // key to the server does not collide.
  banco::ConexaoPostgreSQL(servidor)->Executar(
      "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_cfop) "
      "VALUES (1, 1, 5102)");
}

TEST(CopiaLivroServidorTest, AServerBookIsRefusedReplacedOrLeftAsItWas) {
  ServidorPG& s = ServidorPG::Instancia();
  PastaTemporaria pasta;
  const std::string origem = pasta / "origem.db", outro = pasta / "outro.db";
  CriarLivroCompleto(origem);
  CriarLivroPequeno(outro);
  const std::string servidor = s.NovoBanco();
  IniciarLivroServidor(servidor);
  ASSERT_TRUE(CopiarLivro(outro, servidor).Confere());
  EXPECT_NE(MensagemDe([&] { CopiarLivro(origem, servidor); }).find("já contém 10 lançamentos"),
            std::string::npos);

  // A source the server refuses midway (a launch naming a person the book lacks): the
  // server book stays as it was.
  const std::string quebrado = pasta / "quebrado.db";
  CriarLivroCompleto(quebrado);
  Exec(LivroFiscal::AbrirEscrita(quebrado)->Handle(),
       "PRAGMA foreign_keys = OFF; UPDATE lancamento_fiscal SET codigo_pessoa = 999 "
       "WHERE chave_lcto_fis = 3");
  OpcoesCopia o;
  o.substituir = true;
  EXPECT_NE(MensagemDe([&] {
              CopiarLivro(quebrado, servidor, o);
            }).find("Não foi possível gravar a tabela lancamento_fiscal no livro de destino"),
            std::string::npos);
  EXPECT_EQ(Um(servidor, "SELECT COUNT(*) FROM arquivo_importado"), "0");
  EXPECT_EQ(Um(servidor, "SELECT COUNT(*) FROM lancamento_fiscal"), "10");

  ASSERT_TRUE(CopiarLivro(origem, servidor, o).Confere());
  EXPECT_EQ(Um(servidor, "SELECT COUNT(*) FROM arquivo_importado"), "1");
  // A user who may only read the server book may copy it out.
  s.CriarUsuario("copia_leitor", "SoLe1", true, "zfis_leitura");
  const std::string local = pasta / "local.db";
  EXPECT_TRUE(CopiarLivro(ServidorPG::ComoUsuario(servidor, "copia_leitor"), local).Confere());
  EXPECT_EQ(Conteudo(local).at("arquivo_importado"), Conteudo(origem).at("arquivo_importado"));
  // Two server books of one server, one the other's source.
  const std::string segundo = s.NovoBanco();
  EXPECT_TRUE(CopiarLivro(servidor, segundo).Confere());
  EXPECT_EQ(Um(segundo, "SELECT SUM(valor_imposto) FROM imposto_lancamento"),
            Um(servidor, "SELECT SUM(valor_imposto) FROM imposto_lancamento"));
}

}  // namespace
}  // namespace zfis::test
