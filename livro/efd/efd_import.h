#pragma once
// Import of EFD ICMS/IPI files into the tax book. One file is one establishment and one
// period; it goes in whole or not at all, and importing the same establishment and period
// again replaces what the earlier import wrote.
//
// Mapping of the file into the book:
//   company        by the root of the CNPJ (first eight digits); new codes on first sight
//   establishment  by the whole CNPJ within its company; names from 0000 and 0005
//   person         one per distinct 0150 (same code, name, documents, registration, place)
//   launch         one per document (C100, C405, C500, D100, D500); IND_OPER 0 -> "A",
//                  1 -> "B"; booked on the entry/exit date for entries and the issue date
//                  for exits, brought into the file's period when it falls outside
//   tax rows       per analytical row: ICMS (type 1) always, ICMS substitution (type 13)
//                  when the row has an ST base or value, IPI (type 10) when it has IPI
//   operation      the CFOP (5102 -> operation 5102), described by the shipped CFOP table
//   consolidated   (C300, C600, C700, C860, D300, D600, D695, D750) exits of the
//                  establishment without a person, in its own state; valued at their
//                  rows' sum when the record has no value of its own
//   C101           a complementary-tax row (type 12) of the other party's state: the
//                  destination state's share in valor_imposto, its FCP in valor_fcp_st
//   C191           the FCP of the operation as the ICMS row's valor_adicional, the FCP of
//                  the substitution tax as the ST row's valor_fcp_st
//   block E        the assessment tables of the book (schema.h), replaced with the period
// Cancelled, denied and unused numbers (COD_SIT 02..05) keep their launch, without tax rows.
// See ClassificarIcms in efd_import.cpp for the split of the ICMS row into base, exempt
// and other amounts.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/rtl/rtl.h"
#include "livro/efd/efd_reader.h"

namespace zfis {

class LivroFiscal;

struct ResumoImportacaoEfd {
  std::string arquivo;
  int codigoEmpresa = 0;
  int codigoEstab = 0;
  bool empresaNova = false;
  bool estabNovo = false;
  TDateTime dtIni = 0;
  TDateTime dtFin = 0;
  long documentos = 0;     // launches written
  long cancelados = 0;     // of which without values
  long analiticos = 0;     // analytical rows read
  long impostos = 0;       // tax rows written
  long participantes = 0;  // 0150 records
  long pessoasNovas = 0;   // persons added to the book
  long substituidos = 0;   // launches of an earlier import of this establishment and period
  std::map<std::string, long> ignorados;  // skipped records by kind
  std::string codificacao;                // of the file, as the reader found it
  bool marcaBom = false;
  std::vector<std::string> avisos;  // from the reader: what to look at
  long apuracoes = 0;               // assessment periods (E100) kept
};

// The ICMS row's amounts besides its base: what the CST or CSOSN calls exempt and other.
struct DivisaoIcms {
  double isentas = 0;
  double outras = 0;
};
// vlOpr - vlBc split by the code's taxation: see the table in efd_import.cpp.
ZFIS_EXPORT DivisaoIcms ClassificarIcms(const EfdAnalitico& a);

// The CFOP table shipped with the program: "5.102 Venda de mercadoria..." for 5102, and
// "CFOP 5.999"-style text for a code the table lacks.
ZFIS_EXPORT std::string DescricaoCfop(int cfop);

// Writes a read file into a book open for writing, in one transaction (rolled back on any
// error). `hash` identifies the file's contents in arquivo_importado.
ZFIS_EXPORT ResumoImportacaoEfd GravarEfd(LivroFiscal& livro, const EfdFile& efd,
                                          const std::string& hash, ProgressFn progresso = {});

struct OpcoesImportacaoEfd {
  ProgressFn progresso;  // bytes of the file written so far, of its size
  // Told once, with a message, when another import holds the book and this one waits.
  std::function<void(const std::string&)> aoEsperar;
};

// Reads `arquivo` and imports it into the book at `livro`, creating the book when missing.
// The file is read on a second thread while the first writes what is already read. Nothing
// of the file stays in the book when it fails (an empty file stays empty), a missing book
// appears only complete, and imports into one book wait for each other.
ZFIS_EXPORT ResumoImportacaoEfd ImportarArquivoEfd(const std::string& livro,
                                                   const std::string& arquivo,
                                                   const OpcoesImportacaoEfd& opcoes = {});

// A hex digest of a file's contents (64-bit, not cryptographic: it tells re-imports apart).
ZFIS_EXPORT std::string HashArquivo(const std::string& caminho);

}  // namespace zfis
