#include "livro/schema.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "host/data/sqlite.h"

namespace zfis {

namespace {

const char* const kEsquema = R"SQL(
CREATE TABLE estado (
  sigla_estado TEXT PRIMARY KEY CHECK (length(sigla_estado) = 2),
  nome_estado TEXT NOT NULL,
  codigo_ibge INTEGER
);
CREATE TABLE empresa (
  codigo_empresa {CODIGO},
  nome TEXT NOT NULL,
  cnpj TEXT,
  inscricao_estadual TEXT,
  sigla_estado TEXT REFERENCES estado (sigla_estado),
  codigo_municipio TEXT
);
CREATE TABLE estabelecimento (
  codigo_empresa INTEGER NOT NULL REFERENCES empresa (codigo_empresa),
  codigo_estab INTEGER NOT NULL,
  apelido TEXT NOT NULL,
  nome TEXT NOT NULL,
  cnpj TEXT,
  inscricao_estadual TEXT,
  sigla_estado TEXT NOT NULL REFERENCES estado (sigla_estado),
  codigo_municipio TEXT,
  PRIMARY KEY (codigo_empresa, codigo_estab)
);
CREATE TABLE pessoa (
  codigo_pessoa {CODIGO},
  codigo_participante TEXT,
  nome TEXT NOT NULL,
  cnpj TEXT,
  cpf TEXT,
  inscricao_estadual TEXT,
  sigla_estado TEXT NOT NULL REFERENCES estado (sigla_estado),
  codigo_municipio TEXT,
  codigo_pais TEXT NOT NULL DEFAULT '1058',
  produtor_rural INTEGER NOT NULL DEFAULT 0 CHECK (produtor_rural IN (0, 1))
);
CREATE INDEX pessoa_participante ON pessoa (codigo_participante);
CREATE TABLE operacao_fiscal (
  codigo_operacao_fis {CODIGO},
  descricao TEXT NOT NULL
);
CREATE TABLE lancamento_fiscal (
  chave_lcto_fis {CODIGO} CHECK (chave_lcto_fis BETWEEN 1 AND 2147483647),
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  origem TEXT NOT NULL CHECK (origem IN ('A', 'B')),
  data_lcto_fis {DATA} NOT NULL,
  data_emissao {DATA},
  modelo TEXT,
  especie_nf TEXT,
  serie_nf TEXT,
  numero_nf INTEGER NOT NULL,
  situacao TEXT,
  chave_acesso TEXT,
  codigo_pessoa INTEGER REFERENCES pessoa (codigo_pessoa),
  codigo_operacao_fis INTEGER REFERENCES operacao_fiscal (codigo_operacao_fis),
  valor_documento {VALOR} NOT NULL DEFAULT 0,
  FOREIGN KEY (codigo_empresa, codigo_estab)
    REFERENCES estabelecimento (codigo_empresa, codigo_estab)
);
CREATE INDEX lancamento_empresa_data ON lancamento_fiscal (codigo_empresa, data_lcto_fis);
CREATE INDEX lancamento_chave_acesso ON lancamento_fiscal (chave_acesso);
CREATE TABLE imposto_lancamento (
  id {ID},
  chave_lcto_fis INTEGER NOT NULL REFERENCES lancamento_fiscal (chave_lcto_fis),
  tipo_imposto INTEGER NOT NULL,
  codigo_operacao_fis INTEGER REFERENCES operacao_fiscal (codigo_operacao_fis),
  cst TEXT,
  codigo_cfop INTEGER NOT NULL,
  aliq_imposto {ALIQUOTA} NOT NULL DEFAULT 0,
  valor_contabil {VALOR} NOT NULL DEFAULT 0,
  base_imposto {VALOR} NOT NULL DEFAULT 0,
  valor_imposto {VALOR} NOT NULL DEFAULT 0,
  isentas_imposto {VALOR} NOT NULL DEFAULT 0,
  outras_imposto {VALOR} NOT NULL DEFAULT 0,
  valor_fcp_st {VALOR} NOT NULL DEFAULT 0,
  valor_st_deduzido {VALOR} NOT NULL DEFAULT 0,
  valor_adicional {VALOR} NOT NULL DEFAULT 0,
  valor_reducao_base {VALOR} NOT NULL DEFAULT 0,
  sigla_estado_subst TEXT
);
CREATE INDEX imposto_lancamento_chave ON imposto_lancamento (chave_lcto_fis);
CREATE TABLE arquivo_importado (
  id {ID},
  nome TEXT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  codigo_empresa INTEGER,
  data_inicial {DATA},
  data_final {DATA},
  importado_em TEXT NOT NULL
);
)SQL";

// Version 2: the assessment of the period as the EFD files declare it (block E), one set
// of rows per establishment and assessment period, replaced with its file's period.
const char* const kEsquemaApuracao = R"SQL(
CREATE TABLE apuracao_icms (
  id {ID},
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  data_inicial {DATA} NOT NULL,
  data_final {DATA} NOT NULL,
  arquivo TEXT,
  vl_tot_debitos {VALOR} NOT NULL DEFAULT 0,
  vl_aj_debitos {VALOR} NOT NULL DEFAULT 0,
  vl_tot_aj_debitos {VALOR} NOT NULL DEFAULT 0,
  vl_estornos_cred {VALOR} NOT NULL DEFAULT 0,
  vl_tot_creditos {VALOR} NOT NULL DEFAULT 0,
  vl_aj_creditos {VALOR} NOT NULL DEFAULT 0,
  vl_tot_aj_creditos {VALOR} NOT NULL DEFAULT 0,
  vl_estornos_deb {VALOR} NOT NULL DEFAULT 0,
  vl_sld_credor_ant {VALOR} NOT NULL DEFAULT 0,
  vl_sld_apurado {VALOR} NOT NULL DEFAULT 0,
  vl_tot_ded {VALOR} NOT NULL DEFAULT 0,
  vl_icms_recolher {VALOR} NOT NULL DEFAULT 0,
  vl_sld_credor_transportar {VALOR} NOT NULL DEFAULT 0,
  deb_esp {VALOR} NOT NULL DEFAULT 0,
  FOREIGN KEY (codigo_empresa, codigo_estab)
    REFERENCES estabelecimento (codigo_empresa, codigo_estab)
);
CREATE INDEX apuracao_icms_estab ON apuracao_icms (codigo_empresa, codigo_estab, data_inicial);
CREATE TABLE ajuste_apuracao_icms (
  id {ID},
  id_apuracao {REF_ID} NOT NULL REFERENCES apuracao_icms (id),
  codigo_ajuste TEXT NOT NULL,
  descricao TEXT,
  valor {VALOR} NOT NULL DEFAULT 0
);
CREATE INDEX ajuste_apuracao_icms_apuracao ON ajuste_apuracao_icms (id_apuracao);
CREATE TABLE apuracao_icms_st (
  id {ID},
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  sigla_estado TEXT NOT NULL REFERENCES estado (sigla_estado),
  data_inicial {DATA} NOT NULL,
  data_final {DATA} NOT NULL,
  ind_mov TEXT,
  vl_sld_cred_ant_st {VALOR} NOT NULL DEFAULT 0,
  vl_devol_st {VALOR} NOT NULL DEFAULT 0,
  vl_ressarc_st {VALOR} NOT NULL DEFAULT 0,
  vl_out_cred_st {VALOR} NOT NULL DEFAULT 0,
  vl_aj_creditos_st {VALOR} NOT NULL DEFAULT 0,
  vl_retencao_st {VALOR} NOT NULL DEFAULT 0,
  vl_out_deb_st {VALOR} NOT NULL DEFAULT 0,
  vl_aj_debitos_st {VALOR} NOT NULL DEFAULT 0,
  vl_sld_dev_ant_st {VALOR} NOT NULL DEFAULT 0,
  vl_deducoes_st {VALOR} NOT NULL DEFAULT 0,
  vl_icms_recol_st {VALOR} NOT NULL DEFAULT 0,
  vl_sld_cred_st_transportar {VALOR} NOT NULL DEFAULT 0,
  deb_esp_st {VALOR} NOT NULL DEFAULT 0,
  FOREIGN KEY (codigo_empresa, codigo_estab)
    REFERENCES estabelecimento (codigo_empresa, codigo_estab)
);
CREATE INDEX apuracao_icms_st_estab ON apuracao_icms_st (codigo_empresa, codigo_estab, data_inicial);
CREATE TABLE apuracao_difal (
  id {ID},
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  sigla_estado TEXT NOT NULL REFERENCES estado (sigla_estado),
  data_inicial {DATA} NOT NULL,
  data_final {DATA} NOT NULL,
  ind_mov TEXT,
  vl_sld_cred_ant_difal {VALOR} NOT NULL DEFAULT 0,
  vl_tot_debitos_difal {VALOR} NOT NULL DEFAULT 0,
  vl_out_deb_difal {VALOR} NOT NULL DEFAULT 0,
  vl_tot_creditos_difal {VALOR} NOT NULL DEFAULT 0,
  vl_out_cred_difal {VALOR} NOT NULL DEFAULT 0,
  vl_sld_dev_ant_difal {VALOR} NOT NULL DEFAULT 0,
  vl_deducoes_difal {VALOR} NOT NULL DEFAULT 0,
  vl_recol_difal {VALOR} NOT NULL DEFAULT 0,
  vl_sld_cred_transportar_difal {VALOR} NOT NULL DEFAULT 0,
  deb_esp_difal {VALOR} NOT NULL DEFAULT 0,
  vl_sld_cred_ant_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_tot_deb_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_out_deb_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_tot_cred_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_out_cred_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_sld_dev_ant_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_deducoes_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_recol_fcp {VALOR} NOT NULL DEFAULT 0,
  vl_sld_cred_transportar_fcp {VALOR} NOT NULL DEFAULT 0,
  deb_esp_fcp {VALOR} NOT NULL DEFAULT 0,
  FOREIGN KEY (codigo_empresa, codigo_estab)
    REFERENCES estabelecimento (codigo_empresa, codigo_estab)
);
CREATE INDEX apuracao_difal_estab ON apuracao_difal (codigo_empresa, codigo_estab, data_inicial);
)SQL";

// Version 3: the tax rows summed by what the totals mode groups and filters them by, so that
// it reads a few thousand rows instead of every tax row. Kept by every writer in its own
// transaction (RefazerResumoImposto); the amounts are sums of whole cents, exact on both
// engines, so that any grouping of these rows gives the same totals.
const char* const kEsquemaResumo = R"SQL(
CREATE TABLE resumo_imposto (
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  mes {DATA} NOT NULL,
  origem TEXT NOT NULL,
  codigo_pessoa INTEGER,
  codigo_operacao_fis INTEGER NOT NULL,
  tipo_imposto INTEGER NOT NULL,
  codigo_cfop INTEGER NOT NULL,
  linhas INTEGER NOT NULL,
  inexatas INTEGER NOT NULL,
  centavos_contabil {CENTAVOS} NOT NULL,
  centavos_base {CENTAVOS} NOT NULL,
  centavos_imposto {CENTAVOS} NOT NULL,
  centavos_isentas {CENTAVOS} NOT NULL,
  centavos_outras {CENTAVOS} NOT NULL,
  centavos_fcp_st {CENTAVOS} NOT NULL,
  centavos_st_deduzido {CENTAVOS} NOT NULL,
  centavos_adicional {CENTAVOS} NOT NULL
);
CREATE INDEX resumo_imposto_grupo ON resumo_imposto (codigo_empresa, codigo_estab, mes);
)SQL";

const char* const kTabelas[] = {"estado",
                                "empresa",
                                "estabelecimento",
                                "pessoa",
                                "operacao_fiscal",
                                "lancamento_fiscal",
                                "imposto_lancamento",
                                "arquivo_importado",
                                "apuracao_icms",
                                "ajuste_apuracao_icms",
                                "apuracao_icms_st",
                                "apuracao_difal",
                                "resumo_imposto"};
// How many of kTabelas each version has.
size_t TabelasDaVersao(int versao) {
  return versao >= 3 ? std::size(kTabelas) : versao == 2 ? 12 : 8;
}

// One fixed row of the table estado; an ibge of 0 means that the row has no code and is stored as
// NULL.
struct Estado {
  const char* sigla;
  const char* nome;
  int ibge;
};

// Companies, establishments and persons refer to these rows by foreign key, so a state absent here
// cannot be used in a book while foreign keys are enforced.
const Estado kEstados[] = {
    {"AC", "Acre", 12},
    {"AL", "Alagoas", 27},
    {"AP", "Amapá", 16},
    {"AM", "Amazonas", 13},
    {"BA", "Bahia", 29},
    {"CE", "Ceará", 23},
    {"DF", "Distrito Federal", 53},
    {"ES", "Espírito Santo", 32},
    {"GO", "Goiás", 52},
    {"MA", "Maranhão", 21},
    {"MT", "Mato Grosso", 51},
    {"MS", "Mato Grosso do Sul", 50},
    {"MG", "Minas Gerais", 31},
    {"PA", "Pará", 15},
    {"PB", "Paraíba", 25},
    {"PR", "Paraná", 41},
    {"PE", "Pernambuco", 26},
    {"PI", "Piauí", 22},
    {"RJ", "Rio de Janeiro", 33},
    {"RN", "Rio Grande do Norte", 24},
    {"RS", "Rio Grande do Sul", 43},
    {"RO", "Rondônia", 11},
    {"RR", "Roraima", 14},
    {"SC", "Santa Catarina", 42},
    {"SP", "São Paulo", 35},
    {"SE", "Sergipe", 28},
    {"TO", "Tocantins", 17},
    {"EX", "Exterior", 0},
};

// What stands at a path before SQLite touches it. Vazio is a regular file of 0 bytes, which SQLite
// would accept as an empty database; Outro is a directory, a device or the like.
enum class Arquivo { Ausente, Vazio, Comum, Outro };

// Any failure of stat counts as Ausente, not just a missing file. stat follows symbolic links, so
// a link to a book is judged by the book.
Arquivo TipoArquivo(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return Arquivo::Ausente;
  if (!S_ISREG(st.st_mode)) return Arquivo::Outro;
  return st.st_size == 0 ? Arquivo::Vazio : Arquivo::Comum;
}

// For messages only: a quote inside the path is not doubled, so the result does not fit into SQL.
std::string Aspas(const std::string& caminho) {
  return "'" + caminho + "'";
}

int PragmaInteiro(sqlite3* db, const char* pragma) {
  sqlite::Statement c(db, std::string("PRAGMA ") + pragma);
  return c.Step() ? static_cast<int>(c.Int(0)) : 0;
}

// The book's version; the first read of the file is here, so a file that is not SQLite
// fails here.
int VersaoDoLivro(sqlite3* db, const std::string& caminho) {
  int versao = 0;
  try {
    versao = PragmaInteiro(db, "user_version");
  } catch (const Exception&) {
    // sqlite3_errcode speaks of the latest call on the connection, so it is read before anything
    // else uses db.
    int rc = sqlite3_errcode(db);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
      throw Exception("O arquivo " + Aspas(caminho) + " não é um banco de dados SQLite.");
    }
    throw Exception("Não foi possível ler o livro fiscal " + Aspas(caminho) + ": " +
                    sqlite3_errmsg(db));
  }
  // A newer layout may differ in ways unknown here, so it is refused for reading and writing
  // alike: with kVersaoEsquemaLivro at 2, a book stamped 3 stops at this point.
  if (versao > kVersaoEsquemaLivro) {
    throw Exception("O livro fiscal " + Aspas(caminho) + " tem a versão " + std::to_string(versao) +
                    " do esquema; este programa lê até a versão " +
                    std::to_string(kVersaoEsquemaLivro) + ".");
  }
  return versao;
}

// Checks that an open connection holds the tables of a book of its version.
void VerificarLivro(sqlite3* db, const std::string& caminho) {
  const int versao = VersaoDoLivro(db, caminho);
  sqlite::Statement existe(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  // Version 0 is what an SQLite file has when nobody stamped it. It fails at once, without looking
  // for tables, and so gets the same message as a book with a table missing.
  bool completo = versao >= 1;
  for (size_t i = 0; completo && i < TabelasDaVersao(versao); ++i) {
    // Only the names of the tables are checked, not their columns.
    existe.Bind(1, std::string(kTabelas[i]));
    completo = existe.Step();
    // SQLite refuses to bind a statement that has been stepped and not reset, so the next name
    // needs this.
    existe.Reset();
  }
  if (!completo) {
    throw Exception("O arquivo " + Aspas(caminho) +
                    " não é um livro fiscal: não contém as tabelas do esquema.");
  }
}

// Opening does not read the content, so a file that is not a database still passes here and fails
// at the first query. The caller owns the returned connection.
sqlite3* Abrir(const std::string& caminho, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(caminho.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite may hand back a connection even when opening fails. Its message must be copied before
    // the close, and the close is needed to free it; with no connection at all, the text comes
    // from the result code and closing null does nothing.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Exception("Não foi possível abrir o livro fiscal " + Aspas(caminho) + ": " + msg);
  }
  // With extended codes off, sqlite3_errcode gives the primary code, which the comparisons in this
  // code rely on. A journal that a reader may not roll back, for example, shows as plain
  // SQLITE_READONLY.
  sqlite3_extended_result_codes(db, 0);
  return db;
}

// Used for the book and for its "-journal" file; a journal of 0 bytes holds nothing to roll back.
bool ExisteNaoVazio(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0 && st.st_size > 0;
}

// The empty file a missing book gets on open, and a 0-byte one, are filled inside the
// importer's transaction; anything else must already be a book.
bool SemTabelas(sqlite3* db, const std::string& caminho) {
  try {
    // sqlite_master also lists indexes, views and triggers, so a database with any object of its
    // own is not blank and is left to VerificarLivro. A 0-byte file counts 0 here.
    sqlite::Statement c(db, "SELECT COUNT(*) FROM sqlite_master");
    return c.Step() && c.Int(0) == 0;
  } catch (const Exception&) {
    const int rc = sqlite3_errcode(db);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
      throw Exception("O arquivo " + Aspas(caminho) + " não é um banco de dados SQLite.");
    }
    // Other errors, such as a lock that outlasted the wait, say nothing about the kind of file and
    // go on unchanged.
    throw;
  }
}

// On a server the version and the mark are a row of their own table, as the server has no
// header fields for them.
const char* const kEsquemaVersaoServidor = R"SQL(
CREATE TABLE zfis_esquema (
  versao integer NOT NULL,
  aplicacao integer NOT NULL
);
)SQL";

void GravarVersao(banco::Conexao& c, bool nova) {
  const std::string v = std::to_string(kVersaoEsquemaLivro);
  if (c.Tipo() == banco::Dialeto::SQLite) {
    c.Executar("PRAGMA user_version = " + v);
    if (nova) c.Executar("PRAGMA application_id = " + std::to_string(kIdAplicacaoLivro));
  } else if (nova) {
    c.Executar(std::string(kEsquemaVersaoServidor) + "INSERT INTO zfis_esquema VALUES (" + v +
               ", " + std::to_string(kIdAplicacaoLivro) + ")");
  } else {
    c.Executar("UPDATE zfis_esquema SET versao = " + v);
  }
}

// The tables, indexes, states and version of a new book, within the caller's transaction.
void CriarTabelas(banco::Conexao& c) {
  c.Executar(banco::EsquemaNoDialeto(c.Tipo(), kEsquema));
  c.Executar(banco::EsquemaNoDialeto(c.Tipo(), kEsquemaApuracao));
  c.Executar(banco::EsquemaNoDialeto(c.Tipo(), kEsquemaResumo));
  auto ins =
      c.Preparar("INSERT INTO estado (sigla_estado, nome_estado, codigo_ibge) VALUES (?1, ?2, ?3)");
  for (const Estado& e : kEstados) {
    ins->Bind(1, e.sigla).Bind(2, e.nome);
    if (e.ibge) {
      ins->Bind(3, e.ibge);
    } else {
      ins->BindNull(3);
    }
    ins->Run();
  }
  GravarVersao(c, true);
}

// From the older version `v` to this one, within the caller's transaction.
void AtualizarTabelas(banco::Conexao& c, int v) {
  // On a server the roles that may read or write the tax rows get the same on the tables an
  // upgrade adds: an import by the importing role writes them too.
  auto conceder = [&c](const std::vector<const char*>& tabelas) {
    if (c.Tipo() == banco::Dialeto::SQLite) return;
    std::string lista, nomes;
    for (const char* t : tabelas) {
      lista += std::string(lista.empty() ? "" : ", ") + t;
      nomes += std::string(nomes.empty() ? "'" : ", '") + t + "'";
    }
    // Who may insert also moves the key generators (AcertarChavesLivro).
    c.Executar(R"SQL(
DO $zfis$ DECLARE g record; t text; s text; BEGIN
FOR g IN SELECT grantee, privilege_type FROM information_schema.role_table_grants
         WHERE table_schema = current_schema() AND table_name = 'imposto_lancamento'
           AND privilege_type IN ('SELECT', 'INSERT', 'UPDATE', 'DELETE')
           AND grantee <> current_user LOOP
  EXECUTE 'GRANT ' || g.privilege_type || ' ON )SQL" +
               lista + R"SQL( TO ' ||
          CASE WHEN g.grantee = 'PUBLIC' THEN 'PUBLIC' ELSE quote_ident(g.grantee) END;
  IF g.privilege_type = 'INSERT' THEN
    FOREACH t IN ARRAY ARRAY[)SQL" +
               nomes + R"SQL(] LOOP
      s := NULL;
      IF EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()
                 AND table_name = t AND column_name = 'id') THEN
        s := pg_get_serial_sequence(t, 'id');
      END IF;
      IF s IS NOT NULL THEN
        EXECUTE 'GRANT USAGE, SELECT, UPDATE ON SEQUENCE ' || s || ' TO ' ||
                CASE WHEN g.grantee = 'PUBLIC' THEN 'PUBLIC' ELSE quote_ident(g.grantee) END;
      END IF;
    END LOOP;
  END IF;
END LOOP; END $zfis$)SQL");
  };
  if (v < 2) {
    c.Executar(banco::EsquemaNoDialeto(c.Tipo(), kEsquemaApuracao));
    conceder({"apuracao_icms", "ajuste_apuracao_icms", "apuracao_icms_st", "apuracao_difal"});
  }
  if (v < 3) {
    c.Executar(banco::EsquemaNoDialeto(c.Tipo(), kEsquemaResumo));
    conceder({"resumo_imposto"});
    RefazerResumoImposto(c);
  }
  GravarVersao(c, false);
}

void CriarTabelasLivro(sqlite3* db) {
  CriarTabelas(*banco::ConexaoSQLite(db));
}

void AtualizarTabelasLivro(sqlite3* db) {
  sqlite::Statement versao(db, "PRAGMA user_version");
  const int v = versao.Step() ? static_cast<int>(versao.Int(0)) : 0;
  versao.Reset();
  AtualizarTabelas(*banco::ConexaoSQLite(db), v);
}

// ---- the book on a server -----------------------------------------------------------

// The version of the book in a server's database: 0 when it holds none of the book's
// tables. Raises for a database with tables of a book but no version, of another
// application, of a newer version, or missing tables of its version.
int VersaoServidor(banco::Conexao& c, const std::string& nome) {
  // The catalog itself, not to_regclass: that one keeps answering "no table" from the
  // session's cache within a transaction, even after another writer, waited for, has
  // committed the schema.
  // The first of the first `n` tables of the schema that is there (`ha`) or missing (not
  // `ha`), or "": one look at the catalog for them all.
  auto primeira = [&](size_t n, bool ha) {
    std::string lista = "{";
    for (size_t i = 0; i < n; ++i) lista += std::string(i ? "," : "") + kTabelas[i];
    lista += "}";
    auto q = c.Preparar(
        "SELECT u.t FROM unnest(?1::text[]) WITH ORDINALITY AS u(t, i) WHERE EXISTS (SELECT 1 "
        "FROM pg_catalog.pg_class r JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace "
        "WHERE r.relname = u.t AND n.nspname = current_schema()) = ?2 ORDER BY u.i LIMIT 1");
    q->Bind(1, lista).Bind(2, ha ? "t" : "f");
    return q->Step() ? q->Text(0) : std::string();
  };
  auto existe = c.Preparar(
      "SELECT EXISTS (SELECT 1 FROM pg_catalog.pg_class t JOIN pg_catalog.pg_namespace n ON "
      "n.oid = t.relnamespace WHERE t.relname = ?1 AND n.nspname = current_schema())");
  auto tem = [&](const char* tabela) {
    existe->Bind(1, tabela);
    const bool r = existe->Step() && existe->Int(0) != 0;
    existe->Reset();
    return r;
  };
  if (!tem("zfis_esquema")) {
    const std::string t = primeira(std::size(kTabelas), true);
    if (!t.empty()) {
      throw Exception("O banco de dados do livro fiscal " + Aspas(nome) + " tem a tabela " + t +
                      " mas não o registro da versão do esquema (zfis_esquema): não é um "
                      "livro fiscal deste programa.");
    }
    return 0;
  }
  auto q = c.Preparar("SELECT versao, aplicacao FROM zfis_esquema");
  if (!q->Step() || q->Int(1) != kIdAplicacaoLivro) {
    throw Exception("O banco de dados " + Aspas(nome) +
                    " não é um livro fiscal: o registro da versão do esquema não é deste "
                    "programa.");
  }
  const int versao = static_cast<int>(q->Int(0));
  q->Reset();
  if (versao > kVersaoEsquemaLivro) {
    throw Exception("O livro fiscal " + Aspas(nome) + " tem a versão " + std::to_string(versao) +
                    " do esquema; este programa lê até a versão " +
                    std::to_string(kVersaoEsquemaLivro) + ".");
  }
  const std::string falta = primeira(TabelasDaVersao(versao), false);
  if (!falta.empty()) {
    throw Exception("O banco de dados " + Aspas(nome) +
                    " não é um livro fiscal completo: falta a tabela " + falta + " do esquema.");
  }
  return std::max(versao, 1);
}

std::string MensagemVersaoAnterior(const std::string& nome, const std::string& alvo, int versao) {
  return "O livro fiscal " + Aspas(nome) + " tem a versão " + std::to_string(versao) +
         " do esquema, anterior à versão " + std::to_string(kVersaoEsquemaLivro) +
         " que este programa lê: importe de novo um arquivo nele (zfis import-efd ... --db " +
         alvo + "), que o atualiza, ou atualize-o com zfis upgrade-db --db " + alvo + ".";
}

std::string Valor1(banco::Conexao& c, const std::string& sql) {
  auto q = c.Preparar(sql);
  return q->Step() ? q->Text(0) : std::string();
}

// The columns whose keys the server generates: the single integer key of a table.
std::vector<std::pair<std::string, std::string>> ChavesGeradas() {
  std::vector<std::pair<std::string, std::string>> r;
  for (const TabelaLivro& t : TabelasLivro()) {
    const ColunaLivro* chave = nullptr;
    int n = 0;
    for (const ColunaLivro& col : t.colunas) {
      if (col.chave) {
        ++n;
        chave = &col;
      }
    }
    if (n == 1 && chave->tipo == TipoColuna::Inteiro) r.emplace_back(t.nome, chave->nome);
  }
  return r;
}

std::vector<TabelaLivro> LerTabelasDoEsquema() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw Exception("Não foi possível ler o esquema do livro fiscal.");
  }
  sqlite::DbPtr dono(db);
  sqlite::Exec(db, banco::EsquemaNoDialeto(banco::Dialeto::SQLite, kEsquema));
  sqlite::Exec(db, banco::EsquemaNoDialeto(banco::Dialeto::SQLite, kEsquemaApuracao));
  sqlite::Exec(db, banco::EsquemaNoDialeto(banco::Dialeto::SQLite, kEsquemaResumo));
  std::vector<TabelaLivro> tabelas;
  for (const char* nome : kTabelas) {
    TabelaLivro t{nome, {}};
    sqlite::Statement info(db, std::string("PRAGMA table_info(") + nome + ")");
    while (info.Step()) {
      const std::string tipo = info.Text(2);
      ColunaLivro c{info.Text(1), TipoColuna::Texto, info.Int(5) > 0};
      if (tipo == "INTEGER") {
        c.tipo = TipoColuna::Inteiro;
      } else if (tipo == "REAL") {
        c.tipo = TipoColuna::Valor;
      } else if (tipo != "TEXT") {
        throw Exception("Tipo de coluna inesperado no esquema do livro fiscal: " + t.nome + "." +
                        c.nome + " " + tipo + ".");
      }
      t.colunas.push_back(std::move(c));
    }
    tabelas.push_back(std::move(t));
  }
  return tabelas;
}

}  // namespace

void AcertarChavesLivro(banco::Conexao& c) {
  if (c.Tipo() == banco::Dialeto::SQLite) return;
  // Only a generator behind its table moves (never back: keys taken by a transaction still
  // open elsewhere must stay taken).
  std::string sql = "DO $zfis$ DECLARE s regclass; m bigint; u bigint; BEGIN\n";
  for (const auto& [tabela, coluna] : ChavesGeradas()) {
    sql += "s := pg_get_serial_sequence('" + tabela + "', '" + coluna + "')::regclass;\n";
    sql += "SELECT MAX(" + coluna + ") INTO m FROM " + tabela + ";\n";
    sql += "EXECUTE 'SELECT CASE WHEN is_called THEN last_value ELSE 0 END FROM ' || s INTO u;\n";
    sql += "IF m > u THEN PERFORM setval(s, m); END IF;\n";
  }
  sql += "END $zfis$";
  c.Executar(sql);
}

namespace {

// The summary's SELECT over the tax rows that pass `filtro` (a condition on the launch l) on
// a server, which sums by a hash of the groups: cancelled launches and the 11407 repeats left
// out as the totals leave them, the amounts (exact decimals) in whole cents.
std::string ConsultaResumoServidor(const std::string& filtro) {
  const char* valores[] = {"valor_contabil",    "base_imposto",   "valor_imposto",
                           "isentas_imposto",   "outras_imposto", "valor_fcp_st",
                           "valor_st_deduzido", "valor_adicional"};
  auto centavos = [&](const char* v) { return "CAST(i." + std::string(v) + " * 100 AS bigint)"; };
  const std::string inexata = "0";
  const std::string mes = "CAST(date_trunc('month', l.data_lcto_fis) AS date)";
  const std::string op = "COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0)";
  const std::string fonte =
      " FROM lancamento_fiscal l JOIN imposto_lancamento i ON i.chave_lcto_fis = "
      "l.chave_lcto_fis WHERE (l.situacao IS NULL OR (l.situacao <> '02' AND l.situacao <> '03' "
      "AND l.situacao <> '04' AND l.situacao <> '05'))" +
      (filtro.empty() ? std::string() : " AND " + filtro);
  // The k-th 11407 row (by key) of a launch, CFOP and tax value repeats the k-th 11403 row
  // of that key, as the report's consolidation pairs them.
  std::string sql =
      "WITH st AS (SELECT i.id, i.chave_lcto_fis AS chave, i.codigo_cfop AS cfop, "
      "i.valor_imposto AS vi, " +
      op + " AS op" + fonte + " AND i.tipo_imposto = 13 AND " + op +
      " IN (11403, 11407)),\n"
      "r07 AS (SELECT id, chave, cfop, vi, ROW_NUMBER() OVER (PARTITION BY chave, cfop, vi "
      "ORDER BY id) AS n FROM st WHERE op = 11407),\n"
      "c03 AS (SELECT chave, cfop, vi, COUNT(*) AS n FROM st WHERE op = 11403 GROUP BY chave, "
      "cfop, vi),\n"
      "rep AS (SELECT r07.id FROM r07 JOIN c03 ON c03.chave = r07.chave AND c03.cfop = r07.cfop "
      "AND c03.vi = r07.vi WHERE r07.n <= c03.n)\n"
      "SELECT l.codigo_empresa, l.codigo_estab, " +
      mes + ", l.origem, l.codigo_pessoa, " + op +
      ", i.tipo_imposto, i.codigo_cfop, COUNT(*), SUM(" + inexata + ")";
  for (const char* v : valores) sql += ", SUM(" + centavos(v) + ")";
  sql += fonte + " AND i.id NOT IN (SELECT id FROM rep) GROUP BY 1, 2, 3, 4, 5, 6, 7, 8";
  return sql;
}

constexpr const char* kColunasResumo =
    "INSERT INTO resumo_imposto (codigo_empresa, codigo_estab, mes, origem, codigo_pessoa, "
    "codigo_operacao_fis, tipo_imposto, codigo_cfop, linhas, inexatas, centavos_contabil, "
    "centavos_base, centavos_imposto, centavos_isentas, centavos_outras, centavos_fcp_st, "
    "centavos_st_deduzido, centavos_adicional) ";

}  // namespace

// The summary's groups summed from tax rows given one by one, each with its launch's
// attributes, in the order of their keys within a launch: the same rows and sums as
// ConsultaResumoServidor (cancelled launches out, the 11407 repeats out).
struct SomaResumo::Impl {
  struct Chave {
    std::int64_t empresa, estab, pessoa, op, tipo, cfop;  // pessoa -1: none
    std::string mes, origem;                              // mes: "AAAA-MM-"
    bool operator==(const Chave&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Chave& k) const {
      std::size_t h = std::hash<std::string>()(k.mes) ^ std::hash<std::string>()(k.origem);
      for (std::int64_t v : {k.empresa, k.estab, k.pessoa, k.op, k.tipo, k.cfop})
        h = (h ^ static_cast<std::size_t>(v)) * 0x100000001b3ULL;
      return h;
    }
  };
  struct Somas {
    std::int64_t linhas = 0, inexatas = 0;
    std::array<std::int64_t, 8> centavos{};
  };
  struct Linha {
    Chave chave;
    std::int64_t lancamento, ordem;
    std::array<std::int64_t, 8> centavos;
    bool inexata;
  };

  std::unordered_map<Chave, Somas, Hash> somas;
  // The 11407 substitution rows wait, put in key order at the end, for the count of the
  // 11403 rows of their launch, CFOP and tax value: the k-th 11407 of such a key repeats
  // the k-th 11403.
  std::vector<Linha> de11407;
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::int64_t> de11403;
  // The launch of the rows given next (SomaResumo's own callers).
  Chave lancamento{};
  std::int64_t chaveLancamento = 0, operacaoLancamento = 0, linhasDadas = 0, lancamentosDados = 0;
  bool cancelado = false;

  static bool Cancelado(std::string_view situacao) {
    return situacao == "02" || situacao == "03" || situacao == "04" || situacao == "05";
  }

  void Somar(const Linha& l) {
    Somas& s = somas[l.chave];
    ++s.linhas;
    if (l.inexata) ++s.inexatas;
    for (int k = 0; k < 8; ++k) s.centavos[k] += l.centavos[k];
  }
  // `l` with its chave, lancamento and ordem set; `valores` its eight amounts.
  void Dar(Linha& l, const double* valores) {
    l.inexata = false;
    for (int k = 0; k < 8; ++k) {
      // The double nearest a whole number of cents gives it back exactly; any other is no
      // whole number of cents.
      l.centavos[k] = std::llround(valores[k] * 100);
      if (static_cast<double>(l.centavos[k]) / 100.0 != valores[k]) l.inexata = true;
    }
    if (l.chave.tipo == 13 && l.chave.op == 11407) {
      de11407.push_back(l);
      return;
    }
    if (l.chave.tipo == 13 && l.chave.op == 11403)
      ++de11403[{l.lancamento, l.chave.cfop, l.centavos[2]}];
    Somar(l);
  }

  // The rows of the book that pass the filter of `f` between the dates `de` (included) and
  // `ate` (excluded), or all of them without `f`.
  void LerDoLivro(banco::Conexao& c, const FaixaResumo* f, const std::string& de,
                  const std::string& ate, std::int64_t chave = 0) {
    std::string sql =
        "SELECT l.codigo_empresa, l.codigo_estab, l.data_lcto_fis, l.origem, l.codigo_pessoa, "
        "COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0), i.tipo_imposto, "
        "i.codigo_cfop, i.chave_lcto_fis, i.valor_contabil, i.base_imposto, i.valor_imposto, "
        "i.isentas_imposto, i.outras_imposto, i.valor_fcp_st, i.valor_st_deduzido, "
        "i.valor_adicional, i.id";
    // A month of an establishment through the index by company and date; the whole book in
    // the order of the tax rows' keys, each launch found by its own.
    // One launch by its key.
    sql += chave ? " FROM lancamento_fiscal l JOIN imposto_lancamento i ON i.chave_lcto_fis = "
                   "l.chave_lcto_fis WHERE l.chave_lcto_fis = ?1 AND "
           : f   ? " FROM lancamento_fiscal l JOIN imposto_lancamento i ON i.chave_lcto_fis = "
                   "l.chave_lcto_fis WHERE l.codigo_empresa = ?1 AND l.codigo_estab = ?2 AND "
                   "l.data_lcto_fis >= ?3 AND l.data_lcto_fis < ?4 AND "
                 : " FROM imposto_lancamento i CROSS JOIN lancamento_fiscal l ON "
                   "l.chave_lcto_fis = i.chave_lcto_fis WHERE ";
    sql +=
        "(l.situacao IS NULL OR (l.situacao <> '02' AND l.situacao <> '03' AND l.situacao <> "
        "'04' AND l.situacao <> '05'))";
    auto q = c.Preparar(sql);
    if (chave) {
      q->Bind(1, chave);
    } else if (f) {
      q->Bind(1, f->empresa).Bind(2, f->estab).Bind(3, de).Bind(4, ate);
    }
    Linha l;
    double valores[8];
    while (q->Step()) {
      const std::string data = q->Text(2);
      l.chave = {q->Int(0),         q->Int(1), q->IsNull(4) ? -1 : q->Int(4),
                 q->Int(5),         q->Int(6), q->Int(7),
                 data.substr(0, 8), q->Text(3)};
      l.lancamento = q->Int(8);
      l.ordem = q->Int(17);
      for (int k = 0; k < 8; ++k) valores[k] = q->Double(9 + k);
      Dar(l, valores);
    }
  }

  // The waiting 11407 rows summed or left out.
  void Concluir() {
    std::sort(de11407.begin(), de11407.end(),
              [](const Linha& a, const Linha& b) { return a.ordem < b.ordem; });
    for (const Linha& r : de11407) {
      auto it = de11403.find({r.lancamento, r.chave.cfop, r.centavos[2]});
      if (it != de11403.end() && it->second > 0) {
        --it->second;
        continue;
      }
      Somar(r);
    }
    de11407.clear();
    de11403.clear();
  }

  static std::unique_ptr<banco::Comando> Insercao(banco::Conexao& c) {
    std::string ins = kColunasResumo;
    ins += "VALUES (?1";
    for (int k = 2; k <= 18; ++k) ins += ", ?" + std::to_string(k);
    return c.Preparar(ins + ")");
  }
  // Binds the key's columns from ?1 on: company, establishment, month, movement, person,
  // operation, tax type, CFOP.
  static void VincularChave(banco::Comando& cmd, const Chave& k) {
    cmd.Bind(1, k.empresa).Bind(2, k.estab).Bind(3, k.mes + "01").Bind(4, k.origem);
    if (k.pessoa < 0) {
      cmd.BindNull(5);
    } else {
      cmd.Bind(5, k.pessoa);
    }
    cmd.Bind(6, k.op).Bind(7, k.tipo).Bind(8, k.cfop);
  }

  void Inserir(banco::Conexao& c) {
    Concluir();
    auto inserir = Insercao(c);
    for (const auto& [k, s] : somas) {
      VincularChave(*inserir, k);
      inserir->Bind(9, s.linhas).Bind(10, s.inexatas);
      for (int j = 0; j < 8; ++j) inserir->Bind(11 + j, s.centavos[j]);
      inserir->Run();
    }
    somas.clear();
  }
};

namespace {

// The summary of the tax rows that pass the filter of `f` (all of them without it), summed
// here and inserted: SQLite's GROUP BY would sort every row, a hash of the groups reads them
// once.
void SomarResumoAqui(banco::Conexao& c, const FaixaResumo* f) {
  SomaResumo::Impl soma;
  soma.LerDoLivro(c, f, f ? f->de : std::string(), f ? f->ate : std::string());
  soma.Inserir(c);
}

// "AAAA-MM-01" of an ISO date, and of the month after it.
std::string PrimeiroDoMes(const std::string& data) {
  if (data.size() < 7) throw Exception("Data inválida no livro fiscal: '" + data + "'.");
  return data.substr(0, 7) + "-01";
}
std::string MesSeguinte(const std::string& mes) {
  int ano = std::stoi(mes.substr(0, 4)), m = std::stoi(mes.substr(5, 2)) + 1;
  if (m > 12) {
    m = 1;
    ++ano;
  }
  std::string t = std::to_string(ano);
  t.insert(0, t.size() < 4 ? 4 - t.size() : 0, '0');
  return t + (m < 10 ? "-0" : "-") + std::to_string(m) + "-01";
}

}  // namespace

FaixaResumo FaixaResumoDoPeriodo(std::int64_t empresa, std::int64_t estab,
                                 const std::string& inicio, const std::string& fim) {
  return {empresa, estab, PrimeiroDoMes(inicio), MesSeguinte(PrimeiroDoMes(fim))};
}

void RefazerResumoImposto(LivroFiscal& livro, const std::vector<FaixaResumo>& faixas) {
  if (faixas.empty()) return;
  banco::Conexao& c = livro.Banco();
  if (c.Tipo() != banco::Dialeto::SQLite) {
    // Writers of one month of an establishment (an EFD import, an NF-e import replacing a
    // launch of it) sum it in turn: the second, after the first's commit, sees both.
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> meses;
    for (const FaixaResumo& f : faixas) {
      for (std::string m = f.de; m < f.ate; m = MesSeguinte(m))
        meses.emplace(f.empresa, f.estab, m);
    }
    for (const auto& [empresa, estab, mes] : meses) {
      livro.TravarGravacao("resumo do imposto: empresa " + std::to_string(empresa) +
                           ", estabelecimento " + std::to_string(estab) + ", " + mes.substr(0, 7));
    }
  }
  auto apagar = c.Preparar(
      "DELETE FROM resumo_imposto WHERE codigo_empresa = ?1 AND codigo_estab = ?2 AND mes >= ?3 "
      "AND mes < ?4");
  const bool aqui = c.Tipo() == banco::Dialeto::SQLite;
  std::unique_ptr<banco::Comando> inserir;
  if (!aqui) {
    inserir = c.Preparar(kColunasResumo +
                         ConsultaResumoServidor("l.codigo_empresa = ?1 AND l.codigo_estab = ?2 AND "
                                                "l.data_lcto_fis >= ?3 AND l.data_lcto_fis < ?4"));
  }
  for (const FaixaResumo& f : faixas) {
    apagar->Bind(1, f.empresa).Bind(2, f.estab).Bind(3, f.de).Bind(4, f.ate).Run();
    if (aqui) {
      SomarResumoAqui(c, &f);
    } else {
      inserir->Bind(1, f.empresa).Bind(2, f.estab).Bind(3, f.de).Bind(4, f.ate).Run();
    }
  }
}

SomaResumo::SomaResumo() : impl_(std::make_unique<Impl>()) {}
SomaResumo::~SomaResumo() = default;

void SomaResumo::Lancamento(std::int64_t chave, std::int64_t empresa, std::int64_t estab,
                            std::string_view data, std::string_view origem, std::int64_t pessoa,
                            std::string_view situacao, std::int64_t operacao) {
  Impl& m = *impl_;
  (void)chave;
  // Each launch given its own number: one launch written twice by a run (a document given
  // again) must not pair the 11407 rows of one writing with the 11403 rows of the other.
  m.chaveLancamento = ++m.lancamentosDados;
  m.lancamento.empresa = empresa;
  m.lancamento.estab = estab;
  m.lancamento.pessoa = pessoa ? pessoa : -1;
  m.lancamento.mes.assign(data.substr(0, 8));
  m.lancamento.origem.assign(origem);
  m.operacaoLancamento = operacao;
  m.cancelado = Impl::Cancelado(situacao);
}

void SomaResumo::Linha(std::int64_t tipo, std::int64_t operacao, std::int64_t cfop,
                       const std::array<double, 8>& valores) {
  Impl& m = *impl_;
  if (m.cancelado) return;
  Impl::Linha l;
  l.chave = m.lancamento;
  l.chave.op = operacao ? operacao : m.operacaoLancamento;
  l.chave.tipo = tipo;
  l.chave.cfop = cfop;
  l.lancamento = m.chaveLancamento;
  l.ordem = ++m.linhasDadas;
  m.Dar(l, valores.data());
}

void SomaResumo::Gravar(LivroFiscal& livro, const FaixaResumo& faixa, const std::string& inicio,
                        const std::string& fim) {
  banco::Conexao& c = livro.Banco();
  if (c.Tipo() != banco::Dialeto::SQLite) {
    RefazerResumoImposto(livro, {faixa});
    return;
  }
  auto apagar = c.Preparar(
      "DELETE FROM resumo_imposto WHERE codigo_empresa = ?1 AND codigo_estab = ?2 AND mes >= ?3 "
      "AND mes < ?4");
  apagar->Bind(1, faixa.empresa).Bind(2, faixa.estab).Bind(3, faixa.de).Bind(4, faixa.ate).Run();
  // The rows of the months that the writer did not write: before `inicio` and after `fim`.
  TDateTime d = 0;
  if (!TryISOToDate(fim, d)) throw Exception("Data inválida: '" + fim + "'.");
  const std::string depois = DateToISO(d + 1);
  if (faixa.de < inicio) impl_->LerDoLivro(c, &faixa, faixa.de, inicio);
  if (depois < faixa.ate) impl_->LerDoLivro(c, &faixa, depois, faixa.ate);
  impl_->Inserir(c);
}

void SomaResumo::GravarLivro(banco::Conexao& c) {
  if (c.Tipo() != banco::Dialeto::SQLite) {
    RefazerResumoImposto(c);
    return;
  }
  c.Executar("DELETE FROM resumo_imposto");
  impl_->Inserir(c);
}

void SomaResumo::Retirar(banco::Conexao& c, std::int64_t chave) {
  if (!retirado_) retirado_ = std::make_unique<Impl>();
  retirado_->LerDoLivro(c, nullptr, {}, {}, chave);
  retirado_->Concluir();  // the launch's repeats among its own rows, as they are now
}

void SomaResumo::GravarDiferenca(LivroFiscal& livro) {
  banco::Conexao& c = livro.Banco();
  impl_->Concluir();
  auto diferenca = std::move(impl_->somas);
  impl_->somas.clear();
  if (retirado_) {
    for (const auto& [k, s] : retirado_->somas) {
      Impl::Somas& d = diferenca[k];
      d.linhas -= s.linhas;
      d.inexatas -= s.inexatas;
      for (int j = 0; j < 8; ++j) d.centavos[j] -= s.centavos[j];
    }
    retirado_->somas.clear();
  }
  const char* colunas[] = {"linhas",
                           "inexatas",
                           "centavos_contabil",
                           "centavos_base",
                           "centavos_imposto",
                           "centavos_isentas",
                           "centavos_outras",
                           "centavos_fcp_st",
                           "centavos_st_deduzido",
                           "centavos_adicional"};
  std::string lista, atribuicoes;
  for (int j = 0; j < 10; ++j) {
    lista += std::string(j ? ", " : "") + colunas[j];
    atribuicoes += std::string(j ? ", " : "") + colunas[j] + " = ?" + std::to_string(j + 2);
  }
  // The summary's rows of the months changed, read once per month.
  struct Atual {
    std::int64_t rowid;
    std::array<std::int64_t, 10> v;
  };
  std::unordered_map<Impl::Chave, Atual, Impl::Hash> atuais;
  {
    std::set<std::tuple<std::int64_t, std::int64_t, std::string>> meses;
    for (const auto& [k, d] : diferenca) meses.emplace(k.empresa, k.estab, k.mes);
    auto ler = c.Preparar(
        "SELECT rowid, origem, codigo_pessoa, codigo_operacao_fis, "
        "tipo_imposto, codigo_cfop, " +
        lista +
        " FROM resumo_imposto WHERE codigo_empresa = ?1 AND codigo_estab = ?2 "
        "AND mes = ?3");
    for (const auto& [empresa, estab, mes] : meses) {
      ler->Bind(1, empresa).Bind(2, estab).Bind(3, mes + "01");
      while (ler->Step()) {
        Impl::Chave k{empresa,     estab,       ler->IsNull(2) ? -1 : ler->Int(2),
                      ler->Int(3), ler->Int(4), ler->Int(5),
                      mes,         ler->Text(1)};
        Atual a{ler->Int(0), {}};
        for (int j = 0; j < 10; ++j) a.v[j] = ler->Int(6 + j);
        atuais.emplace(std::move(k), a);
      }
      ler->Reset();
    }
  }
  auto mudar = c.Preparar("UPDATE resumo_imposto SET " + atribuicoes + " WHERE rowid = ?1");
  auto apagar = c.Preparar("DELETE FROM resumo_imposto WHERE rowid = ?1");
  auto inserir = Impl::Insercao(c);
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> deNovo;
  for (const auto& [k, d] : diferenca) {
    std::array<std::int64_t, 10> v{d.linhas, d.inexatas};
    for (int j = 0; j < 8; ++j) v[2 + j] = d.centavos[j];
    if (std::all_of(v.begin(), v.end(), [](std::int64_t x) { return x == 0; })) continue;
    std::int64_t rowid = 0;
    if (auto it = atuais.find(k); it != atuais.end()) {
      rowid = it->second.rowid;
      for (int j = 0; j < 10; ++j) v[j] += it->second.v[j];
    }
    const bool vazia = std::all_of(v.begin(), v.end(), [](std::int64_t x) { return x == 0; });
    if (v[0] < 0 || (v[0] == 0 && !vazia)) {
      deNovo.emplace(k.empresa, k.estab, k.mes + "01");
      continue;
    }
    if (vazia) {
      if (rowid) apagar->Bind(1, rowid).Run();
    } else if (rowid) {
      mudar->Bind(1, rowid);
      for (int j = 0; j < 10; ++j) mudar->Bind(2 + j, v[j]);
      mudar->Run();
    } else {
      Impl::VincularChave(*inserir, k);
      for (int j = 0; j < 10; ++j) inserir->Bind(9 + j, v[j]);
      inserir->Run();
    }
  }
  std::vector<FaixaResumo> faixas;
  for (const auto& [empresa, estab, mes] : deNovo)
    faixas.push_back(FaixaResumoDoPeriodo(empresa, estab, mes, mes));
  RefazerResumoImposto(livro, faixas);
}

void RefazerResumoImposto(banco::Conexao& c) {
  c.Executar("DELETE FROM resumo_imposto");
  if (c.Tipo() == banco::Dialeto::SQLite) {
    SomarResumoAqui(c, nullptr);
  } else {
    // The server sums by a hash of the groups, in exact decimals.
    c.Executar(kColunasResumo + ConsultaResumoServidor(""));
  }
}

const std::vector<TabelaLivro>& TabelasLivro() {
  static const std::vector<TabelaLivro> tabelas = LerTabelasDoEsquema();
  return tabelas;
}

// Another connection holds the lock the caller needs: wait in short sleeps, telling the
// user once, until the deadline.
struct LivroFiscal::Espera {
  std::string caminho;
  std::function<void(const std::string&)> aoEsperar;
  // The limit holds for each wait for a lock, not for the whole import, because inicio is set anew
  // whenever a wait begins.
  std::chrono::seconds limite{kEsperaGravacaoSegundos};
  std::chrono::steady_clock::time_point inicio;
  bool avisado = false;

  // The callback SQLite runs when a lock is taken. `tentativas` counts the earlier calls for the
  // same wait, so 0 marks a new one. Returning 0 gives up, and the blocked call then fails with
  // SQLITE_BUSY; returning 1 makes SQLite try again.
  static int Tratar(void* p, int tentativas) {
    auto* e = static_cast<Espera*>(p);
    const auto agora = std::chrono::steady_clock::now();
    if (tentativas == 0) {
      e->inicio = agora;
      e->avisado = false;
    }
    if (agora - e->inicio >= e->limite) return 0;
    // Waits shorter than 200 ms pass in silence. The first 20 calls sleep at least 10 ms each, so
    // the message goes out by the call with tentativas = 20 at the latest, if the lock is still
    // held.
    if (!e->avisado && agora - e->inicio >= std::chrono::milliseconds(200)) {
      e->avisado = true;
      // This runs inside an SQLite call on the same connection, so the function given must not use
      // that connection, and an exception must not leave it through SQLite's C code.
      if (e->aoEsperar) {
        e->aoEsperar("O livro fiscal " + Aspas(e->caminho) +
                     " está em uso por outra gravação; aguardando que ela termine...");
      }
    }
    // Short sleeps at first pick up a lock that is soon released; after 20 tries the longer sleep
    // spares the processor during a wait that may last minutes.
    std::this_thread::sleep_for(std::chrono::milliseconds(tentativas < 20 ? 10 : 50));
    return 1;
  }
};

LivroFiscal::LivroFiscal(sqlite3* db, std::string caminho, bool somenteLeitura,
                         std::unique_ptr<Espera> espera)
    : db_(db),
      caminho_(std::move(caminho)),
      somenteLeitura_(somenteLeitura),
      espera_(std::move(espera)),
      banco_(banco::ConexaoSQLite(db)) {
  if (espera_) {
    sqlite3_busy_handler(db_, &Espera::Tratar, espera_.get());
  } else {
    // A reader of a book in write-ahead logging waits only for the rare moment of recovery.
    sqlite3_busy_timeout(db_, 10000);
  }
}

LivroFiscal::LivroFiscal(std::unique_ptr<banco::Conexao> servidor, std::string alvo,
                         bool somenteLeitura, std::unique_ptr<Espera> espera)
    : db_(nullptr),
      caminho_(std::move(alvo)),
      somenteLeitura_(somenteLeitura),
      espera_(std::move(espera)),
      banco_(std::move(servidor)) {}

LivroFiscal::~LivroFiscal() {
  banco_.reset();
  sqlite3_close_v2(db_);
}

std::unique_ptr<LivroFiscal> LivroFiscal::AbrirLeitura(const std::string& caminho,
                                                       const std::string& temporarias) {
  if (banco::EAlvoPostgreSQL(caminho)) {
    auto c = banco::ConexaoPostgreSQL(caminho);
    const std::string nome = banco::AlvoSemSenha(caminho);
    if (!temporarias.empty()) c->Executar(temporarias);
    c->Executar("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const int versao = VersaoServidor(*c, nome);
    if (versao == 0) {
      throw Exception("O banco de dados " + Aspas(nome) +
                      " não contém um livro fiscal: crie-o com zfis db init --db " + nome +
                      ", ou importe um arquivo nele.");
    }
    if (versao < kVersaoEsquemaLivro) throw Exception(MensagemVersaoAnterior(nome, nome, versao));
    return std::unique_ptr<LivroFiscal>(new LivroFiscal(std::move(c), caminho, true, nullptr));
  }
  switch (TipoArquivo(caminho)) {
    case Arquivo::Ausente:
      throw Exception("Livro fiscal não encontrado: " + Aspas(caminho) + ".");
    case Arquivo::Outro:
      throw Exception("O caminho " + Aspas(caminho) + " não é um arquivo de livro fiscal.");
    case Arquivo::Vazio:
      throw Exception("O arquivo " + Aspas(caminho) +
                      " não é um livro fiscal: não contém as tabelas do esquema.");
    case Arquivo::Comum:
      break;
  }
  // A reader's connection serves one thread at a time: without the per-call mutex, reading
  // each column of a million rows costs no lock.
  sqlite::DbPtr db(Abrir(caminho, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(db.get(), 10000);
  try {
    VerificarLivro(db.get(), caminho);
  } catch (const Exception&) {
    // A write stopped midway in a book without write-ahead logging leaves a journal that
    // only a writer may roll back; a reader must not.
    if (sqlite3_errcode(db.get()) == SQLITE_READONLY && ExisteNaoVazio(caminho + "-journal")) {
      throw Exception("O livro fiscal " + Aspas(caminho) +
                      " tem uma gravação interrompida (arquivo " + Aspas(caminho + "-journal") +
                      ") que a impressão não desfaz, porque só lê o livro. Importe de novo "
                      "(zfis import-efd ... --db " +
                      caminho + "): a gravação interrompida é desfeita antes.");
    }
    throw;
  }
  // Reading never changes the book: an older one is brought up to date by a writer.
  const int versao = VersaoDoLivro(db.get(), caminho);
  if (versao < kVersaoEsquemaLivro) {
    throw Exception("O livro fiscal " + Aspas(caminho) + " tem a versão " + std::to_string(versao) +
                    " do esquema, anterior à versão " + std::to_string(kVersaoEsquemaLivro) +
                    " que este programa lê: importe de novo um arquivo nele (zfis import-efd "
                    "... --db " +
                    caminho +
                    "), que o atualiza, ou atualize-o com zfis "
                    "upgrade-db --db " +
                    caminho + ".");
  }
  if (!temporarias.empty()) sqlite::Exec(db.get(), temporarias);
  return std::unique_ptr<LivroFiscal>(new LivroFiscal(db.release(), caminho, true));
}

std::unique_ptr<LivroFiscal> LivroFiscal::AbrirEscrita(const std::string& caminho) {
  if (banco::EAlvoPostgreSQL(caminho)) {
    auto livro = AbrirGravacao(caminho);
    livro->IniciarGravacao();
    livro->banco_->Confirmar();
    return livro;
  }
  Arquivo tipo = TipoArquivo(caminho);
  if (tipo == Arquivo::Outro) {
    throw Exception("O caminho " + Aspas(caminho) + " não é um arquivo de livro fiscal.");
  }
  auto espera = std::make_unique<Espera>();
  espera->caminho = caminho;
  sqlite::DbPtr db(Abrir(caminho, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  std::unique_ptr<LivroFiscal> livro(
      new LivroFiscal(db.release(), caminho, false, std::move(espera)));
  // An INSERT … RETURNING keeps a statement journal: in memory, not a file written row by row.
  sqlite::Exec(livro->db_, "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY");
  if (tipo != Arquivo::Comum) CriarEsquemaLivro(livro->db_);
  VerificarLivro(livro->db_, caminho);
  if (VersaoDoLivro(livro->db_, caminho) < kVersaoEsquemaLivro) AtualizarEsquemaLivro(livro->db_);
  livro->UsarRegistroAntecipado();
  return livro;
}

std::unique_ptr<LivroFiscal> LivroFiscal::AbrirGravacao(
    const std::string& caminho, std::function<void(const std::string&)> aoEsperar) {
  if (banco::EAlvoPostgreSQL(caminho)) {
    auto espera = std::make_unique<Espera>();
    espera->caminho = banco::AlvoSemSenha(caminho);
    espera->aoEsperar = std::move(aoEsperar);
    return std::unique_ptr<LivroFiscal>(
        new LivroFiscal(banco::ConexaoPostgreSQL(caminho), caminho, false, std::move(espera)));
  }
  if (TipoArquivo(caminho) == Arquivo::Outro) {
    throw Exception("O caminho " + Aspas(caminho) + " não é um arquivo de livro fiscal.");
  }
  auto espera = std::make_unique<Espera>();
  espera->caminho = caminho;
  espera->aoEsperar = std::move(aoEsperar);
  sqlite::DbPtr db(Abrir(caminho, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  std::unique_ptr<LivroFiscal> livro(
      new LivroFiscal(db.release(), caminho, false, std::move(espera)));
  // SQLite opens a file it may not write read-only without a word; the import would fail
  // later with "attempt to write a readonly database".
  if (sqlite3_db_readonly(livro->db_, "main") == 1) {
    throw Exception("O livro fiscal " + Aspas(caminho) +
                    " não pode ser gravado: o arquivo ou a sua pasta só permitem leitura.");
  }
  // An INSERT … RETURNING keeps a statement journal: in memory, not a file written row by row.
  sqlite::Exec(livro->db_, "PRAGMA foreign_keys = ON; PRAGMA temp_store = MEMORY");
  // A book that already is one goes to write-ahead logging before the import starts, so
  // that prints keep reading while it writes; an empty file stays empty until the commit.
  if (ExisteNaoVazio(caminho) && !SemTabelas(livro->db_, caminho)) {
    livro->UsarRegistroAntecipado();
  }
  return livro;
}

void LivroFiscal::IniciarGravacao() {
  if (!db_) {
    banco::Conexao& c = *banco_;
    const std::string nome = banco::AlvoSemSenha(caminho_);
    c.Iniciar();
    int versao = VersaoServidor(c, nome);
    if (versao < kVersaoEsquemaLivro) {
      // Two first writers of a new book, or two of an older one, make or update it in turn.
      c.Travar("esquema do livro", espera_ ? espera_->aoEsperar : nullptr);
      versao = VersaoServidor(c, nome);
      if (versao == 0) {
        CriarTabelas(c);
      } else if (versao < kVersaoEsquemaLivro) {
        AtualizarTabelas(c, versao);
      }
    }
    if (Valor1(c,
               "SELECT has_table_privilege('lancamento_fiscal', 'INSERT') AND "
               "has_table_privilege('lancamento_fiscal', 'DELETE')") != "t") {
      throw Exception("O usuário " + Aspas(Valor1(c, "SELECT current_user")) +
                      " não pode gravar no livro fiscal " + Aspas(nome) +
                      ": o servidor só lhe permite ler. Importar pede o papel de importação "
                      "que zfis db init cria (zfis_importacao, se não tiver outro nome).");
    }
    AcertarChavesLivro(c);
    return;
  }
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const int rc = sqlite3_errcode(db_);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      throw Exception("O livro fiscal " + Aspas(caminho_) + " continuou em uso por outra " +
                      "gravação durante " + std::to_string(kEsperaGravacaoSegundos / 60) +
                      " minutos; tente de novo quando ela terminar.");
    }
    if (rc == SQLITE_READONLY || rc == SQLITE_CANTOPEN || rc == SQLITE_PERM) {
      throw Exception("O livro fiscal " + Aspas(caminho_) +
                      " não pode ser gravado: o arquivo ou a sua pasta só permitem leitura.");
    }
    sqlite::Raise(db_, "Não foi possível gravar no livro fiscal " + Aspas(caminho_));
  }
  if (SemTabelas(db_, caminho_)) CriarTabelasLivro(db_);
  VerificarLivro(db_, caminho_);
  // An older book is brought up to date in the import's own transaction: it stays as it was
  // when the import fails.
  if (VersaoDoLivro(db_, caminho_) < kVersaoEsquemaLivro) AtualizarTabelasLivro(db_);
}

void LivroFiscal::TravarGravacao(const std::string& nome) {
  banco_->Travar(nome, espera_ ? espera_->aoEsperar : nullptr);
}

void LivroFiscal::UsarRegistroAntecipado() {
  if (!db_) return;  // a server's readers never wait for its writers
  sqlite::Statement modo(db_, "PRAGMA journal_mode = WAL");
  if (!modo.Step() || modo.Text(0) != "wal") {
    throw Exception("Não foi possível preparar o livro fiscal " + Aspas(caminho_) +
                    " para gravação: " + sqlite3_errmsg(db_));
  }
}

// Not for use within an open transaction: IniciarGravacao calls CriarTabelasLivro directly for
// that reason.
void CriarEsquemaLivro(sqlite3* db) {
  sqlite::Transaction t(db);
  CriarTabelasLivro(db);
  t.Commit();
}

void AtualizarEsquemaLivro(sqlite3* db) {
  // All or nothing: a book is of one version or the other, never between.
  sqlite::Transaction t(db);
  AtualizarTabelasLivro(db);
  t.Commit();
}

ResumoLivro LerResumoLivro(const std::string& caminho) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  banco::Conexao& db = livro->Banco();
  ResumoLivro r;
  auto emp = db.Preparar("SELECT codigo_empresa, nome FROM empresa ORDER BY 1");
  while (emp->Step()) {
    r.empresas.push_back({static_cast<int>(emp->Int(0)), emp->Text(1)});
  }
  auto empresa = [&r](std::int64_t codigo) -> EmpresaLivro* {
    for (EmpresaLivro& e : r.empresas)
      if (e.codigo == codigo) return &e;
    return nullptr;
  };
  // The periods through the index by company and date: each company found by a seek past
  // the one before, its first and last dates by a seek each, instead of a pass over every
  // launch; the book's own period (the row without a company, last) from theirs.
  auto periodo = db.Preparar(R"SQL(
WITH RECURSIVE c (e) AS (
  SELECT MIN(codigo_empresa) FROM lancamento_fiscal
  UNION ALL
  SELECT (SELECT MIN(codigo_empresa) FROM lancamento_fiscal WHERE codigo_empresa > c.e)
  FROM c WHERE c.e IS NOT NULL),
p (e, ini, fim) AS (
  SELECT e, (SELECT MIN(data_lcto_fis) FROM lancamento_fiscal WHERE codigo_empresa = c.e),
         (SELECT MAX(data_lcto_fis) FROM lancamento_fiscal WHERE codigo_empresa = c.e)
  FROM c WHERE e IS NOT NULL)
SELECT e, ini, fim FROM p
UNION ALL
SELECT NULL, MIN(ini), MAX(fim) FROM p
ORDER BY 1 NULLS LAST)SQL");
  while (periodo->Step()) {
    if (periodo->IsNull(0)) {
      if (periodo->IsNull(1)) continue;
      const std::string primeira = periodo->Text(1), ultima = periodo->Text(2);
      if (!TryISOToDate(primeira, r.primeiraData)) r.dataInvalida = primeira;
      if (!TryISOToDate(ultima, r.ultimaData)) r.dataInvalida = ultima;
    } else if (EmpresaLivro* e = empresa(periodo->Int(0)); e && !periodo->IsNull(1)) {
      if (!TryISOToDate(periodo->Text(1), e->primeiraData)) r.dataInvalida = periodo->Text(1);
      if (!TryISOToDate(periodo->Text(2), e->ultimaData)) r.dataInvalida = periodo->Text(2);
    }
  }
  auto estab = db.Preparar(
      "SELECT codigo_empresa, codigo_estab, apelido FROM estabelecimento ORDER BY 1, 2");
  while (estab->Step()) {
    if (EmpresaLivro* e = empresa(estab->Int(0)))
      e->estabelecimentos.push_back({static_cast<int>(estab->Int(1)), estab->Text(2)});
  }
  return r;
}

std::vector<std::string> IniciarLivroServidor(const std::string& alvo, const PapeisLivro& papeis) {
  if (!banco::EAlvoPostgreSQL(alvo)) {
    throw Exception(
        "zfis db init prepara um livro fiscal num servidor PostgreSQL (--db "
        "postgresql://…, postgres://… ou pg:…); um livro SQLite nasce com a "
        "primeira importação.");
  }
  if (papeis.leitura.empty() || papeis.importacao.empty() || papeis.leitura == papeis.importacao) {
    throw Exception("Os papéis de leitura e de importação precisam de nomes, e nomes diferentes.");
  }
  auto c = banco::ConexaoPostgreSQL(alvo);
  const std::string nome = banco::AlvoSemSenha(alvo);
  std::vector<std::string> feito;
  banco::Transacao t(*c);
  c->Travar("esquema do livro");
  const int versao = VersaoServidor(*c, nome);
  if (versao == 0) {
    CriarTabelas(*c);
    feito.push_back("Esquema do livro fiscal criado em " + Aspas(nome) + " (versão " +
                    std::to_string(kVersaoEsquemaLivro) + ", " +
                    std::to_string(std::size(kTabelas)) + " tabelas).");
  } else if (versao < kVersaoEsquemaLivro) {
    throw Exception("O livro fiscal " + Aspas(nome) + " já existe, na versão " +
                    std::to_string(versao) + " do esquema, anterior a esta (" +
                    std::to_string(kVersaoEsquemaLivro) +
                    "): atualize-o com zfis upgrade-db --db " + nome + ".");
  } else {
    feito.push_back("O livro fiscal já existe em " + Aspas(nome) + ", na versão " +
                    std::to_string(versao) + " do esquema: nada a criar.");
  }

  auto existe = c->Preparar("SELECT 1 FROM pg_roles WHERE rolname = ?1");
  for (const std::string* papel : {&papeis.leitura, &papeis.importacao}) {
    existe->Bind(1, *papel);
    const bool ha = existe->Step();
    existe->Reset();
    if (ha) {
      feito.push_back("Papel " + *papel + " já existe: recebe as permissões abaixo.");
    } else {
      c->Executar("CREATE ROLE " + banco::IdentificadorPG(*papel) + " NOLOGIN");
      feito.push_back("Papel " + *papel + " criado (NOLOGIN: concede-se a usuários).");
    }
  }
  const std::string leitura = banco::IdentificadorPG(papeis.leitura);
  const std::string importacao = banco::IdentificadorPG(papeis.importacao);
  const std::string ambos = leitura + ", " + importacao;
  std::string tabelas = "zfis_esquema";
  for (const char* tabela : kTabelas) tabelas += std::string(", ") + tabela;
  std::string livro = "estado";
  for (size_t i = 1; i < std::size(kTabelas); ++i) livro += std::string(", ") + kTabelas[i];
  std::string sequencias;
  for (const auto& [tabela, coluna] : ChavesGeradas()) {
    sequencias += (sequencias.empty() ? "" : ", ") +
                  Valor1(*c, "SELECT pg_get_serial_sequence('" + tabela + "', '" + coluna + "')");
  }
  c->Executar("GRANT CONNECT, TEMPORARY ON DATABASE " +
              banco::IdentificadorPG(Valor1(*c, "SELECT current_database()")) + " TO " + ambos +
              ";\nGRANT USAGE ON SCHEMA " +
              banco::IdentificadorPG(Valor1(*c, "SELECT current_schema()")) + " TO " + ambos +
              ";\nGRANT SELECT ON " + tabelas + " TO " + ambos +
              ";\nGRANT INSERT, UPDATE, DELETE ON " + livro + " TO " + importacao +
              ";\nGRANT USAGE, SELECT, UPDATE ON SEQUENCE " + sequencias + " TO " + importacao);
  feito.push_back(
      "Papel " + papeis.leitura +
      ": lê o livro (SELECT nas tabelas, tabelas temporárias): print, conferir, serve.");
  feito.push_back("Papel " + papeis.importacao +
                  ": lê e grava as linhas do livro (INSERT, UPDATE, DELETE): importações, "
                  "db copiar para ele. Nenhum dos dois muda o esquema.");
  feito.push_back("Conceda-os aos usuários: GRANT " + papeis.leitura + " TO usuario;");
  t.Confirmar();
  return feito;
}

}  // namespace zfis
