#include "livro/gravacao.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/data/banco.h"
#include "host/rtl/sobras.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

bool Existe(const std::string& caminho) {
  struct stat st {};
  return ::stat(caminho.c_str(), &st) == 0;
}

// Removes the files of a book under construction unless released.
struct LivroTemporario {
  std::string caminho;
  ~LivroTemporario() {
    if (caminho.empty()) return;
    for (const char* sufixo : {"", "-journal", "-wal", "-shm"}) {
      ::unlink((caminho + sufixo).c_str());
      EsquecerNoSinal(caminho + sufixo);
    }
  }
};

// A fresh name beside the book, made with the usual permissions of a new file. The process
// id in the name lets a later run tell a leftover of a dead process.
std::string CriarLivroTemporario(const std::string& livro) {
  const fs::path destino(livro);
  const fs::path pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  const std::string prefixo = "." + destino.filename().string() + ".importando-";
  RemoverSobras(pasta.string(), prefixo);
  // Made and registered for removal with no signal in between.
  const std::string modelo = CriarRemovidoNoSinal([&] {
    std::string m = (pasta / (NomeComProcesso(prefixo) + "XXXXXX")).string();
    const int fd = ::mkstemp(m.data());
    if (fd < 0) {
      if (errno == EACCES || errno == EROFS || errno == EPERM) {
        throw Exception("Não foi possível criar o livro fiscal '" + livro + "': a pasta '" +
                        pasta.string() + "' só permite leitura.");
      }
      throw Exception("Não foi possível criar o livro fiscal '" + livro +
                      "': " + std::strerror(errno) + ".");
    }
    const mode_t mascara = ::umask(0);
    ::umask(mascara);
    ::fchmod(fd, 0666 & ~mascara);
    ::close(fd);
    return m;
  });
  for (const char* sufixo : {"-journal", "-wal", "-shm"}) RemoverNoSinal(modelo + sufixo);
  return modelo;
}

// A server plans its reads from its statistics of the tables, which a large write leaves
// stale until its own autovacuum gets to them (a minute or more later): a print right after
// a large import was planned for the tables as they were, empty perhaps (a nested loop over
// a million rows that never ends). So after the commit the writer analyses each table it
// fills that is large enough for a plan to matter (kPaginasAnalise) and that has no
// statistics yet or has grown by more than a fifth since they were taken; an import of a
// month into a book that already holds months costs one look at the catalogue, not an
// ANALYZE (tens of milliseconds, most of a small import). A user who may not (not the
// tables' owner) only gets the server's notice, which nobody sees.
constexpr int kPaginasAnalise = 256;  // 2 MB of 8 kB pages: about 20k tax rows

void AnalisarServidor(banco::Conexao& c) {
  auto q = c.Preparar(
      "SELECT string_agg(quote_ident(c.relname), ', ') FROM pg_class c "
      "JOIN pg_stat_user_tables s ON s.relid = c.oid "
      "CROSS JOIN LATERAL (SELECT pg_relation_size(c.oid) / current_setting('block_size')::int "
      "AS paginas) t "
      "WHERE c.oid = ANY (ARRAY['lancamento_fiscal', 'imposto_lancamento', 'pessoa', "
      "'estabelecimento', 'empresa']::regclass[]) "
      "AND t.paginas >= ?1 AND (COALESCE(s.last_analyze, s.last_autoanalyze) IS NULL "
      "OR t.paginas * 5 > c.relpages * 6)");
  q->Bind(1, kPaginasAnalise);
  if (q->Step() && !q->IsNull(0)) c.Executar("ANALYZE " + q->Text(0));
}

}  // namespace

void GravarLivro(const std::string& livro, const std::function<void(LivroFiscal&)>& gravar,
                 const std::function<void(const std::string&)>& aoEsperar) {
  // A server book is one transaction on the server: nothing to build beside it.
  const bool servidor = banco::EAlvoPostgreSQL(livro);
  if (servidor || Existe(livro)) {
    auto l = LivroFiscal::AbrirGravacao(livro, aoEsperar);
    gravar(*l);
    if (servidor) AnalisarServidor(l->Banco());
    return;
  }
  LivroTemporario tmp{CriarLivroTemporario(livro)};
  {
    auto l = LivroFiscal::AbrirGravacao(tmp.caminho, aoEsperar);
    gravar(*l);
    l->UsarRegistroAntecipado();
  }
  if (::link(tmp.caminho.c_str(), livro.c_str()) == 0) return;  // tmp's name goes away
  if (errno == EEXIST) {
    // Another import made the book meanwhile: this one goes into it like into any book.
    auto l = LivroFiscal::AbrirGravacao(livro, aoEsperar);
    gravar(*l);
    return;
  }
  if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
    // No hard links on this file system: rename, which replaces only a book made in the
    // moments since the check above.
    if (!Existe(livro) && std::rename(tmp.caminho.c_str(), livro.c_str()) == 0) {
      tmp.caminho.clear();
      return;
    }
  }
  throw Exception("Não foi possível gravar o livro fiscal '" + livro +
                  "': " + std::strerror(errno) + ".");
}

void BindTextoOuNulo(banco::Comando& c, int i, std::string_view v) {
  if (v.empty()) {
    c.BindNull(i);
  } else {
    c.Bind(i, v);
  }
}

ChavesLancamento::ChavesLancamento(banco::Conexao& c) : c_(c) {
  if (c_.Tipo() != banco::Dialeto::SQLite) return;
  auto max = c_.Preparar("SELECT COALESCE(MAX(chave_lcto_fis), 0) FROM lancamento_fiscal");
  max->Step();
  ultima_ = max->Int(0);
}

void ChavesLancamento::Prever(size_t n) {
  const size_t resto = bloco_.size() - usadas_;
  previstas_ = n > resto ? n - resto : 0;
}

std::int64_t ChavesLancamento::Proxima() {
  constexpr std::int64_t kMaior = 2147483647;
  std::int64_t chave = 0;
  if (c_.Tipo() == banco::Dialeto::SQLite) {
    chave = ultima_ < kMaior ? ++ultima_ : kMaior + 1;
  } else {
    if (usadas_ == bloco_.size()) {
      // A sequence is never rolled back: keys of a failed import are lost, never given twice.
      // A forecast counts from the key it was made at; without one the blocks grow.
      size_t n = tamanho_;
      if (previstas_ > 0) {
        n = std::min<size_t>(previstas_, 65536);
        previstas_ = 0;
      } else {
        tamanho_ = std::min<size_t>(tamanho_ * 2, 4096);
      }
      // OFFSET 0 keeps the sequence's look-up out of the join: pulled up into it, the server
      // looked the sequence up again for every key (ten times the cost of the keys).
      auto seq = c_.Preparar(
          "SELECT nextval(s) FROM (SELECT pg_get_serial_sequence('lancamento_fiscal', "
          "'chave_lcto_fis')::regclass AS s OFFSET 0) q, generate_series(1, ?1)");
      seq->Bind(1, static_cast<std::int64_t>(n));
      bloco_.clear();
      usadas_ = 0;
      while (seq->Step()) bloco_.push_back(seq->Int(0));
    }
    chave = bloco_.at(usadas_++);
  }
  if (chave > kMaior) {
    throw Exception(
        "O livro fiscal não comporta mais lançamentos: a chave passaria de 2147483647.");
  }
  return chave;
}

CadastroLivro::CadastroLivro(LivroFiscal& livro) : livro_(livro), c_(livro.Banco()) {}
CadastroLivro::~CadastroLivro() = default;

std::int64_t CadastroLivro::Pessoa(const DadosPessoa& p, bool* nova) {
  if (!selPessoa_) {
    selPessoa_ = c_.Preparar(
        "SELECT codigo_pessoa FROM pessoa WHERE codigo_participante = ?1 AND nome = ?2 AND "
        "COALESCE(cnpj, '') = ?3 AND COALESCE(cpf, '') = ?4 AND COALESCE(inscricao_estadual, "
        "'') = ?5 AND sigla_estado = ?6 AND COALESCE(codigo_municipio, '') = ?7 AND "
        "codigo_pais = ?8 ORDER BY codigo_pessoa LIMIT 1");
    insPessoa_ = c_.Preparar(
        "INSERT INTO pessoa (codigo_participante, nome, cnpj, cpf, inscricao_estadual, "
        "sigla_estado, codigo_municipio, codigo_pais) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "RETURNING codigo_pessoa");
  }
  banco::Comando& sel = *selPessoa_;
  sel.Bind(1, p.participante).Bind(2, p.nome).Bind(3, p.cnpj).Bind(4, p.cpf).Bind(5, p.ie);
  sel.Bind(6, p.uf).Bind(7, p.municipio).Bind(8, p.pais);
  const bool achada = sel.Step();
  const std::int64_t codigo = achada ? sel.Int(0) : 0;
  sel.Reset();
  if (nova) *nova = !achada;
  if (achada) return codigo;
  banco::Comando& ins = *insPessoa_;
  ins.Bind(1, p.participante).Bind(2, p.nome);
  BindTextoOuNulo(ins, 3, p.cnpj);
  BindTextoOuNulo(ins, 4, p.cpf);
  BindTextoOuNulo(ins, 5, p.ie);
  ins.Bind(6, p.uf);
  BindTextoOuNulo(ins, 7, p.municipio);
  ins.Bind(8, p.pais);
  ins.Step();
  const std::int64_t adicionada = ins.Int(0);
  ins.Reset();
  return adicionada;
}

int CadastroLivro::Empresa(const DadosEmpresa& e, bool* nova) {
  const std::string_view raiz = e.documento.size() == 14 ? e.documento.substr(0, 8) : e.documento;
  auto sel = c_.Preparar(
      "SELECT codigo_empresa FROM empresa WHERE substr(cnpj, 1, ?2) = ?1 AND length(cnpj) = ?3 "
      "ORDER BY codigo_empresa LIMIT 1");
  sel->Bind(1, raiz).Bind(2, static_cast<int>(raiz.size()));
  sel->Bind(3, static_cast<int>(e.documento.size()));
  if (nova) *nova = false;
  if (sel->Step()) return static_cast<int>(sel->Int(0));
  sel->Reset();
  if (c_.Tipo() != banco::Dialeto::SQLite) {
    livro_.TravarGravacao("cadastro da empresa de raiz " + std::string(raiz));
    if (sel->Step()) return static_cast<int>(sel->Int(0));  // added by the one waited for
    sel->Reset();
  }
  auto ins = c_.Preparar(
      "INSERT INTO empresa (nome, cnpj, inscricao_estadual, sigla_estado, codigo_municipio) "
      "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING codigo_empresa");
  ins->Bind(1, e.nome).Bind(2, e.documento);
  BindTextoOuNulo(*ins, 3, e.ie);
  ins->Bind(4, e.uf);
  BindTextoOuNulo(*ins, 5, e.municipio);
  ins->Step();
  if (nova) *nova = true;
  return static_cast<int>(ins->Int(0));
}

int CadastroLivro::NovoEstabelecimento(int empresa, std::string_view apelido, const DadosEmpresa& e,
                                       bool* novo) {
  livro_.TravarGravacao("cadastro de estabelecimentos da empresa " + std::to_string(empresa));
  if (novo) *novo = false;
  if (c_.Tipo() != banco::Dialeto::SQLite) {  // added by the one waited for
    auto sel = c_.Preparar(
        "SELECT codigo_estab FROM estabelecimento WHERE codigo_empresa = ?1 AND cnpj = ?2 ORDER "
        "BY codigo_estab LIMIT 1");
    sel->Bind(1, empresa).Bind(2, e.documento);
    if (sel->Step()) return static_cast<int>(sel->Int(0));
  }
  if (novo) *novo = true;
  auto max = c_.Preparar(
      "SELECT COALESCE(MAX(codigo_estab), 0) + 1 FROM estabelecimento WHERE codigo_empresa = ?1");
  max->Bind(1, empresa);
  max->Step();
  const int codigo = static_cast<int>(max->Int(0));
  max->Reset();
  auto ins = c_.Preparar(
      "INSERT INTO estabelecimento (codigo_empresa, codigo_estab, apelido, nome, cnpj, "
      "inscricao_estadual, sigla_estado, codigo_municipio) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
      "?8)");
  ins->Bind(1, empresa).Bind(2, codigo).Bind(3, apelido).Bind(4, e.nome).Bind(5, e.documento);
  BindTextoOuNulo(*ins, 6, e.ie);
  ins->Bind(7, e.uf);
  BindTextoOuNulo(*ins, 8, e.municipio);
  ins->Run();
  return codigo;
}

}  // namespace zfis
