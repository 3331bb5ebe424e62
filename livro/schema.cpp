#include "livro/schema.h"

#include <sqlite3.h>
#include <sys/stat.h>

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
  codigo_empresa INTEGER PRIMARY KEY,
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
  codigo_pessoa INTEGER PRIMARY KEY,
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
  codigo_operacao_fis INTEGER PRIMARY KEY,
  descricao TEXT NOT NULL
);
CREATE TABLE lancamento_fiscal (
  chave_lcto_fis INTEGER PRIMARY KEY CHECK (chave_lcto_fis BETWEEN 1 AND 2147483647),
  codigo_empresa INTEGER NOT NULL,
  codigo_estab INTEGER NOT NULL,
  origem TEXT NOT NULL CHECK (origem IN ('A', 'B')),
  data_lcto_fis TEXT NOT NULL,
  data_emissao TEXT,
  modelo TEXT,
  especie_nf TEXT,
  serie_nf TEXT,
  numero_nf INTEGER NOT NULL,
  situacao TEXT,
  chave_acesso TEXT,
  codigo_pessoa INTEGER REFERENCES pessoa (codigo_pessoa),
  codigo_operacao_fis INTEGER REFERENCES operacao_fiscal (codigo_operacao_fis),
  valor_documento REAL NOT NULL DEFAULT 0,
  FOREIGN KEY (codigo_empresa, codigo_estab)
    REFERENCES estabelecimento (codigo_empresa, codigo_estab)
);
CREATE INDEX lancamento_empresa_data ON lancamento_fiscal (codigo_empresa, data_lcto_fis);
CREATE INDEX lancamento_chave_acesso ON lancamento_fiscal (chave_acesso);
CREATE TABLE imposto_lancamento (
  id INTEGER PRIMARY KEY,
  chave_lcto_fis INTEGER NOT NULL REFERENCES lancamento_fiscal (chave_lcto_fis),
  tipo_imposto INTEGER NOT NULL,
  codigo_operacao_fis INTEGER REFERENCES operacao_fiscal (codigo_operacao_fis),
  cst TEXT,
  codigo_cfop INTEGER NOT NULL,
  aliq_imposto REAL NOT NULL DEFAULT 0,
  valor_contabil REAL NOT NULL DEFAULT 0,
  base_imposto REAL NOT NULL DEFAULT 0,
  valor_imposto REAL NOT NULL DEFAULT 0,
  isentas_imposto REAL NOT NULL DEFAULT 0,
  outras_imposto REAL NOT NULL DEFAULT 0,
  valor_fcp_st REAL NOT NULL DEFAULT 0,
  valor_st_deduzido REAL NOT NULL DEFAULT 0,
  valor_adicional REAL NOT NULL DEFAULT 0,
  valor_reducao_base REAL NOT NULL DEFAULT 0,
  sigla_estado_subst TEXT
);
CREATE INDEX imposto_lancamento_chave ON imposto_lancamento (chave_lcto_fis);
CREATE TABLE arquivo_importado (
  id INTEGER PRIMARY KEY,
  nome TEXT NOT NULL,
  hash TEXT NOT NULL UNIQUE,
  codigo_empresa INTEGER,
  data_inicial TEXT,
  data_final TEXT,
  importado_em TEXT NOT NULL
);
)SQL";

const char* const kTabelas[] = {
    "estado",          "empresa",           "estabelecimento",    "pessoa",
    "operacao_fiscal", "lancamento_fiscal", "imposto_lancamento", "arquivo_importado"};

struct Estado {
  const char* sigla;
  const char* nome;
  int ibge;
};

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

enum class Arquivo { Ausente, Vazio, Comum, Outro };

Arquivo TipoArquivo(const std::string& caminho) {
  struct stat st {};
  if (::stat(caminho.c_str(), &st) != 0) return Arquivo::Ausente;
  if (!S_ISREG(st.st_mode)) return Arquivo::Outro;
  return st.st_size == 0 ? Arquivo::Vazio : Arquivo::Comum;
}

std::string Aspas(const std::string& caminho) {
  return "'" + caminho + "'";
}

int PragmaInteiro(sqlite3* db, const char* pragma) {
  sqlite::Statement c(db, std::string("PRAGMA ") + pragma);
  return c.Step() ? static_cast<int>(c.Int(0)) : 0;
}

// Checks that an open connection holds a book of a version this program reads. The first
// read of the file is here, so a file that is not SQLite fails here too.
void VerificarLivro(sqlite3* db, const std::string& caminho) {
  int versao = 0;
  try {
    versao = PragmaInteiro(db, "user_version");
  } catch (const Exception&) {
    int rc = sqlite3_errcode(db);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
      throw Exception("O arquivo " + Aspas(caminho) + " não é um banco de dados SQLite.");
    }
    throw Exception("Não foi possível ler o livro fiscal " + Aspas(caminho) + ": " +
                    sqlite3_errmsg(db));
  }
  if (versao > kVersaoEsquemaLivro) {
    throw Exception("O livro fiscal " + Aspas(caminho) + " tem a versão " + std::to_string(versao) +
                    " do esquema; este programa lê até a versão " +
                    std::to_string(kVersaoEsquemaLivro) + ".");
  }
  sqlite::Statement existe(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  bool completo = versao >= 1;
  for (const char* tabela : kTabelas) {
    if (!completo) break;
    existe.Bind(1, std::string(tabela));
    completo = existe.Step();
    existe.Reset();
  }
  if (!completo) {
    throw Exception("O arquivo " + Aspas(caminho) +
                    " não é um livro fiscal: não contém as tabelas do esquema.");
  }
}

sqlite3* Abrir(const std::string& caminho, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(caminho.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    throw Exception("Não foi possível abrir o livro fiscal " + Aspas(caminho) + ": " + msg);
  }
  sqlite3_extended_result_codes(db, 0);
  return db;
}

}  // namespace

LivroFiscal::LivroFiscal(sqlite3* db, std::string caminho, bool somenteLeitura)
    : db_(db), caminho_(std::move(caminho)), somenteLeitura_(somenteLeitura) {}

LivroFiscal::~LivroFiscal() {
  sqlite3_close_v2(db_);
}

std::unique_ptr<LivroFiscal> LivroFiscal::AbrirLeitura(const std::string& caminho) {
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
  sqlite::DbPtr db(Abrir(caminho, SQLITE_OPEN_READONLY));
  VerificarLivro(db.get(), caminho);
  return std::unique_ptr<LivroFiscal>(new LivroFiscal(db.release(), caminho, true));
}

std::unique_ptr<LivroFiscal> LivroFiscal::AbrirEscrita(const std::string& caminho) {
  Arquivo tipo = TipoArquivo(caminho);
  if (tipo == Arquivo::Outro) {
    throw Exception("O caminho " + Aspas(caminho) + " não é um arquivo de livro fiscal.");
  }
  sqlite::DbPtr db(Abrir(caminho, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  sqlite::Exec(db.get(), "PRAGMA foreign_keys = ON");
  if (tipo != Arquivo::Comum) CriarEsquemaLivro(db.get());
  VerificarLivro(db.get(), caminho);
  return std::unique_ptr<LivroFiscal>(new LivroFiscal(db.release(), caminho, false));
}

void CriarEsquemaLivro(sqlite3* db) {
  sqlite::Transaction t(db);
  sqlite::Exec(db, kEsquema);
  sqlite::Statement ins(
      db, "INSERT INTO estado (sigla_estado, nome_estado, codigo_ibge) VALUES (?1, ?2, ?3)");
  for (const Estado& e : kEstados) {
    ins.Bind(1, std::string(e.sigla)).Bind(2, std::string(e.nome));
    if (e.ibge) {
      ins.Bind(3, e.ibge);
    } else {
      ins.BindNull(3);
    }
    ins.Run();
  }
  sqlite::Exec(db, "PRAGMA user_version = " + std::to_string(kVersaoEsquemaLivro));
  sqlite::Exec(db, "PRAGMA application_id = " + std::to_string(kIdAplicacaoLivro));
  t.Commit();
}

ResumoLivro LerResumoLivro(const std::string& caminho) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  ResumoLivro r;
  sqlite::Statement emp(livro->Handle(), "SELECT codigo_empresa, nome FROM empresa ORDER BY 1");
  while (emp.Step()) {
    r.empresas.push_back({static_cast<int>(emp.Int(0)), emp.Text(1)});
  }
  sqlite::Statement datas(livro->Handle(),
                          "SELECT MIN(data_lcto_fis), MAX(data_lcto_fis) FROM lancamento_fiscal");
  if (datas.Step() && !datas.IsNull(0)) {
    TryISOToDate(datas.Text(0), r.primeiraData);
    TryISOToDate(datas.Text(1), r.ultimaData);
  }
  return r;
}

}  // namespace zfis
