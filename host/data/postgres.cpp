#include "host/data/postgres.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace zfis::banco {

namespace {

struct LiberarResultado {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using Resultado = std::unique_ptr<PGresult, LiberarResultado>;

struct FecharConexao {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};

std::string Aspas(const std::string& s) {
  return "'" + s + "'";
}

bool Contem(std::string_view texto, std::string_view parte) {
  return texto.find(parte) != std::string_view::npos;
}

std::string SemFimDeLinha(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The libpq text after the target prefix.
std::string_view TextoDeConexao(std::string_view alvo) {
  return alvo.starts_with("pg:") ? alvo.substr(3) : alvo;
}

bool EURI(std::string_view s) {
  return s.starts_with("postgresql://") || s.starts_with("postgres://");
}

// A read with the next batch of its cursor asked for ahead, so that the server makes it while
// the caller works through the current one; the answer is taken before any other statement.
struct Adiantada {
  virtual void Recolher() noexcept = 0;

 protected:
  ~Adiantada() = default;
};

// The shared state of a connection: its commands keep it alive, whatever the order in which
// the caller releases them.
struct Sessao {
  std::unique_ptr<PGconn, FecharConexao> pg;
  std::string alvo;  // as messages show it
  unsigned proximoNome = 0;
  // Prepared statements of released commands, deallocated before the next statement.
  std::vector<std::string> desalocar;

  bool EmTransacao() const {
    if (PQpipelineStatus(pg.get()) != PQ_PIPELINE_OFF) return true;  // only ever inside one
    const auto s = PQtransactionStatus(pg.get());
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
  }
  std::string NovoNome(const char* prefixo) { return prefixo + std::to_string(++proximoNome); }

  // The message of a failed statement: a lost connection, a refused permission and a
  // read-only book get words of their own; the rest the context and the server's message.
  std::string Mensagem(const PGresult* r, std::string_view contexto) const {
    std::string motivo;
    const char* primaria = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    if (primaria) {
      motivo = primaria;
      if (const char* d = PQresultErrorField(r, PG_DIAG_MESSAGE_DETAIL))
        motivo += " (" + std::string(d) + ")";
    } else {
      motivo = SemFimDeLinha(PQerrorMessage(pg.get()));
    }
    if (PQstatus(pg.get()) == CONNECTION_BAD) {
      return ("A conexão com o servidor do livro fiscal " + Aspas(alvo) +
              " foi perdida; nada do que estava por confirmar foi gravado: " + motivo);
    }
    const char* estado = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string_view codigo = estado ? estado : "";
    if (codigo == "42501") {
      return ("O usuário " + Aspas(PQuser(pg.get())) +
              " não tem permissão para isto no livro fiscal " + Aspas(alvo) + ": " + motivo);
    }
    if (codigo == "25006") {
      return ("O livro fiscal " + Aspas(alvo) + " está aberto só para leitura: " + motivo);
    }
    if (codigo == "55P03") {
      return ("O livro fiscal " + Aspas(alvo) + " continuou em uso por outra gravação durante " +
              std::to_string(kEsperaTravaSegundos / 60) +
              " minutos; tente de novo quando ela terminar.");
    }
    std::string prefixo =
        contexto.empty() ? "Erro no livro fiscal " + Aspas(alvo) : std::string(contexto);
    return (prefixo + ": " + motivo);
  }

  [[noreturn]] void Falhar(const PGresult* r, std::string_view contexto) const {
    throw Exception(Mensagem(r, contexto));
  }

  // Writes sent in a pipeline whose results are still to be read, by their contexts, and
  // the first error among those read.
  std::vector<std::string> enviados;
  std::string erroAdiado;
  Adiantada* adiantada = nullptr;  // the read whose next batch is on its way

  // Reads the results of the pipeline and leaves it; keeps its first error.
  void Sincronizar() noexcept {
    if (adiantada) adiantada->Recolher();
    PGconn* c = pg.get();
    if (PQpipelineStatus(c) == PQ_PIPELINE_OFF) return;
    if (!enviados.empty() && PQpipelineSync(c) == 1) {
      for (const std::string& contexto : enviados) {
        while (PGresult* bruto = PQgetResult(c)) {
          Resultado r(bruto);
          if (PQresultStatus(bruto) == PGRES_FATAL_ERROR && erroAdiado.empty())
            erroAdiado = Mensagem(bruto, contexto);
        }
        if (PQstatus(c) == CONNECTION_BAD) break;
      }
      while (PQstatus(c) != CONNECTION_BAD) {  // up to the sync's own result
        Resultado r(PQgetResult(c));
        if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
      }
    }
    enviados.clear();
    if ((PQexitPipelineMode(c) != 1 || PQstatus(c) == CONNECTION_BAD) && erroAdiado.empty())
      erroAdiado = Mensagem(nullptr, {});
  }

  // Before a statement that waits for its result: the pipeline read (its error raised) and
  // the released statements deallocated.
  void Pronto() {
    Sincronizar();
    if (!erroAdiado.empty()) {
      const std::string m = std::move(erroAdiado);
      erroAdiado.clear();
      throw Exception(m);
    }
    Liberar();
  }

  // Raises unless `r` succeeded.
  Resultado Verificar(PGresult* bruto, std::string_view contexto) const {
    Resultado r(bruto);
    const auto s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK) Falhar(r.get(), contexto);
    return r;
  }
  Resultado Exec(const std::string& sql, std::string_view contexto = {}) {
    Pronto();
    return Verificar(PQexec(pg.get(), sql.c_str()), contexto);
  }
  // Deallocates what released commands left, unless the transaction failed (then it waits
  // for the rollback, as the server refuses everything else).
  void Liberar() {
    if (desalocar.empty() || PQtransactionStatus(pg.get()) == PQTRANS_INERROR) return;
    std::string sql;
    for (const std::string& n : desalocar) sql += "DEALLOCATE " + n + ";";
    desalocar.clear();
    Resultado r(PQexec(pg.get(), sql.c_str()));
    const auto s = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (s != PGRES_COMMAND_OK) Falhar(r.get(), "Erro no livro fiscal " + Aspas(alvo));
  }
};

// "?N" and "?" become "$N" outside literals, quoted identifiers and comments; a bare "?" takes
// the number after the largest so far, as SQLite numbers it. Returns the number of parameters.
int ReescreverParametros(std::string_view sql, std::string& out) {
  out.clear();
  out.reserve(sql.size() + 8);
  int maior = 0;
  const size_t n = sql.size();
  size_t i = 0;
  auto copiarAte = [&](size_t fim) {
    out.append(sql.substr(i, fim - i));
    i = fim;
  };
  while (i < n) {
    const char ch = sql[i];
    if (ch == '\'' || ch == '"') {
      // E'…' takes backslash escapes; elsewhere a doubled quote is the quote itself.
      const bool barras =
          ch == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
          (i < 2 || !(std::isalnum(static_cast<unsigned char>(sql[i - 2])) || sql[i - 2] == '_'));
      size_t j = i + 1;
      while (j < n) {
        if (barras && sql[j] == '\\') {
          j += 2;
        } else if (sql[j] == ch) {
          if (j + 1 < n && sql[j + 1] == ch) {
            j += 2;
          } else {
            break;
          }
        } else {
          ++j;
        }
      }
      copiarAte(std::min(j + 1, n));
    } else if (ch == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t fim = sql.find('\n', i);
      copiarAte(fim == std::string_view::npos ? n : fim);
    } else if (ch == '/' && i + 1 < n && sql[i + 1] == '*') {
      int nivel = 0;
      size_t j = i;
      while (j < n) {
        if (sql.substr(j, 2) == "/*") {
          ++nivel;
          j += 2;
        } else if (sql.substr(j, 2) == "*/") {
          j += 2;
          if (--nivel == 0) break;
        } else {
          ++j;
        }
      }
      copiarAte(std::min(j, n));
    } else if (ch == '$' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(sql[i - 1])) ||
                                         sql[i - 1] == '_'))) {
      // $tag$…$tag$; "$1" is no quote, as a tag cannot start with a digit
      size_t j = i + 1;
      if (j < n && !std::isdigit(static_cast<unsigned char>(sql[j]))) {
        while (j < n && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) ++j;
      }
      if (j < n && sql[j] == '$' &&
          (j == i + 1 || !std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
        const std::string_view tag = sql.substr(i, j - i + 1);
        const size_t fim = sql.find(tag, j + 1);
        copiarAte(fim == std::string_view::npos ? n : fim + tag.size());
      } else {
        copiarAte(i + 1);
      }
    } else if (ch == '?') {
      size_t j = i + 1;
      while (j < n && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
      int numero = 0;
      if (j > i + 1) {
        std::from_chars(sql.data() + i + 1, sql.data() + j, numero);
      } else {
        numero = maior + 1;
      }
      maior = std::max(maior, numero);
      out += '$';
      out += std::to_string(numero);
      i = j;
    } else {
      copiarAte(i + 1);
    }
  }
  return maior;
}

// A statement that reads rows, which may stream through a cursor.
bool ELeitura(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  auto palavra = [&](std::string_view p) {
    if (sql.size() - i < p.size()) return false;
    for (size_t k = 0; k < p.size(); ++k)
      if (std::toupper(static_cast<unsigned char>(sql[i + k])) != p[k]) return false;
    return sql.size() - i == p.size() ||
           !std::isalnum(static_cast<unsigned char>(sql[i + p.size()]));
  };
  return palavra("SELECT") || palavra("WITH") || palavra("VALUES") || palavra("TABLE");
}

// The server's text of a number or a boolean, read as SQLite reads a column.
std::optional<double> LerReal(const char* s) {
  if (!s || !*s) return std::nullopt;
  const std::string_view v(s);
  if (v == "t") return 1.0;
  if (v == "f") return 0.0;
  if (v == "NaN") return std::nan("");
  if (v == "Infinity") return HUGE_VAL;
  if (v == "-Infinity") return -HUGE_VAL;
  double d = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return d;
}

// A write that returns rows (… RETURNING).
bool Retorna(std::string_view sql) {
  std::string maiusculas(sql);
  for (char& ch : maiusculas) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return Contem(maiusculas, "RETURNING");
}

constexpr int kLoteCursor = 4096;
constexpr size_t kLotePipeline = 512;

class ComandoPG final : public Comando, Adiantada {
 public:
  // `inteira`: a read whose result comes whole, never through a cursor (PrepararResumo).
  ComandoPG(std::shared_ptr<Sessao> s, std::string_view sql, std::string_view contexto,
            bool inteira = false)
      : s_(std::move(s)),
        contexto_(contexto),
        leitura_(ELeitura(sql)),
        retorna_(Retorna(sql)),
        inteira_(inteira) {
    params_.resize(static_cast<size_t>(ReescreverParametros(sql, sql_)));
  }
  ~ComandoPG() override {
    Fechar();
    if (!nome_.empty()) s_->desalocar.push_back(nome_);
  }

  Comando& BindNull(int i) override {
    Param(i).reset();
    return *this;
  }

  bool Step() override {
    if (!ativo_) {
      Abrir();
      ativo_ = true;
      linha_ = 0;
    } else if (res_ && linha_ < PQntuples(res_.get())) {
      ++linha_;
    }
    while (res_ && linha_ >= PQntuples(res_.get())) {
      if (cursor_.empty() || esgotado_) return false;
      Buscar();
    }
    return res_ != nullptr;
  }

  void Reset() override { Fechar(); }

  // A write inside a transaction goes into the pipeline: kLotePipeline of them per round
  // trip to the server instead of one each.
  void Run() override {
    PGconn* pg = s_->pg.get();
    if (leitura_ || retorna_ || !s_->EmTransacao() ||
        (PQpipelineStatus(pg) == PQ_PIPELINE_OFF && PQtransactionStatus(pg) != PQTRANS_INTRANS)) {
      Comando::Run();
      return;
    }
    Fechar();
    if (nome_.empty() || PQpipelineStatus(pg) == PQ_PIPELINE_OFF) {
      s_->Pronto();
      Preparar();
      if (PQenterPipelineMode(pg) != 1) s_->Falhar(nullptr, contexto_);
    }
    std::vector<const char*> valores = Valores();
    if (PQsendQueryPrepared(pg, nome_.c_str(), static_cast<int>(valores.size()), valores.data(),
                            nullptr, nullptr, 0) != 1) {
      s_->Sincronizar();
      s_->erroAdiado.clear();
      s_->Falhar(nullptr, contexto_);
    }
    s_->enviados.push_back(contexto_);
    if (s_->enviados.size() >= kLotePipeline) s_->Pronto();
  }

  bool IsNull(int col) const override { return PQgetisnull(res_.get(), linha_, col) != 0; }
  std::int64_t Int(int col) const override {
    const char* s = Valor(col);
    if (!s) return 0;
    std::int64_t v = 0;
    const std::string_view t(s);
    const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && p == t.data() + t.size()) return v;
    const auto d = LerReal(s);
    return d && std::isfinite(*d) ? static_cast<std::int64_t>(*d) : 0;
  }
  double Double(int col) const override { return LerReal(Valor(col)).value_or(0.0); }
  std::string Text(int col) const override {
    const char* s = Valor(col);
    return s ? std::string(s) : std::string();
  }

 protected:
  Comando& BindInt(int i, std::int64_t v) override {
    Param(i) = std::to_string(v);
    return *this;
  }
  Comando& BindDouble(int i, double v) override {
    if (std::isnan(v)) {
      Param(i) = "NaN";
    } else if (std::isinf(v)) {
      Param(i) = v > 0 ? "Infinity" : "-Infinity";
    } else {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest that reads back equal
      Param(i) = std::string(buf, r.ptr);
    }
    return *this;
  }
  Comando& BindText(int i, std::string_view v) override {
    Param(i) = std::string(v);
    return *this;
  }

 private:
  std::optional<std::string>& Param(int i) {
    if (i < 1 || static_cast<size_t>(i) > params_.size()) {
      throw Exception("Parâmetro " + std::to_string(i) + " fora do comando (que tem " +
                      std::to_string(params_.size()) + "): " + sql_);
    }
    return params_[static_cast<size_t>(i) - 1];
  }
  const char* Valor(int col) const {
    if (!res_ || PQgetisnull(res_.get(), linha_, col)) return nullptr;
    return PQgetvalue(res_.get(), linha_, col);
  }

  void Abrir() {
    s_->Pronto();
    std::vector<const char*> valores = Valores();
    const int np = static_cast<int>(valores.size());
    PGconn* pg = s_->pg.get();
    if (leitura_ && !inteira_ && s_->EmTransacao()) {
      cursor_ = s_->NovoNome("zfis_cursor_");
      const std::string declarar = "DECLARE " + cursor_ + " NO SCROLL CURSOR FOR " + sql_;
      Resultado r(
          PQexecParams(pg, declarar.c_str(), np, nullptr, valores.data(), nullptr, nullptr, 0));
      if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        cursor_.clear();
        s_->Falhar(r.get(), contexto_);
      }
      esgotado_ = false;
      Buscar();
      return;
    }
    Preparar();
    res_ = s_->Verificar(PQexecPrepared(pg, nome_.c_str(), np, valores.data(), nullptr, nullptr, 0),
                         contexto_);
  }

  std::vector<const char*> Valores() const {
    std::vector<const char*> valores;
    valores.reserve(params_.size());
    for (const auto& p : params_) valores.push_back(p ? p->c_str() : nullptr);
    return valores;
  }

  // The named statement on the server, made at the first run.
  void Preparar() {
    if (!nome_.empty()) return;
    std::string nome = s_->NovoNome("zfis_comando_");
    s_->Verificar(PQprepare(s_->pg.get(), nome.c_str(), sql_.c_str(),
                            static_cast<int>(params_.size()), nullptr),
                  contexto_);
    nome_ = std::move(nome);
  }

  std::string Busca() const {
    return "FETCH FORWARD " + std::to_string(kLoteCursor) + " FROM " + cursor_;
  }

  void Buscar() {
    if (s_->adiantada == this) Recolher();
    res_.reset();
    if (proximo_) {
      res_ = std::move(proximo_);
    } else {
      s_->Pronto();  // raises what a batch asked ahead failed with
      res_ = s_->Verificar(PQexec(s_->pg.get(), Busca().c_str()), contexto_);
    }
    linha_ = 0;
    esgotado_ = PQntuples(res_.get()) < kLoteCursor;
    PGconn* pg = s_->pg.get();
    if (!esgotado_ && !s_->adiantada && PQpipelineStatus(pg) == PQ_PIPELINE_OFF &&
        PQsendQuery(pg, Busca().c_str()) == 1) {
      s_->adiantada = this;
    }
  }

  // Takes the batch asked ahead; its failure is raised by the connection's next statement.
  void Recolher() noexcept override {
    s_->adiantada = nullptr;
    Resultado primeiro;
    while (PGresult* r = PQgetResult(s_->pg.get())) {
      if (primeiro) {
        PQclear(r);
      } else {
        primeiro.reset(r);
      }
    }
    if (primeiro && PQresultStatus(primeiro.get()) == PGRES_TUPLES_OK) {
      proximo_ = std::move(primeiro);
    } else if (s_->erroAdiado.empty()) {
      s_->erroAdiado = s_->Mensagem(primeiro.get(), contexto_);
    }
  }

  // Ends the read. A cursor lives only as long as its transaction: once that ended, or
  // failed, there is nothing to close.
  void Fechar() noexcept {
    res_.reset();
    ativo_ = false;
    if (cursor_.empty()) return;
    s_->Sincronizar();
    proximo_.reset();
    if (PQtransactionStatus(s_->pg.get()) == PQTRANS_INTRANS) {
      Resultado r(PQexec(s_->pg.get(), ("CLOSE " + cursor_).c_str()));
    }
    cursor_.clear();
  }

  std::shared_ptr<Sessao> s_;
  std::string sql_;
  std::string contexto_;
  bool leitura_;
  bool retorna_;  // a write with RETURNING: its rows are read
  bool inteira_;
  std::vector<std::optional<std::string>> params_;
  std::string nome_;    // of the prepared statement, once prepared
  std::string cursor_;  // of the open cursor of a read
  Resultado res_;
  Resultado proximo_;  // the batch asked ahead, once taken
  int linha_ = 0;
  bool ativo_ = false;
  bool esgotado_ = false;
};

// An FNV-1a hash of the lock's name, the key of the server's advisory lock.
std::int64_t ChaveTrava(std::string_view nome) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char ch : nome) {
    h ^= ch;
    h *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(h);
}

class ConexaoPG final : public Conexao {
 public:
  explicit ConexaoPG(std::shared_ptr<Sessao> s) : s_(std::move(s)) {}
  ~ConexaoPG() override {
    pontos_.clear();
    Desfazer();
  }
  Dialeto Tipo() const override { return Dialeto::PostgreSQL; }
  std::unique_ptr<Comando> Preparar(std::string_view sql, std::string_view contexto) override {
    return std::make_unique<ComandoPG>(s_, sql, contexto);
  }
  std::unique_ptr<Comando> PrepararResumo(std::string_view sql,
                                          std::string_view contexto) override {
    return std::make_unique<ComandoPG>(s_, sql, contexto, true);
  }
  void Executar(std::string_view sql) override { s_->Exec(std::string(sql)); }
  // Inside an open transaction (a reader's snapshot, a writer's file) a Transacao is a
  // savepoint: undoing it keeps the outer one.
  void Iniciar() override {
    if (!s_->EmTransacao()) {
      pontos_.clear();
      s_->Exec("BEGIN");
      return;
    }
    std::string ponto = s_->NovoNome("zfis_ponto_");
    s_->Exec("SAVEPOINT " + ponto);
    pontos_.push_back(std::move(ponto));
  }
  void Confirmar() override {
    if (!pontos_.empty()) {
      const std::string ponto = std::move(pontos_.back());
      pontos_.pop_back();
      s_->Exec("RELEASE SAVEPOINT " + ponto);
      return;
    }
    Resultado r = s_->Exec("COMMIT");
    // A transaction that failed earlier ends in a rollback, which COMMIT reports as success.
    if (std::string_view(PQcmdStatus(r.get())) != "COMMIT") {
      throw Exception("A gravação no livro fiscal " + Aspas(s_->alvo) +
                      " foi desfeita: um comando dela falhou antes da confirmação.");
    }
  }
  void Desfazer() noexcept override {
    // What the pipeline failed with goes with what is undone.
    s_->Sincronizar();
    s_->erroAdiado.clear();
    if (!s_->EmTransacao()) {
      pontos_.clear();
      return;
    }
    if (!pontos_.empty()) {
      const std::string ponto = std::move(pontos_.back());
      pontos_.pop_back();
      Resultado r(
          PQexec(s_->pg.get(),
                 ("ROLLBACK TO SAVEPOINT " + ponto + "; RELEASE SAVEPOINT " + ponto).c_str()));
      return;
    }
    Resultado r(PQexec(s_->pg.get(), "ROLLBACK"));
  }
  void Travar(std::string_view chave,
              const std::function<void(const std::string&)>& aoEsperar) override {
    if (!s_->EmTransacao()) {
      throw Exception("A trava de gravação do livro fiscal " + Aspas(s_->alvo) +
                      " só vale dentro de uma transação.");
    }
    const std::string k = std::to_string(ChaveTrava(chave));
    Resultado r = s_->Exec("SELECT pg_try_advisory_xact_lock(" + k + ")");
    if (std::string_view(PQgetvalue(r.get(), 0, 0)) == "t") return;
    if (aoEsperar) {
      aoEsperar("O livro fiscal " + Aspas(s_->alvo) + " está em uso por outra gravação de " +
                std::string(chave) + "; aguardando que ela termine...");
    }
    s_->Exec("SET LOCAL lock_timeout = '" + std::to_string(kEsperaTravaSegundos) + "s'");
    s_->Exec("SELECT pg_advisory_xact_lock(" + k + ")");
  }

 private:
  std::shared_ptr<Sessao> s_;
  std::vector<std::string> pontos_;  // open savepoints, innermost last
};

bool ContemAlgum(std::string_view texto, std::initializer_list<std::string_view> partes) {
  for (std::string_view p : partes)
    if (Contem(texto, p)) return true;
  return false;
}

// A refused connection, in words of its cause. The server's own text is matched in English
// and in Portuguese, the languages its messages come in here; any other falls to the
// generic message, which carries it.
[[noreturn]] void FalhaDeConexao(PGconn* pg, const std::string& alvo) {
  const std::string detalhe = SemFimDeLinha(PQerrorMessage(pg));
  const std::string usuario = PQuser(pg) ? PQuser(pg) : "";
  if (PQconnectionNeedsPassword(pg)) {
    throw Exception("O servidor do livro fiscal " + Aspas(alvo) + " pede a senha do usuário " +
                    Aspas(usuario) +
                    ": ponha-a no arquivo de senhas (~/.pgpass, ou o de PGPASSFILE) ou na "
                    "variável de ambiente PGPASSWORD.");
  }
  if (ContemAlgum(detalhe, {"password authentication failed", "autenticação do tipo senha falhou",
                            "no pg_hba.conf entry", "nenhuma entrada no pg_hba.conf",
                            "authentication failed", "autenticação", "role \"", "papel \"",
                            "permission denied for database", "permissão negada para banco"})) {
    if (ContemAlgum(detalhe, {"does not exist", "não existe"}) &&
        ContemAlgum(detalhe, {"database \"", "banco de dados \""})) {
      // falls through to the missing database below
    } else {
      throw Exception("O servidor do livro fiscal " + Aspas(alvo) +
                      " recusou a entrada do usuário " + Aspas(usuario) + ": " + detalhe);
    }
  }
  if (ContemAlgum(detalhe, {"database \"", "banco de dados \""}) &&
      ContemAlgum(detalhe, {"does not exist", "não existe"})) {
    throw Exception("O banco de dados do livro fiscal " + Aspas(alvo) +
                    " não existe no servidor; crie-o (createdb) e então zfis db init --db " + alvo +
                    ": " + detalhe);
  }
  if (!ContemAlgum(detalhe, {"FATAL", "ERRO"})) {
    throw Exception("O servidor do livro fiscal " + Aspas(alvo) + " não responde: " + detalhe);
  }
  throw Exception("Não foi possível conectar ao servidor do livro fiscal " + Aspas(alvo) + ": " +
                  detalhe);
}

void Descartar(void*, const PGresult*) {}

}  // namespace

std::string AlvoSemSenha(std::string_view alvo) {
  std::string s(alvo);
  if (EURI(s)) {
    // user:password@ in the authority
    const size_t inicio = s.find("://") + 3;
    size_t fimAutoridade = s.find_first_of("/?", inicio);
    if (fimAutoridade == std::string::npos) fimAutoridade = s.size();
    const size_t arroba = s.rfind('@', fimAutoridade);
    if (arroba != std::string::npos && arroba >= inicio) {
      const size_t doisPontos = s.find(':', inicio);
      if (doisPontos != std::string::npos && doisPontos < arroba)
        s.erase(doisPontos, arroba - doisPontos);
    }
    // password=… among the parameters
    for (size_t q = s.find_first_of("?&"); q != std::string::npos; q = s.find('&', q + 1)) {
      if (s.compare(q + 1, 9, "password=") == 0) {
        const size_t fim = s.find('&', q + 1);
        s.erase(q + 1, (fim == std::string::npos ? s.size() : fim + 1) - (q + 1));
        if (q + 1 >= s.size() || s[q + 1] == '&') --q;  // keep scanning from the separator
        if (!s.empty() && (s.back() == '&' || s.back() == '?')) s.pop_back();
        if (q >= s.size()) break;
      }
    }
    return s;
  }
  // keyword = value, the value bare or single-quoted with backslash escapes
  for (size_t p = s.find("password"); p != std::string::npos; p = s.find("password", p)) {
    size_t j = p + 8;
    while (j < s.size() && s[j] == ' ') ++j;
    if ((p > 0 && s[p - 1] != ' ' && s[p - 1] != ':') || j >= s.size() || s[j] != '=') {
      p += 8;
      continue;
    }
    ++j;
    while (j < s.size() && s[j] == ' ') ++j;
    if (j < s.size() && s[j] == '\'') {
      ++j;
      while (j < s.size() && s[j] != '\'') j += s[j] == '\\' ? 2 : 1;
      ++j;
    } else {
      while (j < s.size() && s[j] != ' ') ++j;
    }
    while (j < s.size() && s[j] == ' ') ++j;
    s.erase(p, std::min(j, s.size()) - p);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string IdentificadorPG(std::string_view nome) {
  std::string out = "\"";
  for (char ch : nome) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::unique_ptr<Conexao> ConexaoPostgreSQL(std::string_view alvo) {
  const std::string visivel = AlvoSemSenha(alvo);
  const std::string texto(TextoDeConexao(alvo));
  // A bare word after "pg:" is a database's name; anything else libpq reads itself.
  const bool soNome = !texto.empty() && !EURI(texto) && !Contem(texto, "=");
  if (!soNome && !texto.empty()) {
    char* erro = nullptr;
    PQconninfoOption* opcoes = PQconninfoParse(texto.c_str(), &erro);
    if (!opcoes) {
      std::string motivo = erro ? SemFimDeLinha(erro) : "";
      PQfreemem(erro);
      throw Exception("O endereço do livro fiscal " + Aspas(visivel) + " não é válido: " + motivo);
    }
    bool senha = false;
    for (PQconninfoOption* o = opcoes; o->keyword; ++o)
      if (std::string_view(o->keyword) == "password" && o->val && *o->val) senha = true;
    PQconninfoFree(opcoes);
    if (senha) {
      throw Exception("O endereço do livro fiscal " + Aspas(visivel) +
                      " traz uma senha, que ficaria à vista de outros usuários da máquina: "
                      "ponha-a no arquivo de senhas (~/.pgpass, ou o de PGPASSFILE) ou na "
                      "variável de ambiente PGPASSWORD, e tire-a do endereço.");
    }
  }
  // A server that does not answer is given up after a while, unless the target or
  // PGCONNECT_TIMEOUT say otherwise (what comes after in the list overrides what comes before).
  const char* espera = ::getenv("PGCONNECT_TIMEOUT") ? nullptr : "15";
  const char* chaves[] = {"connect_timeout", "dbname", "fallback_application_name",
                          "client_encoding", nullptr};
  const char* valores[] = {espera, texto.c_str(), "zfis", "UTF8", nullptr};
  auto s = std::make_shared<Sessao>();
  s->alvo = visivel;
  s->pg.reset(PQconnectdbParams(chaves, valores, soNome ? 0 : 1));
  if (!s->pg) throw Exception("Sem memória para conectar ao livro fiscal " + Aspas(visivel) + ".");
  if (PQstatus(s->pg.get()) != CONNECTION_OK) FalhaDeConexao(s->pg.get(), visivel);
  // Notices (a DROP … IF EXISTS of nothing) stay off the user's terminal.
  PQsetNoticeReceiver(s->pg.get(), &Descartar, nullptr);
  const int versao = PQserverVersion(s->pg.get());
  if (versao < kVersaoMinimaPostgreSQL) {
    throw Exception("O servidor do livro fiscal " + Aspas(visivel) + " é PostgreSQL " +
                    std::to_string(versao / 10000) + "; o livro fiscal requer a versão " +
                    std::to_string(kVersaoMinimaPostgreSQL / 10000) + " ou mais nova.");
  }
  // Dates as ISO text whatever the server's default, as the book's readers parse them.
  s->Exec("SET DateStyle = ISO, YMD; SET cursor_tuple_fraction = 1",
          "Não foi possível preparar a conexão com o livro fiscal " + Aspas(visivel));
  return std::make_unique<ConexaoPG>(std::move(s));
}

}  // namespace zfis::banco
