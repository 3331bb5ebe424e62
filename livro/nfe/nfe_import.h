#pragma once
// Import of NF-e and NFC-e XML documents into the tax book, in the schema the EFD import
// writes. A run takes files and folders (walked recursively for *.xml and *.zip) and goes
// in whole, in one transaction, or not at all. Files are read and parsed on a few threads
// ahead of the writer; the first bad one rolls the run back.
//
// Whose documents: the establishment given by its CNPJ (created with its company when
// missing, the company found by the CNPJ's root), else every establishment of the book that
// is the issuer or the recipient. A document between two establishments of the book goes
// into both; one that belongs to none is listed and skipped.
//
// What a document becomes, per establishment:
//   launch   issued by it: tpNF 1 an exit ("B") on the issue date, tpNF 0 an entry ("A");
//            received: an entry; entries are dated on dhSaiEnt when present, else dhEmi,
//            both as written (the document's own offset); the access key is kept
//   person   the other party (CNPJ, CPF or foreign id; state from its address, "EX" abroad);
//            a recipient with indIEDest 1, or an issuer with a state registration, is a
//            contributor; a consumer document without recipient has no person
//   rows     per CST/CSOSN, CFOP and rate: ICMS (type 1) split into base, exempt and other
//            by the EFD import's rules; substitution (13) with vBCST, vICMSST and vFCPST;
//            IPI (10) with the IPI base and value
// Cancellations (event 110111/110112 registered, or a protocol with cStat other than
// 100/150) keep the launch without tax rows. A document imported again (same access key
// and establishment) replaces the earlier launch under the same launch key; a cancelled
// launch stays cancelled.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

struct OpcoesImportacaoNfe {
  std::string cnpj;  // the establishment (digits; punctuation is dropped); empty: the book's
  // Called now and then: phase ("importacao"), files done so far, total.
  std::function<void(const std::string& fase, long feito, long total)> progresso;
  int threads = 0;  // readers; 0: as many as the machine has, at most 8
  // Called once, with a message, when another writer holds the book and this run waits.
  std::function<void(const std::string&)> aoEsperar;
};

struct ResumoImportacaoNfe {
  struct Estab {
    int codigoEmpresa = 0;
    int codigoEstab = 0;
    std::string cnpj, nome;
    bool novo = false;
    long entradas = 0, saidas = 0;  // launches written by movement
    long cancelados = 0;            // of them without values (cancelled, denied)
    long itens = 0;
    long substituidos = 0;  // launches of earlier imports replaced
  };
  std::vector<Estab> estabelecimentos;  // in the order first met
  long arquivos = 0;                    // XML texts read (zip entries included)
  long documentos = 0;                  // documents read
  long lancamentos = 0;                 // launches written
  long impostos = 0;                    // tax rows written
  long itens = 0;
  long eventos = 0;        // event files read
  long cancelamentos = 0;  // launches cancelled by events
  long pessoasNovas = 0;   // persons added to the book
  long naoXml = 0;         // files in folders that are neither .xml nor .zip
  std::vector<std::pair<std::string, std::string>> ignorados;  // file, why
};

// Imports the files and folders of `entradas` into the book at `livro`, created when
// missing (and removed again when the run fails). Raises Exception naming the file and the
// element of the first bad input; nothing of the run is then written.
ZFIS_EXPORT ResumoImportacaoNfe ImportarNfe(const std::string& livro,
                                            const std::vector<std::string>& entradas,
                                            const OpcoesImportacaoNfe& opcoes = {});

}  // namespace zfis
