#pragma once
// How an importer writes into a tax book so that a failure loses nothing: every importer
// (EFD, NF-e) goes through GravarLivro.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "livro/schema.h"

namespace zfis {

namespace banco {
class Comando;
}

// Runs `gravar` on the book at `livro`, opened with LivroFiscal::AbrirGravacao (`gravar`
// calls IniciarGravacao and commits, or raises and leaves its transaction to roll back).
// A missing book is built under a temporary name beside it and linked into place only when
// complete (link never replaces a file), so a failed import never removes anything at the
// book's path, where another import may have committed meanwhile. When another import made
// the book in the meantime, `gravar` runs again, on that book. `aoEsperar` is called, with a
// message, when another writer holds the book and this one starts waiting for it. A server
// book (banco::EAlvoPostgreSQL) is opened and written as it is, in `gravar`'s transaction.
ZFIS_EXPORT void GravarLivro(const std::string& livro,
                             const std::function<void(LivroFiscal&)>& gravar,
                             const std::function<void(const std::string&)>& aoEsperar = {});

// Binds `v`, or null when it is empty: how the book keeps an absent text.
ZFIS_EXPORT void BindTextoOuNulo(banco::Comando& c, int i, std::string_view v);

// The keys of the launches an importer adds, taken in the order they are asked for. An
// SQLite book has one writer at a time: the next after its last. On a server, where other
// imports add launches at the same time, they come in blocks from the key's sequence.
// Raises, with a clear message, past the largest key the report reads (2147483647).
class ZFIS_EXPORT ChavesLancamento {
 public:
  explicit ChavesLancamento(banco::Conexao& c);
  std::int64_t Proxima();
  // How many keys the writer is about to ask for: the server's next block is that large
  // (every key taken costs the server a step of the sequence, and an unused one is lost).
  void Prever(size_t n);

 private:
  banco::Conexao& c_;
  std::int64_t ultima_ = 0;          // SQLite: the last given
  std::vector<std::int64_t> bloco_;  // server: taken from the sequence, not yet given
  size_t usadas_ = 0;
  size_t previstas_ = 0;
  size_t tamanho_ = 64;  // of the next block without a forecast; doubles up to 4096
};

// What an importer knows of a person, a company or an establishment. Empty texts are kept
// as null, but the person's country.
struct DadosPessoa {
  std::string_view participante, nome, cnpj, cpf, ie, uf, municipio, pais;
};
struct DadosEmpresa {
  std::string_view nome, documento, ie, uf, municipio;  // documento: CNPJ or CPF
};

// The rows the importers share, found or added the same way by all of them, inside the
// caller's transaction. On a server, where imports write side by side, the first import of
// a new company, or of a new establishment of a company, waits for another doing the same
// (LivroFiscal::TravarGravacao) and then sees what that one added.
class ZFIS_EXPORT CadastroLivro {
 public:
  explicit CadastroLivro(LivroFiscal& livro);
  ~CadastroLivro();
  CadastroLivro(const CadastroLivro&) = delete;
  CadastroLivro& operator=(const CadastroLivro&) = delete;

  // The code of a person with exactly this data: one already in the book is reused, else
  // one is added and `nova` set.
  std::int64_t Pessoa(const DadosPessoa& p, bool* nova = nullptr);

  // The company of the document's CNPJ root (a filer by CPF is a company of its own), added
  // when the book has none; `nova` set when added.
  int Empresa(const DadosEmpresa& e, bool* nova = nullptr);

  // Adds an establishment of `empresa` under the company's next code and returns it; on a
  // server, one of the same CNPJ that another import added meanwhile is returned instead,
  // and `novo` left false.
  int NovoEstabelecimento(int empresa, std::string_view apelido, const DadosEmpresa& e,
                          bool* novo = nullptr);

 private:
  LivroFiscal& livro_;
  banco::Conexao& c_;
  std::unique_ptr<banco::Comando> selPessoa_, insPessoa_;
};

}  // namespace zfis
