#pragma once
// Reader of the digital tax books (SPED EFD ICMS/IPI text files) into a validated, typed
// model, independent of any database. What is read: the opening 0000 with 0005, the
// participants 0150, the documents with their analytical rows, and the assessment of
// block E. Documents (one EfdDocumento each) and their analytical records:
//   C100 + C190 (C101, C191)  goods            C300 + C320   daily summary, model 02 *
//   C350 + C390   consumer invoices, model 02  C400/C405 + C490  fiscal printers (per Z)
//   C500 + C590   energy, water, gas           C600 + C690   daily consolidation *
//   C700 + C790   energy, single copy *        C800 + C850   CF-e SAT
//   C860 + C890   SAT equipment, daily *       D100 + D190   transport
//   D300          passenger tickets, itself analytical *
//   D350/D355 + D390  tickets by fiscal printer (per Z)     D400 + D410   daily movement
//   D500 + D590   communication                D600 + D690   consolidation of services *
//   D695 + D696   services, single copy *      D700 + D730   NFCom
//   D750 + D760   NFCom consolidated *
// (* consolidated records: exits of the establishment without a participant.) Block E:
// E100 + E110 + E111, E200 + E210 per state, E300 + E310 per state (with the field
// positions of the file's layout version). Every other record is skipped and counted by
// kind. Texts come out in UTF-8.
//
// Bad input raises Exception with a Portuguese message that names the file, the line and
// the record: a file that is not an EFD ICMS/IPI (first record not 0000, or the opening
// of another SPED book), a number or date that does not parse or holds more than 15
// significant digits, a child record without its parent, a missing field, a file that
// ends before |9999|, and a file cut short or abridged: every block must be opened and
// closed (x001 ... x990, with x990 counting the block's lines), the 9900 records must
// count every record kind of the file, and 9999 the file's lines. The same document twice
// (same access key, or same model, series, number, participant and movement) is refused
// with both lines.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

// Called now and then while reading: bytes read so far, file size.
using ProgressFn = std::function<void(long feito, long total)>;

struct EfdAbertura {   // 0000, and FANTASIA of 0005
  std::string codVer;  // layout version, "014"
  int versao = 0;      // codVer as a number
  std::string codFin;  // 0 original, 1 substitute
  TDateTime dtIni = 0;
  TDateTime dtFin = 0;
  std::string nome;
  std::string cnpj;
  std::string cpf;
  std::string uf;
  std::string ie;
  std::string codMun;
  std::string im;
  std::string suframa;
  std::string indPerfil;
  std::string indAtiv;
  std::string fantasia;
};

struct EfdParticipante {  // 0150
  int linha = 0;
  std::string codPart;
  std::string nome;
  std::string codPais;  // 1058 (or 01058) is Brazil
  std::string cnpj;
  std::string cpf;
  std::string ie;
  std::string codMun;  // IBGE; blank abroad
  std::string uf;      // from the first two digits of codMun; "EX" abroad; "" unknown
  bool estrangeiro = false;
};

// One analytical row (C190, C490, C590, D190, D590); fields the record lacks stay 0.
struct EfdAnalitico {
  int linha = 0;
  std::string cstIcms;  // 3 digits (origin + CST), or a CSOSN (3 digits, or 4 with origin)
  bool csosn = false;   // the code is a CSOSN of the simplified regime
  std::string cfop;
  double aliqIcms = 0;
  double vlOpr = 0;
  double vlBcIcms = 0;
  double vlIcms = 0;  // includes the FCP
  double vlBcIcmsSt = 0;
  double vlIcmsSt = 0;  // includes the FCP of the substitution tax
  double vlRedBc = 0;
  double vlIpi = 0;
  double vlBcIcmsUf = 0;  // D590, D690, D696: base and ICMS of other states
  double vlIcmsUf = 0;
  double vlFcpOp = 0;  // C191: FCP of the operation (inside vlIcms), of the substitution
  double vlFcpSt = 0;  // tax (inside vlIcmsSt) and retained before
  double vlFcpRet = 0;
};

struct EfdDocumento {
  std::string registro;  // the document record: "C100", "C405", "D696"'s D695, ...
  int linha = 0;
  int indOper = 0;           // 0 entry, 1 exit (C405: always 1)
  std::string indEmit;       // 0 own issue, 1 third party (C405: "0")
  std::string codPart;       // blank for consumer invoices and C405
  std::string codMod;        // C405: the model of its C400
  std::string codSit;        // C405: "00"
  std::string ser;           // C405: the printer's serial number (ECF_FAB)
  std::string numDoc;        // C405: the Z-reduction counter (CRZ)
  std::string chave;         // electronic key (C100 CHV_NFE, D100 CHV_CTE; C500 CHV_DOCe)
  TDateTime dtDoc = 0;       // 0 when blank (cancelled documents)
  TDateTime dtES = 0;        // entry/exit date, D100/D500 DT_A_P; 0 when blank
  double vlDoc = 0;          // C405: VL_BRT; consolidated records without one: 0
  bool consolidado = false;  // a summary of several documents (no participant, exits)
  double vlFcpUfDest = 0;    // C101: shares of a sale to a non-contributor of another state
  double vlIcmsUfDest = 0;
  double vlIcmsUfRem = 0;
  std::vector<EfdAnalitico> analiticos;

  // Cancelled, denied or unused number: such documents carry no values.
  bool Cancelado() const;
};

// Block E, the assessment of the period (E100 with its E110 and E111).
struct EfdAjusteApuracao {  // E111
  int linha = 0;
  std::string codigo;
  std::string descricao;
  double valor = 0;
};
struct EfdApuracaoIcms {
  int linha = 0;  // of the E100
  TDateTime dtIni = 0, dtFin = 0;
  bool temE110 = false;
  double vlTotDebitos = 0, vlAjDebitos = 0, vlTotAjDebitos = 0, vlEstornosCred = 0,
         vlTotCreditos = 0, vlAjCreditos = 0, vlTotAjCreditos = 0, vlEstornosDeb = 0,
         vlSldCredorAnt = 0, vlSldApurado = 0, vlTotDed = 0, vlIcmsRecolher = 0,
         vlSldCredorTransportar = 0, debEsp = 0;
  std::vector<EfdAjusteApuracao> ajustes;
};
struct EfdApuracaoSt {  // E200 with its E210: the substitution tax owed to one state
  int linha = 0;
  std::string uf;
  TDateTime dtIni = 0, dtFin = 0;
  bool temE210 = false;
  std::string indMov;
  double vlSldCredAnt = 0, vlDevol = 0, vlRessarc = 0, vlOutCred = 0, vlAjCreditos = 0,
         vlRetencao = 0, vlOutDeb = 0, vlAjDebitos = 0, vlSldDevAnt = 0, vlDeducoes = 0,
         vlIcmsRecol = 0, vlSldCredTransportar = 0, debEsp = 0;
};
struct EfdApuracaoDifal {  // E300 with its E310: destination state's share and FCP
  int linha = 0;
  std::string uf;
  TDateTime dtIni = 0, dtFin = 0;
  bool temE310 = false;
  std::string indMov;
  double vlSldCredAntDifal = 0, vlTotDebitosDifal = 0, vlOutDebDifal = 0, vlTotCreditosDifal = 0,
         vlOutCredDifal = 0, vlSldDevAntDifal = 0, vlDeducoesDifal = 0, vlRecolDifal = 0,
         vlSldCredTranspDifal = 0, debEspDifal = 0;
  double vlSldCredAntFcp = 0, vlTotDebFcp = 0, vlOutDebFcp = 0, vlTotCredFcp = 0, vlOutCredFcp = 0,
         vlSldDevAntFcp = 0, vlDeducoesFcp = 0, vlRecolFcp = 0, vlSldCredTranspFcp = 0,
         debEspFcp = 0;
};

struct EfdFile {
  std::string path;
  EfdAbertura abertura;
  std::vector<EfdParticipante> participantes;
  std::map<std::string, size_t> indiceParticipante;  // COD_PART -> position in participantes
  std::vector<EfdDocumento> documentos;
  std::vector<EfdApuracaoIcms> apuracoes;
  std::vector<EfdApuracaoSt> apuracoesSt;
  std::vector<EfdApuracaoDifal> apuracoesDifal;
  std::map<std::string, long> ignorados;   // skipped records by kind
  int linhas = 0;                          // lines up to and including |9999|
  long qtdLin = 0;                         // QTD_LIN of |9999|
  std::string codificacao = "ISO-8859-1";  // of the file: "ISO-8859-1" or "UTF-8"
  bool marcaBom = false;                   // the file began with a UTF-8 byte-order mark
  std::vector<std::string> avisos;         // what the user should look at, though not refused

  const EfdParticipante* Participante(const std::string& codPart) const;  // nullptr if absent
  long Contar(const std::string& registro) const;  // documents or rows of that record
};

// The line-by-line state machine behind LerEfd. Lines are given without their line end
// (a trailing '\r' is dropped); after |9999| further lines are ignored.
class ZFIS_EXPORT EfdParser {
 public:
  explicit EfdParser(std::string origem);  // the file name used in messages
  ~EfdParser();
  EfdParser(const EfdParser&) = delete;
  EfdParser& operator=(const EfdParser&) = delete;

  void Linha(std::string_view linha);
  bool Terminado() const { return terminado_; }
  int LinhaAtual() const { return linha_; }
  // The model; raises when |9999| was not reached (a truncated file).
  EfdFile Concluir();
  // Moves out the documents that can no longer change (all but the last, which may still
  // get analytical rows), for reading a large file in batches.
  std::vector<EfdDocumento> RetirarDocumentos();
  // The model so far: opening, participants, skipped counts, documents not yet moved out.
  const EfdFile& Parcial() const { return file_; }

 private:
  friend struct EfdRegistros;  // the per-record handlers, in efd_reader.cpp

  struct Nivel {
    std::string registro;
    long documento = -1;  // index into documentos; -1 for records that are no document
  };
  [[noreturn]] void Falha(const std::string& registro, const std::string& mensagem) const;
  void Abertura(const std::vector<std::string_view>& f);
  void Registro(const std::string& reg, const std::vector<std::string_view>& f);
  const Nivel& Pai(const std::string& reg, const char* pai) const;  // raises when not open
  EfdDocumento& DocumentoPai(const std::string& reg, const char* pai);

  [[noreturn]] void FalhaNaLinha(int linha, const std::string& registro,
                                 const std::string& mensagem) const;
  void Estrutura(const std::string& reg, const std::vector<std::string_view>& f);
  void Encerramento();  // the checks of |9999| over the whole file
  void DocumentoUnico(const EfdDocumento& d);

  std::string origem_;
  EfdFile file_;
  // The structure of blocks and the counts the closing records are checked against.
  char blocoAberto_ = 0;      // the block between its x001 and x990; 0 between blocks
  std::string blocosVistos_;  // blocks opened so far, in order
  long linhasBloco_ = 0;      // records of the open block so far, x001 included
  long linhas9_ = 0;          // block 9's records, counted on to |9999|
  long qtdLin9_ = -1;         // QTD_LIN_9 of 9990
  long registros_ = 0;        // records of the file (blank lines are none)
  std::unordered_map<std::uint32_t, long> contagem_;  // records by kind (the 4-byte code)
  struct Total9900 {
    std::string registro;
    long quantidade;
    int linha;
  };
  std::vector<Total9900> totais9900_;
  // A document's identity as two independent 64-bit digests, to its line: no text per
  // document is kept (a file may hold millions).
  struct Identidade {
    std::uint64_t a, b;
    bool operator==(const Identidade& o) const { return a == o.a && b == o.b; }
  };
  struct HashIdentidade {
    std::size_t operator()(const Identidade& i) const { return static_cast<std::size_t>(i.a); }
  };
  std::unordered_map<Identidade, int, HashIdentidade> documentosVistos_;
  struct ChaveVista {
    int linha;
    Identidade participante;
  };
  std::unordered_map<Identidade, ChaveVista, HashIdentidade> chavesVistas_;  // access keys
  std::vector<Nivel> niveis_;  // the open records of the current block, by level
  std::string c400Mod_, c400Fab_, d350Mod_, d350Fab_;
  char bloco_ = 0;
  int linha_ = 0;
  bool aberto_ = false;
  bool terminado_ = false;
};

// Parses one line (already in UTF-8 or ISO-8859-1: only ASCII is interpreted) into the
// parser. For fuzzing: any input either parses or raises Exception.
ZFIS_EXPORT void ParseEfdLine(std::string_view line, EfdParser& parser);

// Reads a whole file: ISO-8859-1 to UTF-8, CRLF or LF, stops at |9999| (a binary digital
// signature follows it).
ZFIS_EXPORT EfdFile LerEfd(const std::string& path, ProgressFn progress = {});

// Reads a file as LerEfd does, handing its documents over in batches of about `lote` as they
// are complete. `entregar` gets the model so far (without the documents already handed over),
// the batch and the bytes read of the file's size; the result holds the rest.
using EntregaEfd = std::function<void(const EfdFile& parcial, std::vector<EfdDocumento>&& lote,
                                      long lidos, long total)>;
ZFIS_EXPORT EfdFile LerEfdEmLotes(const std::string& path, size_t lote, const EntregaEfd& entregar);

}  // namespace zfis
