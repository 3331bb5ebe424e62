#pragma once
// The tax book: one SQLite file with companies, establishments, states, persons, fiscal
// operations, fiscal launches (the documents) and their tax rows. Its layout can hold what
// the digital tax books (EFD ICMS/IPI) carry: participants with municipality, country and
// state registration; documents with model, series, number, dates, situation and access
// key; per document the analytical rows by CST, CFOP and rate.
//
// Books written by the importers use write-ahead logging (PRAGMA journal_mode = WAL): a
// print reads the last commit while an import writes, and a killed import leaves nothing
// for a reader to undo. Writers wait for each other (a busy handler).
//
// Versioned by PRAGMA user_version (kVersaoEsquemaLivro) and marked by PRAGMA
// application_id (kIdAplicacaoLivro). Dates are ISO text "YYYY-MM-DD"; amounts are REAL.
//
// Tables (columns in the order of the CREATE statements in schema.cpp):
//   estado(sigla_estado PK, nome_estado, codigo_ibge)           27 states and "EX" (abroad)
//   empresa(codigo_empresa PK, nome, cnpj, inscricao_estadual, sigla_estado, codigo_municipio)
//   estabelecimento((codigo_empresa, codigo_estab) PK, apelido, nome, cnpj,
//                   inscricao_estadual, sigla_estado, codigo_municipio)
//   pessoa(codigo_pessoa PK, codigo_participante, nome, cnpj, cpf, inscricao_estadual,
//          sigla_estado, codigo_municipio, codigo_pais, produtor_rural)
//          A person with a state registration (not empty, not "ISENTO") is a contributor;
//          a person abroad has sigla_estado "EX".
//   operacao_fiscal(codigo_operacao_fis PK, descricao)
//   lancamento_fiscal(chave_lcto_fis PK, codigo_empresa, codigo_estab, origem "A"|"B",
//          data_lcto_fis, data_emissao, modelo, especie_nf, serie_nf, numero_nf, situacao,
//          chave_acesso, codigo_pessoa, codigo_operacao_fis, valor_documento)
//          A launch without a person (consumer invoices) belongs to its establishment's
//          state and to the non-contributors.
//   imposto_lancamento(id PK, chave_lcto_fis, tipo_imposto, codigo_operacao_fis, cst,
//          codigo_cfop, aliq_imposto, valor_contabil, base_imposto, valor_imposto,
//          isentas_imposto, outras_imposto, valor_fcp_st, valor_st_deduzido,
//          valor_adicional, valor_reducao_base, sigla_estado_subst)
//          One row per tax type, CFOP and rate of a launch; valor_contabil is the row's own
//          share of the document's value, so the rows of one tax type add up to it. A null
//          codigo_operacao_fis means the launch's operation.
//   arquivo_importado(id PK, nome, hash UNIQUE, codigo_empresa, data_inicial, data_final,
//          importado_em)                                        files loaded by importers
// Version 2 adds the assessment the EFD files declare (block E), per establishment and
// assessment period (dates as data_inicial, data_final); amounts named as the layout's
// fields in lower case:
//   apuracao_icms(id PK, codigo_empresa, codigo_estab, data_inicial, data_final, arquivo
//          (hash of the file), vl_tot_debitos ... deb_esp)       E100 + E110
//   ajuste_apuracao_icms(id PK, id_apuracao, codigo_ajuste, descricao, valor)   E111
//   apuracao_icms_st(id PK, codigo_empresa, codigo_estab, sigla_estado, data_inicial,
//          data_final, ind_mov, vl_sld_cred_ant_st ... deb_esp_st)          E200 + E210
//   apuracao_difal(id PK, codigo_empresa, codigo_estab, sigla_estado, data_inicial,
//          data_final, ind_mov, vl_sld_cred_ant_difal ... deb_esp_fcp)      E300 + E310
// Version 3 adds the summary of the tax rows that the totals mode reads instead of them:
//   resumo_imposto(codigo_empresa, codigo_estab, mes (first day of the launch's month),
//          origem, codigo_pessoa, codigo_operacao_fis (the row's, else the launch's, else 0),
//          tipo_imposto, codigo_cfop, linhas, inexatas, centavos_contabil ...
//          centavos_adicional)
//          The tax rows of launches not cancelled (situacao 02 to 05), less the 11407
//          substitution rows that repeat an 11403 row of their launch, counted and summed in
//          whole cents; `inexatas` counts rows with an amount that is no whole number of
//          cents (possible on SQLite only), whose sums the summary cannot give exactly.
//          Every writer of launches or tax rows recomputes the months it touched in its own
//          transaction (RefazerResumoImposto); one that writes by plain SQL must too.
// An older book is brought to this version by the first opening for writing (an import,
// upgrade-db), in one transaction, the summary filled from its rows; reading refuses it.
// Tax types: 1 ICMS, 2 ISS, 10 IPI, 11 FunRural, 12 complementary, 13 ICMS substitution
// (its rows carry the substitution base and value in base_imposto and valor_imposto).
// Launch keys stay within 1..2147483647: the report reads them as 32-bit integers.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/rtl/rtl.h"

struct sqlite3;

namespace zfis {

namespace banco {
class Conexao;
}

inline constexpr int kVersaoEsquemaLivro = 3;
inline constexpr int kIdAplicacaoLivro = 0x5A464953;

class ZFIS_EXPORT LivroFiscal {
 public:
  // Opens an existing book read-only. Raises Exception with one clear message when the
  // path does not exist, is not an SQLite file, lacks the schema or has a newer version.
  // A server book (banco::EAlvoPostgreSQL) is read in one snapshot for the life of the
  // object: a read-only, repeatable-read transaction. `temporarias` runs first, before
  // that transaction, on either engine: the server refuses to create a temporary table
  // inside it, but lets the reader fill, change and empty one made before.
  static std::unique_ptr<LivroFiscal> AbrirLeitura(const std::string& caminho,
                                                   const std::string& temporarias = {});
  // Opens a book for writing (importers); a missing or empty file gets the schema.
  // Raises like AbrirLeitura for a file that is something else.
  static std::unique_ptr<LivroFiscal> AbrirEscrita(const std::string& caminho);

  // Opens a book for one importer's transaction, without touching the file: the schema of a
  // missing or empty file comes with IniciarGravacao, inside that transaction, so that a
  // refused import leaves the file as it was. `aoEsperar` is called once, with a message,
  // when another writer holds the book and this one starts waiting for it.
  static std::unique_ptr<LivroFiscal> AbrirGravacao(
      const std::string& caminho, std::function<void(const std::string&)> aoEsperar = {});
  // BEGIN IMMEDIATE, waiting up to kEsperaGravacaoSegundos for other writers; then the
  // schema into an empty file and the version check. Raises Exception when the wait ends
  // or the file is something else; the caller commits or rolls back.
  // On a server book: BEGIN (read committed: writers of different establishments go side
  // by side), the schema into a database without one, the version check, and a refusal,
  // in words, for a user who may only read.
  void IniciarGravacao();
  // Within the writer's transaction, waits for any other writer holding `nome` (say
  // "estabelecimento 1 da empresa 2, período 01/2024") and then holds it until the
  // transaction ends, telling aoEsperar when it has to wait. Take it before reading what the
  // import replaces. Does nothing on an SQLite book, which has one writer at a time.
  void TravarGravacao(const std::string& nome);
  // After the commit of a first import: the book goes to write-ahead logging, so that
  // prints read its last commit while later imports write.
  void UsarRegistroAntecipado();

  ~LivroFiscal();
  LivroFiscal(const LivroFiscal&) = delete;
  LivroFiscal& operator=(const LivroFiscal&) = delete;

  // The SQLite handle of an SQLite book; null for a book on a server.
  sqlite3* Handle() const { return db_; }
  // The book's connection, whatever its engine: what the provider and the writers use.
  banco::Conexao& Banco() const { return *banco_; }
  const std::string& Caminho() const { return caminho_; }
  bool SomenteLeitura() const { return somenteLeitura_; }

 private:
  struct Espera;
  LivroFiscal(sqlite3* db, std::string caminho, bool somenteLeitura,
              std::unique_ptr<Espera> espera = {});
  LivroFiscal(std::unique_ptr<banco::Conexao> servidor, std::string alvo, bool somenteLeitura,
              std::unique_ptr<Espera> espera);
  sqlite3* db_;
  std::string caminho_;
  bool somenteLeitura_;
  std::unique_ptr<Espera> espera_;  // the busy handler's state; outlives the connection's use
  std::unique_ptr<banco::Conexao> banco_;
};

// The book's tables as its schema creates them: in an order in which every table comes
// after those it refers to, each with its columns in the order of its CREATE statement.
// Read from the schema itself, so that a tool that walks whole books (db copiar) follows
// every change to it.
enum class TipoColuna {
  Inteiro,  // INTEGER: codes, keys, counts
  Valor,    // REAL: amounts and rates
  Texto,    // TEXT: names, codes kept as text, ISO dates
};
struct ColunaLivro {
  std::string nome;
  TipoColuna tipo = TipoColuna::Texto;
  bool chave = false;  // part of the primary key
};
struct TabelaLivro {
  std::string nome;
  std::vector<ColunaLivro> colunas;
};
ZFIS_EXPORT const std::vector<TabelaLivro>& TabelasLivro();

// How long an importer waits for another writer of the same book before giving up.
inline constexpr int kEsperaGravacaoSegundos = 600;

// Creates the tables, indexes and fixed rows (the states) in an empty database open for
// writing, and stamps its version. Runs in one transaction.
ZFIS_EXPORT void CriarEsquemaLivro(sqlite3* db);
// Brings a book of an older version to kVersaoEsquemaLivro, in one transaction.
ZFIS_EXPORT void AtualizarEsquemaLivro(sqlite3* db);

// After rows were written with their keys given (a copy, the sample), within the writer's
// transaction: the server's generators of keys ({CODIGO}, {ID} in the schema) move past the
// largest key, so that later inserts that leave the key to the engine never collide with
// them. IniciarGravacao does it too. Nothing to do on SQLite, whose rowid is the largest
// plus one.
ZFIS_EXPORT void AcertarChavesLivro(banco::Conexao& c);

// The months of the summary of the tax rows (resumo_imposto) of one establishment: from the
// first day of the first month (`de`) to that of the month after the last (`ate`), ISO.
struct FaixaResumo {
  std::int64_t empresa = 0, estab = 0;
  std::string de, ate;
};
// The months holding the ISO dates from `inicio` to `fim`.
ZFIS_EXPORT FaixaResumo FaixaResumoDoPeriodo(std::int64_t empresa, std::int64_t estab,
                                             const std::string& inicio, const std::string& fim);
// Within the writer's transaction, before its commit: the summary of the months of `faixas`
// summed anew from their tax rows. On a server each month is first locked (in order; other
// writers of it wait, LivroFiscal::TravarGravacao), so that the later of two writers of one month
// sums the rows of both.
class LivroFiscal;
ZFIS_EXPORT void RefazerResumoImposto(LivroFiscal& livro, const std::vector<FaixaResumo>& faixas);
// The whole book's summary anew (an upgrade, the sample, a writer of many months).
ZFIS_EXPORT void RefazerResumoImposto(banco::Conexao& c);

// The summary of the tax rows a writer adds, summed as it adds them, so that a large import
// does not read them back: each launch, then its rows in the order written.
class ZFIS_EXPORT SomaResumo {
 public:
  SomaResumo();
  ~SomaResumo();
  SomaResumo(const SomaResumo&) = delete;
  SomaResumo& operator=(const SomaResumo&) = delete;

  // pessoa 0: none; operacao 0: none.
  void Lancamento(std::int64_t chave, std::int64_t empresa, std::int64_t estab,
                  std::string_view data, std::string_view origem, std::int64_t pessoa,
                  std::string_view situacao, std::int64_t operacao);
  // A row of the last launch; operacao 0: the launch's. The amounts in the order of the
  // summary's columns: accounting value, base, tax, exempt, other, FCP ST, ST deducted,
  // additional.
  void Linha(std::int64_t tipo, std::int64_t operacao, std::int64_t cfop,
             const std::array<double, 8>& valores);
  // Before the commit, in place of RefazerResumoImposto(livro, {faixa}), for a writer whose
  // rows of the months of `faixa` dated from `inicio` to `fim` (ISO, both included) are all
  // and only those given here: the rows of those months outside these dates are read from
  // the book. On a server the months are summed by the server from the book, whose amounts
  // are the decimals it keeps.
  void Gravar(LivroFiscal& livro, const FaixaResumo& faixa, const std::string& inicio,
              const std::string& fim);
  // Before the commit of a writer that wrote every tax row of the book (the sample): the
  // book's whole summary. On a server, summed by the server from the book.
  void GravarLivro(banco::Conexao& c);

  // For a writer that replaces launches here and there (NF-e) in an SQLite book: before it
  // deletes the tax rows of launch `chave`, their part of the summary is read to be taken
  // out; before its commit, the summary's rows are changed by what was given less what was
  // taken out. A summary row that this would leave with fewer than no rows (a summary not
  // kept by the book's writers) has its month summed anew from the book.
  void Retirar(banco::Conexao& c, std::int64_t chave);
  void GravarDiferenca(LivroFiscal& livro);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_, retirado_;
};

// zfis db init: a PostgreSQL database made a book. Creates the schema unless the book is
// already there at this version (an older or newer one, or tables of something else, are
// refused), and two group roles (NOLOGIN) the firm grants to its users: `leitura` may only
// read (SELECT, temporary tables: print, conferir, serve), `importacao` may also write the
// book's rows (imports, copies into it); neither may change the schema. Roles that exist
// keep their attributes and get the grants. Runs in one transaction. Returns what it did,
// one line each.
struct PapeisLivro {
  std::string leitura = "zfis_leitura";
  std::string importacao = "zfis_importacao";
};
ZFIS_EXPORT std::vector<std::string> IniciarLivroServidor(const std::string& alvo,
                                                          const PapeisLivro& papeis = {});

// The companies of a book and the dates of its first and last launch, for a front end's
// defaults.
struct EstabelecimentoLivro {
  int codigo = 0;
  std::string apelido;
};
struct EmpresaLivro {
  int codigo = 0;
  std::string nome;
  TDateTime primeiraData = 0;  // of the company's launches; 0 when it has none
  TDateTime ultimaData = 0;
  std::vector<EstabelecimentoLivro> estabelecimentos = {};  // by code
};
struct ResumoLivro {
  std::vector<EmpresaLivro> empresas;  // by code
  TDateTime primeiraData = 0;          // 0 when the book has no launch
  TDateTime ultimaData = 0;
  // The first or last launch date when it is not a date (a damaged book): the dates above
  // are then 0, and a front end must not take a default period from them.
  std::string dataInvalida;
};
ZFIS_EXPORT ResumoLivro LerResumoLivro(const std::string& caminho);

}  // namespace zfis
