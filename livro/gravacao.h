#pragma once
// How an importer writes into a tax book so that a failure loses nothing: every importer
// (EFD, NF-e) goes through GravarLivro.

#include <functional>
#include <string>

#include "livro/schema.h"

namespace zfis {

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

}  // namespace zfis
