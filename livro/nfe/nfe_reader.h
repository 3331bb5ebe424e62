#pragma once
// Reader of NF-e and NFC-e 4.00 XML (models 55 and 65) into a typed model, independent of
// any database. One XML text is one of:
//   nfeProc        a document with its authorisation (protNFe; a missing one is allowed)
//   NFe            a bare document
//   procEventoNFe  an event with its registration (the importer uses the cancellations)
// Anything else (other documents, summaries, event kinds of other systems) is "other" and
// left to the caller to list.
//
// Items are summed as they are read into analytical rows by CST (or CSOSN), CFOP and ICMS
// rate. Amounts are read from their decimal text into integer cents, rates into units of
// 1/10000, without binary rounding; a value with more than 15 significant digits, or more
// decimals than its field has, is refused.
//
// Bad input raises Exception with a Portuguese message naming the file and the element:
// XML that does not parse, a DOCTYPE (no DTD or entity is ever read), a layout version
// other than 4.00, a model other than 55/65, a missing required element, a value that
// does not parse.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

// A party of the document: the issuer (emit) or the recipient (dest).
struct NfeParte {
  bool presente = false;
  std::string cnpj, cpf, idEstrangeiro;
  std::string nome, fantasia;
  std::string ie;
  std::string uf;       // as written; "EX" for a recipient abroad
  std::string codMun;   // IBGE
  std::string codPais;  // "1058" when absent
  int indIEDest = 0;    // recipient: 1 contributor, 2 exempt, 9 not a contributor; 0 absent

  const std::string& Documento() const { return cnpj.empty() ? cpf : cnpj; }
  bool Exterior() const { return uf == "EX" || (codPais != "1058" && codPais != "01058"); }
};

// The items of one CST/CSOSN, CFOP and rate, summed; amounts in cents.
struct NfeAnalitico {
  std::string cst;     // origin + CST (3 digits) or origin + CSOSN (4 digits)
  bool csosn = false;  // simplified regime
  int cfop = 0;
  std::int64_t aliq = 0;  // ICMS rate in 1/10000 (18.0000% -> 180000)
  std::int64_t vc = 0;    // vProd - vDesc + vFrete + vSeg + vOutro + vICMSST + vFCPST + vIPI
  std::int64_t bc = 0, icms = 0;
  std::int64_t bcSt = 0, icmsSt = 0, fcpSt = 0;
  std::int64_t bcIpi = 0, ipi = 0;
  long itens = 0;
};

struct NfeDocumento {
  std::string chave;  // 44 digits
  int modelo = 0;     // 55 or 65
  std::string serie;
  std::int64_t numero = 0;
  int tpNF = 0;             // 0 entry, 1 exit (as the issuer sees it)
  std::string dataEmissao;  // "YYYY-MM-DD" of dhEmi, in the document's own offset
  std::string dataSaiEnt;   // of dhSaiEnt; empty when absent
  NfeParte emit, dest;
  std::int64_t vNF = 0;
  std::string cStat;  // of protNFe; empty without a protocol
  std::vector<NfeAnalitico> analiticos;
  long itens = 0;
  long itensSemIcms = 0;  // items without an ICMS group (services under ISSQN)

  // Authorised, or without a protocol (a bare document): not denied nor cancelled.
  bool Autorizado() const { return cStat.empty() || cStat == "100" || cStat == "150"; }
};

struct NfeEvento {
  std::string chave;
  std::string tpEvento;  // 110111 cancellation, 110112 cancellation by substitution, ...
  std::string cStat;     // of retEvento; empty without it
  bool Cancelamento() const { return tpEvento == "110111" || tpEvento == "110112"; }
  // Registered by the tax authority (135, 136; 155 late cancellation).
  bool Registrado() const { return cStat == "135" || cStat == "136" || cStat == "155"; }
};

struct NfeXml {
  enum class Tipo { Documento, Evento, Outro };
  Tipo tipo = Tipo::Outro;
  std::string raiz;  // name of the root element
  NfeDocumento documento;
  NfeEvento evento;
};

// Reads one XML text; `nome` names it in messages.
ZFIS_EXPORT NfeXml LerXmlNfe(std::string_view xml, const std::string& nome);
// The same, parsing in the text's own buffer (no copy): `xml` is left changed.
ZFIS_EXPORT NfeXml LerXmlNfeNoLugar(std::string& xml, const std::string& nome);

// A decimal text into an integer of `casas` decimals ("39021.85", 2 -> 3902185). Raises
// with `contexto` (file and element) when it does not parse, has more than 15 significant
// digits or more decimals (other than trailing zeros) than `casas`.
ZFIS_EXPORT std::int64_t LerDecimalNfe(std::string_view texto, int casas,
                                       const std::string& contexto);

}  // namespace zfis
