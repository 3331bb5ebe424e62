#pragma once
// The section log: every printed section as one line of text, in print order. It is the
// oracle of the end-to-end tests and the `log` output of zfis; docs/section-log.md
// describes the format.

#include <ostream>
#include <string>

#include "host/framework/engine.h"
#include "host/render/partes.h"

namespace zfis {

// One line, without the line end.
ZFIS_EXPORT std::string LinhaLogSecao(const PrintedSection& section);
// The same line appended to `out`.
ZFIS_EXPORT void AnexarLinhaLogSecao(std::string& out, const PrintedSection& section);
// Every section of every page, each line ended by "\n"; a long report in blocks of pages
// side by side (partes.h), the same bytes.
ZFIS_EXPORT void EscreverLogSecoes(const PageEngine& engine, std::ostream& out,
                                   const Paralelismo& p = {});
ZFIS_EXPORT std::string LogSecoes(const TzrwReport& report);

}  // namespace zfis
