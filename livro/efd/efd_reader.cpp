// Reader of EFD ICMS/IPI files: one pass, line by line, records validated as they come.

#include "livro/efd/efd_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <unordered_map>

namespace zfis {

namespace {

// A field that does not parse; the parser adds the file, line and record.
struct ErroCampo {
  std::string mensagem;
};

using Campos = std::vector<std::string_view>;

// A record code (4 validated characters) as a number, for counting without text.
std::uint32_t CodigoNumerico(std::string_view r) {
  // Packs the characters with the first in the highest byte, so C100 becomes 0x43313030 and two
  // different four-character codes cannot share a number.
  std::uint32_t v = 0;
  for (size_t i = 0; i < 4 && i < r.size(); ++i) v = v << 8 | static_cast<unsigned char>(r[i]);
  return v;
}

std::string CodigoTexto(std::uint32_t v) {
  // Undoes CodigoNumerico from the last character back, taking the low byte and shifting it away.
  // Encerramento needs the text to compare with the codes named in the 9900 records.
  std::string r(4, ' ');
  for (int i = 3; i >= 0; --i, v >>= 8) r[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
  return r;
}

// Levels of the records whose parent-child relations matter, in blocks C and D; every
// level-2 record of those blocks is listed so that a child never attaches to a parent
// that another document has closed.
int NivelDe(std::string_view reg) {
  // A record whose handler calls Abrir or Pai must be listed here, because both turn the level
  // into a position in niveis_ and a level of 0 would wrap around to a huge one. The keys are
  // views of literals, which live as long as the program.
  static const std::unordered_map<std::string_view, int> kNiveis = {
      {"C001", 1}, {"C100", 2}, {"C101", 3}, {"C190", 3}, {"C191", 4}, {"C300", 2}, {"C320", 3},
      {"C350", 2}, {"C390", 3}, {"C400", 2}, {"C405", 3}, {"C490", 4}, {"C495", 2}, {"C500", 2},
      {"C590", 3}, {"C600", 2}, {"C690", 3}, {"C700", 2}, {"C790", 3}, {"C800", 2}, {"C850", 3},
      {"C860", 2}, {"C890", 3}, {"C990", 1}, {"D001", 1}, {"D100", 2}, {"D190", 3}, {"D300", 2},
      {"D350", 2}, {"D355", 3}, {"D390", 4}, {"D400", 2}, {"D410", 3}, {"D500", 2}, {"D590", 3},
      {"D600", 2}, {"D690", 3}, {"D695", 2}, {"D696", 3}, {"D700", 2}, {"D730", 3}, {"D750", 2},
      {"D760", 3}, {"D990", 1}, {"E001", 1}, {"E100", 2}, {"E110", 3}, {"E111", 4}, {"E200", 2},
      {"E210", 3}, {"E220", 4}, {"E250", 4}, {"E300", 2}, {"E310", 3}, {"E311", 4}, {"E316", 4},
      {"E500", 2}, {"E990", 1}};
  const auto it = kNiveis.find(reg);
  // For a record without a handler, 0 makes Registro leave the open levels as they are.
  return it == kNiveis.end() ? 0 : it->second;
}

// Field positions (REG at 0) of an analytical record: the ICMS by CST, CFOP and rate under
// a document. 0 marks a field the record lacks. Every published layout version keeps these
// positions; a version that moves them gets its own entry.
struct LeiauteAnalitico {
  std::string_view registro;
  const char* documento;  // the parent record; the record itself when it is one (D300)
  size_t cst, cfop, aliq, opr, bc, icms;
  size_t bcSt, icmsSt, redBc, ipi, bcUf, icmsUf;
};

// Tabela registers a handler for the rows added here, but a new record also needs its level in
// NivelDe and a parent that stores a document. Positions differ where the layouts do: C590 has the
// ST pair at 7 and 8 and the reduction at 9, while C690 has the reduction at 7 and the ST pair at
// 8 and 9.
constexpr LeiauteAnalitico kAnaliticos[] = {
    // reg     parent   CST CFOP ALIQ OPR BC ICMS  BC_ST ST RED IPI BC_UF ICMS_UF
    {"C190", "C100", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 0},
    {"C320", "C300", 1, 2, 3, 4, 5, 6, 0, 0, 7, 0, 0, 0},
    {"C390", "C350", 1, 2, 3, 4, 5, 6, 0, 0, 7, 0, 0, 0},
    {"C490", "C405", 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0},
    {"C590", "C500", 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
    {"C690", "C600", 1, 2, 3, 4, 5, 6, 8, 9, 7, 0, 0, 0},
    {"C790", "C700", 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0},
    {"C850", "C800", 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0},
    {"C890", "C860", 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0, 0},
    {"D190", "D100", 1, 2, 3, 4, 5, 6, 0, 0, 7, 0, 0, 0},
    {"D300", "D300", 6, 7, 8, 10, 15, 16, 0, 0, 17, 0, 0, 0},
    {"D390", "D355", 1, 2, 3, 4, 8, 9, 0, 0, 10, 0, 0, 0},
    {"D410", "D400", 7, 8, 9, 10, 13, 14, 0, 0, 0, 0, 0, 0},
    {"D590", "D500", 1, 2, 3, 4, 5, 6, 0, 0, 9, 0, 7, 8},
    {"D690", "D600", 1, 2, 3, 4, 5, 6, 0, 0, 9, 0, 7, 8},
    {"D696", "D695", 1, 2, 3, 4, 5, 6, 0, 0, 9, 0, 7, 8},
    {"D730", "D700", 1, 2, 3, 4, 5, 6, 0, 0, 7, 0, 0, 0},
    {"D760", "D750", 1, 2, 3, 4, 5, 6, 0, 0, 7, 0, 0, 0},
};

// Analitico and D300 use the result without a null test, which holds because the codes they are
// registered for are in this same table.
const LeiauteAnalitico* LeiauteDe(std::string_view reg) {
  for (const LeiauteAnalitico& l : kAnaliticos) {
    if (l.registro == reg) return &l;
  }
  return nullptr;
}

// The analytical record of each document record.
std::string_view AnaliticoDe(std::string_view doc) {
  // Looks the table up by parent, the reverse of LeiauteDe. D300 is its own parent and gives back
  // D300, a case Contar has to set apart.
  for (const LeiauteAnalitico& l : kAnaliticos) {
    if (l.documento == doc) return l.registro;
  }
  return "";
}

bool SoDigitos(std::string_view s) {
  // An empty text is not a number here; without that test all_of would accept it, and blank codes
  // and counts would pass as digits.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string Mostrar(std::string_view s) {
  // Quoted for messages, and kept short: a binary line must not flood the message.
  size_t n = std::min<size_t>(s.size(), 40);
  while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  std::string t(s.substr(0, n));
  for (char& c : t) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return "'" + t + (n < s.size() ? "...'" : "'");
}

std::string_view Campo(const Campos& f, size_t i, const char* nome) {
  // A field beyond the end of the line is an error of its own, apart from a blank one: |C190|000|
  // has positions 0 and 1, so asking for 2 reports the field as absent. The view returned points
  // into the line.
  if (i >= f.size()) throw ErroCampo{std::string("campo ") + nome + " ausente"};
  return f[i];
}

std::string Texto(const Campos& f, size_t i, const char* nome) {
  return std::string(Campo(f, i, nome));
}

std::string Obrigatorio(const Campos& f, size_t i, const char* nome) {
  const std::string_view v = Campo(f, i, nome);
  if (v.empty()) throw ErroCampo{std::string("campo ") + nome + " vazio"};
  return std::string(v);
}

// Optional trailing fields of newer layouts: blank when the line is older.
std::string Opcional(const Campos& f, size_t i) {
  return i < f.size() ? std::string(f[i]) : "";
}

// Decimal with "," and no thousands separator; blank is 0.
double Valor(const Campos& f, size_t i, const char* nome) {
  const std::string_view v = Campo(f, i, nome);
  if (v.empty()) return 0;
  std::string norm;
  size_t p = 0;
  // The sign is taken only in front. A lone minus leaves digitos at 0 and ends in the error at the
  // bottom.
  if (v[0] == '-') {
    norm.push_back('-');
    p = 1;
  }
  bool virgula = false;
  int digitos = 0;
  // Significant digits: from the first non-zero digit to the units or the last non-zero
  // decimal, whichever comes later.
  int significativos = 0, zerosAdiante = 0;
  bool inicio = false;
  for (; p < v.size(); ++p) {
    const char c = v[p];
    if (c >= '0' && c <= '9') {
      norm.push_back(c);
      ++digitos;
      if (c != '0') inicio = true;
      // Leading zeros go into norm but do not count as significant: 0,05 has one significant
      // digit.
      if (!inicio) continue;
      if (!virgula || c != '0') {
        // Decimal zeros wait in zerosAdiante until a non-zero digit shows that they matter. 1,005
        // counts 1 and then 2 + 1, giving 4, while 1000,50 stays at 5 because no digit follows its
        // last zero.
        significativos += zerosAdiante + 1;
        zerosAdiante = 0;
      } else {
        ++zerosAdiante;
      }
    } else if (c == ',' && !virgula) {
      virgula = true;
      norm.push_back('.');
    } else {
      // Zeroing the count marks the text as invalid for the tests below. A second comma ends here,
      // and so does a thousands point, as in 1.234,56.
      digitos = 0;
      break;
    }
  }
  // A double holds 15 significant digits exactly: beyond them the cents are lost.
  if (digitos > 0 && p == v.size() && significativos > 15) {
    throw ErroCampo{std::string("valor com mais de 15 algarismos significativos no campo ") + nome +
                    ": " + Mostrar(v) + " (o livro guarda valores de até 15 algarismos)"};
  }
  double out = 0;
  // Up to 15 digits the integer of all of them and a power of ten are exact doubles, and
  // their quotient is the correctly rounded value, as from_chars would give.
  static constexpr double kPotencias[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  // Sixteen characters leave room for fifteen digits and the point, and keep m far from
  // overflowing. A sixteen-digit text with leading zeros gets in too, and the test on total sends
  // it on to from_chars.
  if (digitos > 0 && p == v.size() && norm.size() <= 16) {
    std::int64_t m = 0;
    int casas = -1;
    int total = 0;
    for (char c : norm) {
      if (c == '.') {
        casas = 0;
      } else if (c != '-') {
        // For 1234,56 m ends as 123456 and casas as 2, and the result is 123456 / 100.
        m = m * 10 + (c - '0');
        ++total;
        if (casas >= 0) ++casas;
      }
    }
    if (total <= 15) {
      // casas still at -1 means there was no comma, so the divisor is 1.
      out = static_cast<double>(m) / kPotencias[casas < 0 ? 0 : casas];
      return norm[0] == '-' ? -out : out;
    }
  }
  if (digitos > 0) {
    // Longer texts with few significant digits come here, such as an amount padded with zeros on
    // the left. from_chars does not depend on the locale, and the check on ptr makes sure that it
    // consumed the whole text.
    const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), out);
    if (r.ec == std::errc() && r.ptr == norm.data() + norm.size() && std::isfinite(out)) {
      return out;
    }
  }
  throw ErroCampo{std::string("valor numérico inválido no campo ") + nome + ": " + Mostrar(v)};
}

// ddmmyyyy; blank is 0 unless required.
TDateTime Data(const Campos& f, size_t i, const char* nome, bool obrigatoria) {
  const std::string_view v = Campo(f, i, nome);
  // A blank optional date comes back as 0, so callers must read 0 as no date.
  if (v.empty()) {
    if (obrigatoria) throw ErroCampo{std::string("campo ") + nome + " vazio"};
    return 0;
  }
  TDateTime d = 0;
  if (v.size() == 8 && SoDigitos(v)) {
    auto num = [&](size_t a, size_t n) {
      int x = 0;
      for (size_t k = a; k < a + n; ++k) x = x * 10 + (v[k] - '0');
      return x;
    };
    // For 31122023 the pieces are year 2023, month 12 and day 31. A combination TryEncodeDate
    // refuses falls through to the same error as a text of the wrong shape.
    if (TryEncodeDate(num(4, 4), num(2, 2), num(0, 2), d)) return d;
  }
  throw ErroCampo{std::string("data inválida no campo ") + nome + ": " + Mostrar(v) +
                  " (esperado ddmmaaaa)"};
}

// IND_OPER: 0 entry, 1 exit.
int Operacao(const Campos& f, size_t i) {
  // A blank indicator is refused as well, so a document does not get a direction by default.
  const std::string_view v = Campo(f, i, "IND_OPER");
  if (v == "0") return 0;
  if (v == "1") return 1;
  throw ErroCampo{"valor inválido no campo IND_OPER: " + Mostrar(v) + " (esperado 0 ou 1)"};
}

// CST_ICMS (origin + two digits) or the simplified regime's CSOSN (three digits, with or
// without the origin in front), and the amounts at the record's positions.
EfdAnalitico AnaliticoBase(const Campos& f, int linha, const LeiauteAnalitico& l) {
  EfdAnalitico a;
  a.linha = linha;
  a.cstIcms = Obrigatorio(f, l.cst, "CST_ICMS");
  if (!SoDigitos(a.cstIcms) || (a.cstIcms.size() != 3 && a.cstIcms.size() != 4)) {
    throw ErroCampo{"código inválido no campo CST_ICMS: " + Mostrar(a.cstIcms)};
  }
  static const std::set<std::string> kCst = {"00", "10", "20", "30", "40", "41",
                                             "50", "51", "60", "61", "70", "90"};
  // Four digits mean a CSOSN with its origin. With three, a leading 9 or a last pair that is no
  // CST tells the CSOSN: 102 is one because 02 is not in kCst, 900 because of its 9, and 060 is a
  // CST since 60 is listed.
  a.csosn = a.cstIcms.size() == 4 || a.cstIcms[0] == '9' || kCst.count(a.cstIcms.substr(1)) == 0;
  a.cfop = Obrigatorio(f, l.cfop, "CFOP");
  if (a.cfop.size() != 4 || !SoDigitos(a.cfop)) {
    throw ErroCampo{"código inválido no campo CFOP: " + Mostrar(a.cfop)};
  }
  a.aliqIcms = Valor(f, l.aliq, "ALIQ_ICMS");
  a.vlOpr = Valor(f, l.opr, "VL_OPR");
  a.vlBcIcms = Valor(f, l.bc, "VL_BC_ICMS");
  a.vlIcms = Valor(f, l.icms, "VL_ICMS");
  // Position 0 holds the record code, so it can stand for a field the layout lacks; the amount
  // then keeps the default of EfdAnalitico.
  if (l.bcSt) a.vlBcIcmsSt = Valor(f, l.bcSt, "VL_BC_ICMS_ST");
  if (l.icmsSt) a.vlIcmsSt = Valor(f, l.icmsSt, "VL_ICMS_ST");
  if (l.redBc) a.vlRedBc = Valor(f, l.redBc, "VL_RED_BC");
  if (l.ipi) a.vlIpi = Valor(f, l.ipi, "VL_IPI");
  if (l.bcUf) a.vlBcIcmsUf = Valor(f, l.bcUf, "VL_BC_ICMS_UF");
  if (l.icmsUf) a.vlIcmsUf = Valor(f, l.icmsUf, "VL_ICMS_UF");
  return a;
}

// State of an IBGE municipality code, by its first two digits.
std::string UfDoMunicipio(std::string_view codMun) {
  static const std::map<std::string_view, const char*> kUf = {
      {"11", "RO"}, {"12", "AC"}, {"13", "AM"}, {"14", "RR"}, {"15", "PA"}, {"16", "AP"},
      {"17", "TO"}, {"21", "MA"}, {"22", "PI"}, {"23", "CE"}, {"24", "RN"}, {"25", "PB"},
      {"26", "PE"}, {"27", "AL"}, {"28", "SE"}, {"29", "BA"}, {"31", "MG"}, {"32", "ES"},
      {"33", "RJ"}, {"35", "SP"}, {"41", "PR"}, {"42", "SC"}, {"43", "RS"}, {"50", "MS"},
      {"51", "MT"}, {"52", "GO"}, {"53", "DF"}};
  // 3550308 gives 35 and so SP. A blank code or an unlisted prefix gives an empty state instead of
  // an error.
  const auto it = kUf.find(codMun.substr(0, 2));
  return it == kUf.end() ? "" : it->second;
}

bool UfValida(std::string_view uf) {
  // EX, which R0150 gives to foreign participants, is not in the set, so an opening or an
  // assessment record naming it is refused.
  static const std::set<std::string_view> kUfs = {
      "AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
      "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"};
  return kUfs.count(uf) != 0;
}

// Field positions of the 0000 opening (index into the fields, REG at 0), by layout
// version. Every published version so far keeps the same positions; a version that moves
// them gets its own entry here.
struct Layout0000 {
  size_t codFin, dtIni, dtFin, nome, cnpj, cpf, uf, ie, codMun, im, suframa, indPerfil, indAtiv;
};

const Layout0000& Layout0000Da(int /*versao*/) {
  // The numbers follow the order of the members, from codFin at 2 to indAtiv at 14. Position 1 is
  // the version itself, which Abertura reads before it can choose a layout.
  static const Layout0000 kLayout{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  return kLayout;
}

Campos Dividir(std::string_view linha) {
  Campos f;
  // Starts after the opening bar and closes a field at each later one, so |C190|000| gives C190
  // and 000. Text after the last bar would be dropped, which is why Linha calls this only for
  // lines that end in one. The fields are views and last only as long as the line's text.
  size_t ini = 1;
  for (size_t p = 1; p < linha.size(); ++p) {
    if (linha[p] == '|') {
      f.push_back(linha.substr(ini, p - ini));
      ini = p + 1;
    }
  }
  return f;
}

bool CodigoDeRegistro(std::string_view r) {
  // Estrutura takes the code apart by position and relies on this test having passed.
  return r.size() == 4 && std::all_of(r.begin(), r.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
         });
}

}  // namespace

bool EfdDocumento::Cancelado() const {
  // DatasValor and C800 use this to accept a document without a date.
  return codSit == "02" || codSit == "03" || codSit == "04" || codSit == "05";
}

const EfdParticipante* EfdFile::Participante(const std::string& codPart) const {
  const auto it = indiceParticipante.find(codPart);
  // The index holds positions in participantes, and the pointer returned holds good only until
  // that vector grows.
  return it == indiceParticipante.end() ? nullptr : &participantes.at(it->second);
}

long EfdFile::Contar(const std::string& registro) const {
  if (registro == "0150") return static_cast<long>(participantes.size());
  long n = 0;
  for (const EfdDocumento& d : documentos) {
    if (d.registro == registro) ++n;
    // Analytical rows have no entry of their own and are counted through their documents. A D300
    // is both, and the first test keeps it from being counted twice. Documents already taken out
    // by RetirarDocumentos are no longer included.
    if (d.registro != registro && registro == AnaliticoDe(d.registro)) {
      n += static_cast<long>(d.analiticos.size());
    }
  }
  return n;
}

EfdParser::EfdParser(std::string origem) : origem_(std::move(origem)) {
  file_.path = origem_;
  documentosVistos_.reserve(4096);
  chavesVistas_.reserve(4096);
}

EfdParser::~EfdParser() = default;

void EfdParser::Falha(const std::string& registro, const std::string& mensagem) const {
  FalhaNaLinha(linha_, registro, mensagem);
}

// Falha comes through here with the current line; Encerramento calls this directly to point at the
// line of an earlier 9900.
void EfdParser::FalhaNaLinha(int linha, const std::string& registro,
                             const std::string& mensagem) const {
  throw Exception("Arquivo EFD '" + origem_ + "', linha " + std::to_string(linha) + ", registro " +
                  registro + ": " + mensagem);
}

void ParseEfdLine(std::string_view line, EfdParser& parser) {
  parser.Linha(line);
}

void EfdParser::Linha(std::string_view linha) {
  // Whatever follows the 9999 is left unparsed and uncounted.
  if (terminado_) return;
  // Counts physical lines, blank ones included, for the messages. registros_ counts records and is
  // the one compared with the 9999 total.
  ++linha_;
  if (!linha.empty() && linha.back() == '\r') linha.remove_suffix(1);
  // A CR left after the one of a CR+LF ending has been removed sits inside the line. A file
  // separated by CR alone reaches this point as a single line, since getline splits at LF.
  if (linha.find('\r') != std::string_view::npos) {
    Falha(aberto_ ? "?" : "0000",
          "as linhas do arquivo terminam só com CR (retorno de carro); a EFD separa as linhas "
          "com CR+LF ou LF: converta o fim de linha do arquivo e importe de novo");
  }
  if (linha.empty()) {
    if (!aberto_) Falha("0000", "não é um arquivo da EFD ICMS/IPI: a primeira linha está vazia");
    return;  // a blank line between records carries nothing
  }
  const bool forma = linha.size() >= 2 && linha.front() == '|' && linha.back() == '|';
  // A malformed line leaves f and reg empty, so as a first line it is refused for not being the
  // 0000, and later on by the test on forma.
  const Campos f = forma ? Dividir(linha) : Campos{};
  const std::string reg = f.empty() ? std::string() : std::string(f[0]);
  if (!aberto_) {
    if (reg != "0000") {
      Falha(CodigoDeRegistro(reg) ? reg : "0000",
            "não é um arquivo da EFD ICMS/IPI: o primeiro registro deve ser o 0000");
    }
    try {
      Abertura(f);
    } catch (const ErroCampo& e) {
      Falha(reg, e.mensagem);
    }
    aberto_ = true;
    // The opening does not pass through Estrutura, so it is counted here; otherwise the totals of
    // 9900 and 9999 would come out one short.
    ++registros_;
    ++contagem_[CodigoNumerico(reg)];
    return;
  }
  if (!forma) Falha("?", "linha fora do formato do arquivo (campos entre '|'): " + Mostrar(linha));
  if (!CodigoDeRegistro(reg)) Falha("?", "código de registro inválido: " + Mostrar(reg));
  try {
    // The structure is checked first, so no handler runs for a record outside its block. Both
    // calls raise ErroCampo without a position, and the catch adds the line and the record.
    Estrutura(reg, f);
    Registro(reg, f);
  } catch (const ErroCampo& e) {
    Falha(reg, e.mensagem);
  }
  // R9999 sets the flag during Registro, and the totals can be compared only now that the 9999
  // itself has been counted.
  if (terminado_) Encerramento();
}

namespace {

long Quantidade(const Campos& f, size_t i, const char* nome) {
  const std::string_view q = Campo(f, i, nome);
  // Blank and signed counts fail as not being digits, and the limit of 12 digits keeps stol within
  // a 64-bit long.
  if (!SoDigitos(q) || q.size() > 12) {
    throw ErroCampo{"valor numérico inválido no campo " + std::string(nome) + ": " + Mostrar(q)};
  }
  return std::stol(std::string(q));
}

// The blocks in the order the layout gives them; older layouts lack some.
int OrdemDoBloco(char b) {
  static constexpr std::string_view kOrdem = "0BCDEGHK19";
  // C gives 2, K gives 7 and 1 gives 8, so block 1 comes after the lettered ones. A character that
  // names no block gives -1.
  const size_t i = kOrdem.find(b);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

}  // namespace

// Every record belongs to the block its code begins with, between the block's x001 and
// x990; x990 counts the block's lines. A file cut short or with lines taken out fails here
// or at |9999|, before anything of it is used.
void EfdParser::Estrutura(const std::string& reg, const Campos& f) {
  ++registros_;
  ++contagem_[CodigoNumerico(reg)];
  const char bloco = reg[0];
  const std::string letra(1, bloco);
  const std::string aberto(1, blocoAberto_);
  // An x001 opens a block if none is open, if it has not been seen and if it does not belong
  // before the last one. Blocks may be left out: E after C is accepted (4 after 2), C after E is
  // not.
  if (reg.compare(1, 3, "001") == 0) {
    if (blocoAberto_) {
      throw ErroCampo{"o bloco " + aberto + " não foi encerrado (falta o registro " + aberto +
                      "990) antes do bloco " + letra};
    }
    if (blocosVistos_.find(bloco) != std::string::npos) {
      throw ErroCampo{"o bloco " + letra + " aparece mais de uma vez no arquivo"};
    }
    const int ordem = OrdemDoBloco(bloco);
    if (ordem < 0) throw ErroCampo{"bloco desconhecido: " + letra};
    if (!blocosVistos_.empty() && OrdemDoBloco(blocosVistos_.back()) > ordem) {
      throw ErroCampo{"o bloco " + letra + " está fora de ordem (depois do bloco " +
                      std::string(1, blocosVistos_.back()) + ")"};
    }
    // The order test needs an earlier block to compare with, so the first one is checked apart.
    if (bloco != '0' && blocosVistos_.empty()) {
      throw ErroCampo{"o bloco 0 não foi aberto (falta o registro 0001)"};
    }
    blocosVistos_.push_back(bloco);
    blocoAberto_ = bloco;
    linhasBloco_ = bloco == '0' ? 2 : 1;  // block 0 counts its 0000
    return;
  }
  // 9999 begins with 9 but comes after 9990 has closed block 9, so it has to be handled before the
  // test that the record's block is open.
  if (reg == "9999") {
    if (blocoAberto_) {
      throw ErroCampo{"o arquivo termina dentro do bloco " + aberto +
                      ", que não foi encerrado (falta o registro " + aberto +
                      "990): arquivo incompleto"};
    }
    if (blocosVistos_.find('9') == std::string::npos) {
      throw ErroCampo{
          "o arquivo não tem o bloco 9 (registros 9001, 9900 e 9990): arquivo incompleto"};
    }
    ++linhas9_;
    return;
  }
  // With no block open blocoAberto_ is 0 and differs from any code, so a record between blocks is
  // refused as well; the message then tells a block never opened from one already closed.
  if (blocoAberto_ != bloco) {
    if (blocoAberto_) {
      throw ErroCampo{"registro do bloco " + letra + " dentro do bloco " + aberto +
                      ", que não foi encerrado (falta o registro " + aberto + "990)"};
    }
    throw ErroCampo{"registro fora do seu bloco: o bloco " + letra +
                    (blocosVistos_.find(bloco) == std::string::npos
                         ? " não foi aberto (falta o registro " + letra + "001)"
                         : std::string(" já foi encerrado"))};
  }
  // The closing x990 is counted too: C001, C100, C190 and C990 make 4, and 4 is what C990 must
  // declare.
  ++linhasBloco_;
  if (reg == "9900") {
    const std::string registro = Obrigatorio(f, 1, "REG_BLC");
    const long quantidade = Quantidade(f, 2, "QTD_REG_BLC");
    for (const Total9900& t : totais9900_) {
      if (t.registro == registro) {
        throw ErroCampo{"o registro " + Mostrar(registro) + " já foi contado na linha " +
                        std::to_string(t.linha)};
      }
    }
    // Kept for Encerramento, because the totals also cover records still to come, such as 9990 and
    // 9999. The line is stored so that a difference is reported where it was declared.
    totais9900_.push_back({registro, quantidade, linha_});
  }
  if (reg.compare(1, 3, "990") == 0) {
    const long declarada = Quantidade(f, 1, ("QTD_LIN_" + letra).c_str());
    // From here on only an x001 or the 9999 is accepted.
    blocoAberto_ = 0;
    if (bloco == '9') {  // 9990 counts the 9999 that follows it
      // With 9001, two 9900 and 9990 the count stands at 4, and the 9999 brings it to the 5 that
      // 9990 must declare; the comparison waits for Encerramento.
      qtdLin9_ = declarada;
      linhas9_ = linhasBloco_;
      return;
    }
    if (declarada != linhasBloco_) {
      throw ErroCampo{"o bloco " + letra + " tem " + std::to_string(linhasBloco_) +
                      " linhas, mas o registro " + reg + " informa " + std::to_string(declarada) +
                      ": arquivo incompleto ou alterado"};
    }
  }
}

void EfdParser::Encerramento() {
  if (qtdLin9_ != linhas9_) {
    Falha("9999", "o bloco 9 tem " + std::to_string(linhas9_) +
                      " linhas, mas o registro 9990 informa " + std::to_string(qtdLin9_) +
                      ": arquivo incompleto ou alterado");
  }
  std::map<std::string, long> contagem;
  for (const auto& [codigo, n] : contagem_) contagem[CodigoTexto(codigo)] = n;
  for (const Total9900& t : totais9900_) {
    // A code that is not four characters long cannot be in the counts and is taken as absent, so
    // its 9900 passes only with a total of 0.
    const auto it = t.registro.size() == 4 ? contagem.find(t.registro) : contagem.end();
    const long real = it == contagem.end() ? 0 : it->second;
    if (real != t.quantidade) {
      FalhaNaLinha(t.linha, "9900",
                   "o arquivo tem " + std::to_string(real) + " registros " + t.registro +
                       ", mas o registro 9900 informa " + std::to_string(t.quantidade) +
                       ": arquivo incompleto ou alterado");
    }
  }
  // The loop above finds wrong totals; this one finds records that no total mentions. The 0000,
  // the 9900 records and the 9999 are in the counts too and need a 9900 that names them.
  for (const auto& [registro, n] : contagem) {
    const std::string& nome = registro;  // clang 14 does not capture structured bindings
    const bool contado = std::any_of(totais9900_.begin(), totais9900_.end(),
                                     [&](const Total9900& t) { return t.registro == nome; });
    if (!contado) {
      Falha("9999", "o arquivo tem " + std::to_string(n) + " registros " + registro +
                        " que nenhum registro 9900 conta: arquivo alterado");
    }
  }
  // registros_ leaves out blank lines and includes the 0000 and the 9999.
  if (file_.qtdLin != registros_) {
    Falha("9999", "o arquivo tem " + std::to_string(registros_) +
                      " linhas, mas o registro 9999 informa " + std::to_string(file_.qtdLin) +
                      ": arquivo incompleto ou alterado");
  }
}

// One document is booked once: the same model, series, number, participant and movement
// twice in a file would count its values twice, and so would one access key twice for the
// same participant. The same key under two participants passes the official validation
// (transmitted files have it, a supplier registered twice): it is reported, not refused.
void EfdParser::DocumentoUnico(const EfdDocumento& d) {
  if (d.consolidado) return;  // summaries repeat their range per CST, CFOP and rate
  // Two digests of the fields under different keys, eight bytes at a step, each field's
  // length closing it: for two documents to be taken as one, both would have to collide.
  auto identidade = [](std::initializer_list<std::string_view> campos) {
    auto mix = [](std::uint64_t h, std::uint64_t w, std::uint64_t k) {
      h ^= w * k;
      h = (h << 31 | h >> 33) * 0x9E3779B97F4A7C15ULL;
      return h ^ (h >> 29);
    };
    std::uint64_t a = 0x243F6A8885A308D3ULL, b = 0x13198A2E03707344ULL;
    for (std::string_view campo : campos) {
      for (size_t i = 0; i < campo.size(); i += 8) {
        std::uint64_t w = 0;
        // w starts at zero and a last piece under eight bytes fills only part of it, so the digest
        // does not depend on bytes beyond the field.
        std::memcpy(&w, campo.data() + i, std::min<size_t>(8, campo.size() - i));
        a = mix(a, w, 0xFF51AFD7ED558CCDULL);
        b = mix(b, w ^ 0xA4093822299F31D0ULL, 0xC4CEB9FE1A85EC53ULL);
      }
      // The length keeps the field boundaries in the digest: series 1 with number 23 must not
      // equal series 12 with number 3. The + 1 gives even an empty field a non-zero word.
      a = mix(a, campo.size() + 1, 0xFF51AFD7ED558CCDULL);
      b = mix(b, campo.size() + 1, 0xC4CEB9FE1A85EC53ULL);
    }
    return Identidade{a, b};
  };
  auto ver = [&](const Identidade& id, const char* como, const std::string& detalhe) {
    // emplace leaves the first entry in place, so the message names the line where the document
    // first appeared. The digests stay when RetirarDocumentos takes documents out, so repeats are
    // found across batches too.
    const auto [it, novo] = documentosVistos_.emplace(id, d.linha);
    if (!novo) {
      throw ErroCampo{"o documento repete o da linha " + std::to_string(it->second) + " (" + como +
                      detalhe + ")"};
    }
  };
  const char oper = static_cast<char>('0' + d.indOper);
  if (!d.chave.empty()) {
    // One entry per key: its first line and participant.
    const Identidade participante = identidade({d.codPart});
    const auto [it, novo] =
        chavesVistas_.emplace(identidade({d.chave}), ChaveVista{d.linha, participante});
    // The same key with the same participant is refused outright. With another participant the
    // document goes on to the test by number below, where codPart keeps the two apart.
    if (!novo && it->second.participante == participante) {
      throw ErroCampo{"o documento repete o da linha " + std::to_string(it->second.linha) +
                      " (mesma chave de acesso " + d.chave + ")"};
    }
    if (!novo) {
      file_.avisos.push_back("a chave de acesso " + d.chave + " aparece nas linhas " +
                             std::to_string(it->second.linha) + " e " + std::to_string(d.linha) +
                             ", com participantes diferentes: confira se o documento foi "
                             "escriturado duas vezes");
    }
  }
  // Without a number the remaining fields could make unrelated documents look alike, so only the
  // key test applies.
  if (d.numDoc.empty()) return;
  ver(identidade(
          {"n", d.codMod, d.ser, d.numDoc, d.codPart, std::string_view(&oper, 1), d.indEmit}),
      "mesmo modelo, série, número, participante e movimento", "");
}

void EfdParser::Abertura(const Campos& f) {
  // The number of fields has not been checked yet, and a line as short as |0000| must end in the
  // version error below.
  const std::string_view codVer = f.size() > 1 ? f[1] : std::string_view();
  if (codVer == "LECD" || codVer == "LECF") {
    throw ErroCampo{"não é um arquivo da EFD ICMS/IPI: é de outra escrituração do SPED (" +
                    std::string(codVer) + ")"};
  }
  if (codVer.size() != 3 || !SoDigitos(codVer) || codVer == "000") {
    throw ErroCampo{"não é um arquivo da EFD ICMS/IPI: versão de leiaute inválida " +
                    Mostrar(codVer)};
  }
  EfdAbertura& a = file_.abertura;
  a.codVer = std::string(codVer);
  // 017 becomes 17, the form in which E310 compares it to choose its positions.
  a.versao = std::stoi(a.codVer);
  const Layout0000& l = Layout0000Da(a.versao);
  // The EFD Contribuições opening has flags where this one has the period, and
  // a shorter record: refuse it by those dates and the state.
  const bool periodo = f.size() > l.dtFin && f[l.dtIni].size() == 8 && SoDigitos(f[l.dtIni]) &&
                       f[l.dtFin].size() == 8 && SoDigitos(f[l.dtFin]);
  // The record needs at least 15 fields, from REG to indAtiv. The shape of the dates is tested
  // before Data reads them, so another book is refused as such and not for a bad date.
  if (!periodo || f.size() <= l.indAtiv || !UfValida(f[l.uf])) {
    throw ErroCampo{
        "não é um arquivo da EFD ICMS/IPI: o registro 0000 não tem o leiaute desta "
        "escrituração (é de outro livro do SPED?)"};
  }
  a.codFin = Texto(f, l.codFin, "COD_FIN");
  a.dtIni = Data(f, l.dtIni, "DT_INI", true);
  a.dtFin = Data(f, l.dtFin, "DT_FIN", true);
  if (a.dtFin < a.dtIni) throw ErroCampo{"período inválido: DT_FIN anterior a DT_INI"};
  a.nome = Obrigatorio(f, l.nome, "NOME");
  a.cnpj = Texto(f, l.cnpj, "CNPJ");
  a.cpf = Texto(f, l.cpf, "CPF");
  a.uf = Texto(f, l.uf, "UF");
  a.ie = Texto(f, l.ie, "IE");
  a.codMun = Texto(f, l.codMun, "COD_MUN");
  a.im = Texto(f, l.im, "IM");
  a.suframa = Texto(f, l.suframa, "SUFRAMA");
  a.indPerfil = Texto(f, l.indPerfil, "IND_PERFIL");
  a.indAtiv = Texto(f, l.indAtiv, "IND_ATIV");
}

const EfdParser::Nivel& EfdParser::Pai(const std::string& reg, const char* pai) const {
  // Abrir keeps a record of level n at position n - 1, so its parent is at n - 2: a C190, level 3,
  // looks at position 1 for its C100. The code is compared as well, since another record of the
  // same level may have taken the place.
  const size_t iPai = static_cast<size_t>(NivelDe(reg)) - 2;
  if (niveis_.size() <= iPai || niveis_[iPai].registro != pai) {
    throw ErroCampo{"registro filho sem o registro pai " + std::string(pai)};
  }
  return niveis_[iPai];
}

EfdDocumento& EfdParser::DocumentoPai(const std::string& reg, const char* pai) {
  // Works only for parents opened with a document; those opened with -1, such as C400 or E100,
  // have none. The reference may not survive the next document being added.
  return file_.documentos[static_cast<size_t>(Pai(reg, pai).documento)];
}

// The handlers of the records the reader takes, one per record; the table below maps each
// code to its handler, and every other record is skipped and counted.
struct EfdRegistros {
  using Tratador = void (*)(EfdParser& p, const std::string& reg, const Campos& f);

  static const std::unordered_map<std::string_view, Tratador>& Tabela() {
    // Built once, on the first call. The records of kAnaliticos get the shared handler, except
    // D300, which names itself as its parent and has a handler of its own.
    static const std::unordered_map<std::string_view, Tratador> kTabela = [] {
      std::unordered_map<std::string_view, Tratador> t = {
          {"0000", &R0000}, {"0005", &R0005}, {"0150", &R0150}, {"C100", &C100}, {"C101", &C101},
          {"C191", &C191},  {"C300", &C300},  {"C350", &C350},  {"C400", &C400}, {"C405", &C405},
          {"C500", &C500},  {"C600", &C600},  {"C700", &C700},  {"C800", &C800}, {"C860", &C860},
          {"D100", &D100},  {"D300", &D300},  {"D350", &D350},  {"D355", &D355}, {"D400", &D400},
          {"D500", &D500},  {"D600", &D600},  {"D695", &D695},  {"D700", &D700}, {"D750", &D750},
          {"E100", &E100},  {"E110", &E110},  {"E111", &E111},  {"E200", &E200}, {"E210", &E210},
          {"E300", &E300},  {"E310", &E310},  {"9999", &R9999}};
      for (const LeiauteAnalitico& l : kAnaliticos) {
        if (l.registro != l.documento) t.emplace(l.registro, &Analitico);
      }
      return t;
    }();
    return kTabela;
  }

  // Makes `reg` the open record of its level, closing those below it.
  static void Abrir(EfdParser& p, const std::string& reg, long documento) {
    // With C001, C100 and C190 open, a new C100 cuts the list to C001 and adds itself, so the old
    // C190 can no longer take children. If an upper level was not opened, resize fills its place
    // with an empty entry that no parent test matches.
    p.niveis_.resize(static_cast<size_t>(NivelDe(reg)) - 1);
    p.niveis_.push_back({reg, documento});
  }

  // A document joins the model only once all of its fields have been read.
  static EfdDocumento Novo(const EfdParser& p, const std::string& reg) {
    EfdDocumento d;
    d.registro = reg;
    d.linha = p.linha_;
    return d;
  }

  static void Guardar(EfdParser& p, EfdDocumento&& d) {
    // The test for repeats can throw, so it comes before the document is stored. The code is
    // copied because d is moved from before Abrir needs it, and the index passed on is that of the
    // document just added.
    p.DocumentoUnico(d);
    const std::string reg = d.registro;
    p.file_.documentos.push_back(std::move(d));
    Abrir(p, reg, static_cast<long>(p.file_.documentos.size()) - 1);
  }

  // Common fields: IND_OPER, IND_EMIT, COD_PART, COD_MOD, COD_SIT at 1..5.
  static void Cabecalho(const EfdParser& p, EfdDocumento& d, const Campos& f) {
    d.indOper = Operacao(f, 1);
    d.indEmit = Texto(f, 2, "IND_EMIT");
    d.codPart = Texto(f, 3, "COD_PART");
    d.codMod = Obrigatorio(f, 4, "COD_MOD");
    d.codSit = Obrigatorio(f, 5, "COD_SIT");
    // The 0150 records are in block 0, which Estrutura forces to come first, so the participant
    // must be known by now. A blank code is accepted and leaves the document without a
    // participant.
    if (!d.codPart.empty() && p.file_.indiceParticipante.count(d.codPart) == 0) {
      throw ErroCampo{"participante " + Mostrar(d.codPart) + " não consta do registro 0150"};
    }
  }

  // Dates and value; a cancelled document may leave them blank, or out.
  static void DatasValor(EfdDocumento& d, const Campos& f, size_t iDt, size_t iEs,
                         const char* nomeEs, size_t iVl) {
    const bool cancelado = d.Cancelado();
    // Only a line that ends before the value is excused. For a C100, with the value at 11, a
    // cancelled line of 11 fields or fewer keeps the defaults, while a longer one has its dates
    // and value parsed as usual, with a blank issue date allowed.
    if (cancelado && f.size() <= iVl) return;
    d.dtDoc = Data(f, iDt, "DT_DOC", !cancelado);
    d.dtES = Data(f, iEs, nomeEs, false);
    d.vlDoc = Valor(f, iVl, "VL_DOC");
  }

  static void R0000(EfdParser&, const std::string&, const Campos&) {
    // Linha takes the opening before the table is used, so reaching this handler means a second
    // 0000.
    throw ErroCampo{"registro 0000 repetido"};
  }

  static void R0005(EfdParser& p, const std::string&, const Campos& f) {
    p.file_.abertura.fantasia = Texto(f, 1, "FANTASIA");
  }

  static void R0150(EfdParser& p, const std::string&, const Campos& f) {
    EfdParticipante e;
    e.linha = p.linha_;
    e.codPart = Obrigatorio(f, 1, "COD_PART");
    e.nome = Obrigatorio(f, 2, "NOME");
    e.codPais = Texto(f, 3, "COD_PAIS");
    e.cnpj = Texto(f, 4, "CNPJ");
    e.cpf = Texto(f, 5, "CPF");
    e.ie = Texto(f, 6, "IE");
    e.codMun = Texto(f, 7, "COD_MUN");
    if (!e.codPais.empty() && !SoDigitos(e.codPais)) {
      throw ErroCampo{"código inválido no campo COD_PAIS: " + Mostrar(e.codPais)};
    }
    // A blank country counts as domestic, and 1058 is accepted with or without a leading zero.
    e.estrangeiro = !e.codPais.empty() && e.codPais != "1058" && e.codPais != "01058";
    if (!e.codMun.empty() && (e.codMun.size() != 7 || !SoDigitos(e.codMun))) {
      throw ErroCampo{"código inválido no campo COD_MUN: " + Mostrar(e.codMun)};
    }
    // A domestic participant without a municipality gets an empty state.
    e.uf = e.estrangeiro ? "EX" : UfDoMunicipio(e.codMun);
    if (p.file_.indiceParticipante.count(e.codPart) != 0) {
      throw ErroCampo{"participante " + Mostrar(e.codPart) + " repetido"};
    }
    // The size before the insertion is the position the new participant gets, so this line has to
    // come before the push_back. LeitorParalelo also relies on the list growing only at its end.
    p.file_.indiceParticipante[e.codPart] = p.file_.participantes.size();
    p.file_.participantes.push_back(std::move(e));
  }

  static void C100(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    Cabecalho(p, d, f);
    d.ser = Texto(f, 6, "SER");
    d.numDoc = Texto(f, 7, "NUM_DOC");
    d.chave = Texto(f, 8, "CHV_NFE");
    // Reads d.codSit through Cancelado, so Cabecalho has to run first.
    DatasValor(d, f, 9, 10, "DT_E_S", 11);
    Guardar(p, std::move(d));
  }

  static void C400(EfdParser& p, const std::string& reg, const Campos& f) {
    // A C400 is no document: it keeps the model and ECF_FAB for the C405 records under it and
    // opens its level with -1. ECF_MOD is read just to insist that the field is there.
    p.c400Mod_ = Obrigatorio(f, 1, "COD_MOD");
    Texto(f, 2, "ECF_MOD");
    p.c400Fab_ = Obrigatorio(f, 3, "ECF_FAB");
    Abrir(p, reg, -1);
  }

  static void C405(EfdParser& p, const std::string& reg, const Campos& f) {
    // Makes sure that the model and series copied below come from the C400 this record is under
    // and not from an earlier one.
    p.Pai(reg, "C400");
    EfdDocumento d = Novo(p, reg);
    d.indOper = 1;
    d.indEmit = "0";
    d.codMod = p.c400Mod_;
    d.codSit = "00";
    // With ECF_FAB as the series, equal CRZ numbers under two different C400 records are not taken
    // for a repeated document.
    d.ser = p.c400Fab_;
    d.dtDoc = Data(f, 1, "DT_DOC", true);
    Texto(f, 2, "CRO");
    d.numDoc = Obrigatorio(f, 3, "CRZ");
    d.vlDoc = Valor(f, 6, "VL_BRT");
    Guardar(p, std::move(d));
  }

  static void C500(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    Cabecalho(p, d, f);
    d.ser = Texto(f, 6, "SER");
    d.numDoc = Texto(f, 9, "NUM_DOC");
    DatasValor(d, f, 10, 11, "DT_E_S", 12);
    d.chave = Opcional(f, 27);  // CHV_DOCe, in newer layouts
    Guardar(p, std::move(d));
  }

  static void D100(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    Cabecalho(p, d, f);
    d.ser = Texto(f, 6, "SER");
    d.numDoc = Texto(f, 8, "NUM_DOC");
    d.chave = Texto(f, 9, "CHV_CTE");
    DatasValor(d, f, 10, 11, "DT_A_P", 14);
    Guardar(p, std::move(d));
  }

  static void D500(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    Cabecalho(p, d, f);
    d.ser = Texto(f, 6, "SER");
    d.numDoc = Texto(f, 8, "NUM_DOC");
    DatasValor(d, f, 9, 10, "DT_A_P", 11);
    Guardar(p, std::move(d));
  }

  // Every analytical record of kAnaliticos: one row of the document its layout names.
  static void Analitico(EfdParser& p, const std::string& reg, const Campos& f) {
    const LeiauteAnalitico& l = *LeiauteDe(reg);
    // Pai fails when another record has closed the document, so a row does not join the wrong one.
    // The index is passed on to the row's own level, where C191 picks it up.
    const long doc = p.Pai(reg, l.documento).documento;
    p.file_.documentos[static_cast<size_t>(doc)].analiticos.push_back(
        AnaliticoBase(f, p.linha_, l));
    Abrir(p, reg, doc);  // C191 belongs to the row just read
  }

  // A summary record of the establishment's own exits: no participant, regular.
  static EfdDocumento Consolidado(const EfdParser& p, const std::string& reg, const Campos& f,
                                  size_t iMod, size_t iSer, size_t iNum, size_t iDt) {
    EfdDocumento d = Novo(p, reg);
    // Exempts the record from DocumentoUnico. A position of 0 for the series or the number means
    // that the layout has no such field, and the member stays empty.
    d.consolidado = true;
    d.indOper = 1;
    d.indEmit = "0";
    d.codSit = "00";
    d.codMod = Obrigatorio(f, iMod, "COD_MOD");
    if (iSer) d.ser = Texto(f, iSer, "SER");
    if (iNum) d.numDoc = Texto(f, iNum, "NUM_DOC_INI");
    d.dtDoc = Data(f, iDt, "DT_DOC", true);
    return d;
  }

  static void C101(EfdParser& p, const std::string& reg, const Campos& f) {
    // The values go straight into the open C100, so a document without a C101 keeps the defaults.
    EfdDocumento& d = p.DocumentoPai(reg, "C100");
    d.vlFcpUfDest = Valor(f, 1, "VL_FCP_UF_DEST");
    d.vlIcmsUfDest = Valor(f, 2, "VL_ICMS_UF_DEST");
    d.vlIcmsUfRem = Valor(f, 3, "VL_ICMS_UF_REM");
  }

  static void C191(EfdParser& p, const std::string& reg, const Campos& f) {
    // back() has a row to return: the C190 level is opened only after its row has been added, and
    // RetirarDocumentos keeps the open document together with its rows.
    EfdAnalitico& a = p.DocumentoPai(reg, "C190").analiticos.back();
    a.vlFcpOp = Valor(f, 1, "VL_FCP_OP");
    a.vlFcpSt = Valor(f, 2, "VL_FCP_ST");
    a.vlFcpRet = Valor(f, 3, "VL_FCP_RET");
  }

  static void C300(EfdParser& p, const std::string& reg, const Campos& f) {
    // The four numbers are the positions of model, series, number and date, in the order the other
    // callers of Consolidado use too.
    EfdDocumento d = Consolidado(p, reg, f, 1, 2, 4, 6);
    d.vlDoc = Valor(f, 7, "VL_DOC");
    Guardar(p, std::move(d));
  }

  static void C350(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    d.indOper = 1;
    d.indEmit = "0";
    // The model is fixed here rather than read from the line. Unlike the summaries, a C350 is not
    // marked consolidado, so its mandatory number takes part in the test for repeats.
    d.codMod = "02";
    d.codSit = "00";
    d.ser = Texto(f, 1, "SER");
    d.numDoc = Obrigatorio(f, 3, "NUM_DOC");
    d.dtDoc = Data(f, 4, "DT_DOC", true);
    d.vlDoc = Valor(f, 7, "VL_DOC");
    Guardar(p, std::move(d));
  }

  static void C600(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Consolidado(p, reg, f, 1, 3, 0, 8);
    d.vlDoc = Valor(f, 9, "VL_DOC");
    Guardar(p, std::move(d));
  }

  static void C700(EfdParser& p, const std::string& reg, const Campos& f) {
    Guardar(p, Consolidado(p, reg, f, 1, 2, 3, 5));  // its value: the rows' sum
  }

  static void C800(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    d.indOper = 1;
    d.indEmit = "0";
    d.codMod = Obrigatorio(f, 1, "COD_MOD");
    d.codSit = Obrigatorio(f, 2, "COD_SIT");
    d.numDoc = Obrigatorio(f, 3, "NUM_CFE");
    const bool cancelado = d.Cancelado();
    // A cancelled C800 may leave the date blank, but unlike with DatasValor the fields up to
    // CHV_CFE at 10 must still be on the line, because Valor and Texto fail on an absent one.
    d.dtDoc = Data(f, 4, "DT_DOC", !cancelado);
    d.vlDoc = Valor(f, 5, "VL_CFE");
    d.ser = Texto(f, 9, "NR_SAT");
    d.chave = Texto(f, 10, "CHV_CFE");
    Guardar(p, std::move(d));
  }

  static void C860(EfdParser& p, const std::string& reg, const Campos& f) {
    // No value is read, so vlDoc keeps its default and the amounts come from the C890 rows. The
    // date at 3 comes before the number at 4.
    Guardar(p, Consolidado(p, reg, f, 1, 2, 4, 3));
  }

  static void D300(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Consolidado(p, reg, f, 1, 2, 4, 9);
    // One line is both document and analytical row, so it is read twice, once by each set of
    // positions. The document's value is the row's VL_OPR, from position 10.
    d.analiticos.push_back(AnaliticoBase(f, p.linha_, *LeiauteDe(reg)));
    d.vlDoc = d.analiticos.back().vlOpr;
    Guardar(p, std::move(d));
  }

  static void D350(EfdParser& p, const std::string& reg, const Campos& f) {
    // Works with D355 as C400 does with C405: the two fields wait in the parser until the child
    // records use them.
    p.d350Mod_ = Obrigatorio(f, 1, "COD_MOD");
    p.d350Fab_ = Obrigatorio(f, 3, "ECF_FAB");
    Abrir(p, reg, -1);
  }

  static void D355(EfdParser& p, const std::string& reg, const Campos& f) {
    p.Pai(reg, "D350");
    EfdDocumento d = Novo(p, reg);
    d.indOper = 1;
    d.indEmit = "0";
    d.codMod = p.d350Mod_;
    d.codSit = "00";
    d.ser = p.d350Fab_;
    d.dtDoc = Data(f, 1, "DT_DOC", true);
    d.numDoc = Obrigatorio(f, 3, "CRZ");
    d.vlDoc = Valor(f, 6, "VL_BRT");
    Guardar(p, std::move(d));
  }

  static void D400(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    d.indOper = 1;
    d.indEmit = "0";
    // The participant is at 1 here, not at 3 as in Cabecalho, so that helper cannot be used and
    // its check against the 0150 records is repeated.
    d.codPart = Texto(f, 1, "COD_PART");
    if (!d.codPart.empty() && p.file_.indiceParticipante.count(d.codPart) == 0) {
      throw ErroCampo{"participante " + Mostrar(d.codPart) + " não consta do registro 0150"};
    }
    d.codMod = Obrigatorio(f, 2, "COD_MOD");
    d.codSit = Obrigatorio(f, 3, "COD_SIT");
    d.ser = Texto(f, 4, "SER");
    d.numDoc = Texto(f, 6, "NUM_DOC");
    // The same position serves both dates, so dtES equals dtDoc.
    DatasValor(d, f, 7, 7, "DT_DOC", 8);
    Guardar(p, std::move(d));
  }

  static void D600(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Consolidado(p, reg, f, 1, 3, 0, 7);
    d.vlDoc = Valor(f, 8, "VL_DOC");
    Guardar(p, std::move(d));
  }

  static void D695(EfdParser& p, const std::string& reg, const Campos& f) {
    Guardar(p, Consolidado(p, reg, f, 1, 2, 3, 5));  // its value: the rows' sum
  }

  static void D700(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Novo(p, reg);
    Cabecalho(p, d, f);
    d.ser = Texto(f, 6, "SER");
    d.numDoc = Texto(f, 7, "NUM_DOC");
    DatasValor(d, f, 8, 9, "DT_E_S", 10);
    d.chave = Opcional(f, 21);  // CHV_DOCe
    Guardar(p, std::move(d));
  }

  static void D750(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdDocumento d = Consolidado(p, reg, f, 1, 2, 0, 3);
    d.vlDoc = Valor(f, 6, "VL_DOC");
    Guardar(p, std::move(d));
  }

  // Block E. The amounts of a record by position, per layout version where they moved.
  template <typename T>
  struct CampoValor {
    // A row ties a field position to the member it fills through a pointer to member, so a layout
    // is plain data and Valores is the one loop that reads it. The name goes into the error
    // messages.
    size_t posicao;
    const char* nome;
    double T::*membro;
  };
  template <typename T, size_t N>
  static void Valores(const Campos& f, T& t, const CampoValor<T> (&campos)[N]) {
    // N comes from the array itself, so a row added to a table is read without changing a count.
    for (const CampoValor<T>& c : campos) t.*c.membro = Valor(f, c.posicao, c.nome);
  }

  static void Periodo(const EfdParser& p, const Campos& f, size_t i, TDateTime& ini,
                      TDateTime& fim) {
    ini = Data(f, i, "DT_INI", true);
    fim = Data(f, i + 1, "DT_FIN", true);
    if (fim < ini) throw ErroCampo{"período inválido: DT_FIN anterior a DT_INI"};
    // A file may hold several periods as long as they lie inside its own: in a January file 01 to
    // 15 and 16 to 31 both pass, while one ending on 1 February fails.
    if (ini < p.file_.abertura.dtIni || fim > p.file_.abertura.dtFin) {
      throw ErroCampo{"período de apuração fora do período do arquivo (registro 0000)"};
    }
  }

  static void E100(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdApuracaoIcms a;
    a.linha = p.linha_;
    Periodo(p, f, 1, a.dtIni, a.dtFin);
    // The assessment is stored without amounts and E110 fills it through back(); the level opened
    // below is what ties the two together.
    p.file_.apuracoes.push_back(std::move(a));
    Abrir(p, reg, -1);
  }

  static void E110(EfdParser& p, const std::string& reg, const Campos& f) {
    p.Pai(reg, "E100");
    EfdApuracaoIcms& a = p.file_.apuracoes.back();
    // A second E110 would overwrite the amounts of the first, so the flag set at the end refuses
    // it.
    if (a.temE110) throw ErroCampo{"registro E110 repetido no mesmo período"};
    using A = EfdApuracaoIcms;
    static const CampoValor<A> kCampos[] = {
        {1, "VL_TOT_DEBITOS", &A::vlTotDebitos},
        {2, "VL_AJ_DEBITOS", &A::vlAjDebitos},
        {3, "VL_TOT_AJ_DEBITOS", &A::vlTotAjDebitos},
        {4, "VL_ESTORNOS_CRED", &A::vlEstornosCred},
        {5, "VL_TOT_CREDITOS", &A::vlTotCreditos},
        {6, "VL_AJ_CREDITOS", &A::vlAjCreditos},
        {7, "VL_TOT_AJ_CREDITOS", &A::vlTotAjCreditos},
        {8, "VL_ESTORNOS_DEB", &A::vlEstornosDeb},
        {9, "VL_SLD_CREDOR_ANT", &A::vlSldCredorAnt},
        {10, "VL_SLD_APURADO", &A::vlSldApurado},
        {11, "VL_TOT_DED", &A::vlTotDed},
        {12, "VL_ICMS_RECOLHER", &A::vlIcmsRecolher},
        {13, "VL_SLD_CREDOR_TRANSPORTAR", &A::vlSldCredorTransportar},
        {14, "DEB_ESP", &A::debEsp}};
    Valores(f, a, kCampos);
    a.temE110 = true;
    Abrir(p, reg, -1);
  }

  static void E111(EfdParser& p, const std::string& reg, const Campos& f) {
    // E111 opens no level, so the E110 stays open and takes any number of adjustments. They go to
    // the last assessment, which is the one that E110 filled.
    p.Pai(reg, "E110");
    EfdAjusteApuracao aj;
    aj.linha = p.linha_;
    aj.codigo = Obrigatorio(f, 1, "COD_AJ_APUR");
    aj.descricao = Texto(f, 2, "DESCR_COMPL_AJ");
    aj.valor = Valor(f, 3, "VL_AJ_APUR");
    p.file_.apuracoes.back().ajustes.push_back(std::move(aj));
  }

  static std::string Uf(const Campos& f) {
    std::string uf = Obrigatorio(f, 1, "UF");
    if (!UfValida(uf)) throw ErroCampo{"estado inválido no campo UF: " + Mostrar(uf)};
    return uf;
  }

  static void E200(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdApuracaoSt a;
    a.linha = p.linha_;
    a.uf = Uf(f);
    // The state takes position 1, so the period starts at 2 and not at 1 as in E100.
    Periodo(p, f, 2, a.dtIni, a.dtFin);
    p.file_.apuracoesSt.push_back(std::move(a));
    Abrir(p, reg, -1);
  }

  static void E210(EfdParser& p, const std::string& reg, const Campos& f) {
    p.Pai(reg, "E200");
    EfdApuracaoSt& a = p.file_.apuracoesSt.back();
    if (a.temE210) throw ErroCampo{"registro E210 repetido para o mesmo estado e período"};
    using A = EfdApuracaoSt;
    // Starts at 2 because position 1 holds the movement indicator, a text that is read apart
    // below.
    static const CampoValor<A> kCampos[] = {
        {2, "VL_SLD_CRED_ANT_ST", &A::vlSldCredAnt},
        {3, "VL_DEVOL_ST", &A::vlDevol},
        {4, "VL_RESSARC_ST", &A::vlRessarc},
        {5, "VL_OUT_CRED_ST", &A::vlOutCred},
        {6, "VL_AJ_CREDITOS_ST", &A::vlAjCreditos},
        {7, "VL_RETENCAO_ST", &A::vlRetencao},
        {8, "VL_OUT_DEB_ST", &A::vlOutDeb},
        {9, "VL_AJ_DEBITOS_ST", &A::vlAjDebitos},
        {10, "VL_SLD_DEV_ANT_ST", &A::vlSldDevAnt},
        {11, "VL_DEDUCOES_ST", &A::vlDeducoes},
        {12, "VL_ICMS_RECOL_ST", &A::vlIcmsRecol},
        {13, "VL_SLD_CRED_ST_TRANSPORTAR", &A::vlSldCredTransportar},
        {14, "DEB_ESP_ST", &A::debEsp}};
    a.indMov = Texto(f, 1, "IND_MOV_ST");
    Valores(f, a, kCampos);
    a.temE210 = true;
    Abrir(p, reg, -1);
  }

  static void E300(EfdParser& p, const std::string& reg, const Campos& f) {
    EfdApuracaoDifal a;
    a.linha = p.linha_;
    a.uf = Uf(f);
    Periodo(p, f, 2, a.dtIni, a.dtFin);
    p.file_.apuracoesDifal.push_back(std::move(a));
    Abrir(p, reg, -1);
  }

  // E310 came with layout 010 (2016) holding the share and the FCP side by side; layout
  // 011 (2017) on gives the FCP an assessment of its own after the share's.
  static void E310(EfdParser& p, const std::string& reg, const Campos& f) {
    p.Pai(reg, "E300");
    EfdApuracaoDifal& a = p.file_.apuracoesDifal.back();
    if (a.temE310) throw ErroCampo{"registro E310 repetido para o mesmo estado e período"};
    using A = EfdApuracaoDifal;
    static const CampoValor<A> k2016[] = {{2, "VL_SLD_CRED_ANT_DIFAL", &A::vlSldCredAntDifal},
                                          {3, "VL_TOT_DEBITOS_DIFAL", &A::vlTotDebitosDifal},
                                          {4, "VL_OUT_DEB_DIFAL", &A::vlOutDebDifal},
                                          {5, "VL_TOT_DEB_FCP", &A::vlTotDebFcp},
                                          {6, "VL_TOT_CREDITOS_DIFAL", &A::vlTotCreditosDifal},
                                          {7, "VL_TOT_CRED_FCP", &A::vlTotCredFcp},
                                          {8, "VL_OUT_CRED_DIFAL", &A::vlOutCredDifal},
                                          {9, "VL_SLD_DEV_ANT_DIFAL", &A::vlSldDevAntDifal},
                                          {10, "VL_DEDUCOES_DIFAL", &A::vlDeducoesDifal},
                                          {11, "VL_RECOL", &A::vlRecolDifal},
                                          {12, "VL_SLD_CRED_TRANSPORTAR", &A::vlSldCredTranspDifal},
                                          {13, "DEB_ESP_DIFAL", &A::debEspDifal}};
    static const CampoValor<A> k2017[] = {
        {2, "VL_SLD_CRED_ANT_DIFAL", &A::vlSldCredAntDifal},
        {3, "VL_TOT_DEBITOS_DIFAL", &A::vlTotDebitosDifal},
        {4, "VL_OUT_DEB_DIFAL", &A::vlOutDebDifal},
        {5, "VL_TOT_CREDITOS_DIFAL", &A::vlTotCreditosDifal},
        {6, "VL_OUT_CRED_DIFAL", &A::vlOutCredDifal},
        {7, "VL_SLD_DEV_ANT_DIFAL", &A::vlSldDevAntDifal},
        {8, "VL_DEDUCOES_DIFAL", &A::vlDeducoesDifal},
        {9, "VL_RECOL_DIFAL", &A::vlRecolDifal},
        {10, "VL_SLD_CRED_TRANSPORTAR_DIFAL", &A::vlSldCredTranspDifal},
        {11, "DEB_ESP_DIFAL", &A::debEspDifal},
        {12, "VL_SLD_CRED_ANT_FCP", &A::vlSldCredAntFcp},
        {13, "VL_TOT_DEB_FCP", &A::vlTotDebFcp},
        {14, "VL_OUT_DEB_FCP", &A::vlOutDebFcp},
        {15, "VL_TOT_CRED_FCP", &A::vlTotCredFcp},
        {16, "VL_OUT_CRED_FCP", &A::vlOutCredFcp},
        {17, "VL_SLD_DEV_ANT_FCP", &A::vlSldDevAntFcp},
        {18, "VL_DEDUCOES_FCP", &A::vlDeducoesFcp},
        {19, "VL_RECOL_FCP", &A::vlRecolFcp},
        {20, "VL_SLD_CRED_TRANSPORTAR_FCP", &A::vlSldCredTranspFcp},
        {21, "DEB_ESP_FCP", &A::debEspFcp}};
    a.indMov = Texto(f, 1, "IND_MOV_FCP_DIFAL");
    // The choice matters from position 5 on: up to version 10 it holds VL_TOT_DEB_FCP, later
    // VL_TOT_CREDITOS_DIFAL. With k2016 the FCP members that have no row there keep their
    // defaults.
    if (p.file_.abertura.versao <= 10) {
      Valores(f, a, k2016);
    } else {
      Valores(f, a, k2017);
    }
    a.temE310 = true;
    Abrir(p, reg, -1);
  }

  static void R9999(EfdParser& p, const std::string&, const Campos& f) {
    // qtdLin is the declared total, checked in Encerramento; linhas is the physical position,
    // which blank lines make larger. Setting terminado_ also stops LerEfdEmLotes from reading
    // further.
    p.file_.qtdLin = Quantidade(f, 1, "QTD_LIN");
    p.file_.linhas = p.linha_;
    p.terminado_ = true;
  }
};

void EfdParser::Registro(const std::string& reg, const Campos& f) {
  // Open records of the current block, by level; a new block starts afresh.
  if (reg[0] != bloco_) {
    niveis_.clear();
    bloco_ = reg[0];
  }
  const auto& tabela = EfdRegistros::Tabela();
  const auto it = tabela.find(reg);
  if (it != tabela.end()) {
    it->second(*this, reg, f);
    return;
  }
  ++file_.ignorados[reg];
  // A skipped record still closes what was open at its level. After a skipped C495, which is at
  // level 2, a C490 no longer finds the C405 before it and fails.
  if (NivelDe(reg) > 0) EfdRegistros::Abrir(*this, reg, -1);
}

EfdFile EfdParser::Concluir() {
  if (!aberto_) {
    ++linha_;
    Falha("0000", "não é um arquivo da EFD ICMS/IPI: arquivo vazio");
  }
  if (!terminado_) {
    Falha("9999", "arquivo incompleto: termina na linha " + std::to_string(linha_) +
                      " sem o registro de encerramento 9999");
  }
  // The model is moved out, so the parser is of no further use after this call.
  return std::move(file_);
}

std::vector<EfdDocumento> EfdParser::RetirarDocumentos() {
  std::vector<EfdDocumento> prontos;
  // A single document may still receive rows, so there is nothing to hand over.
  if (file_.documentos.size() < 2) return prontos;
  // Only the last document can still be an open record (a new document closes the previous).
  const long ultimo = static_cast<long>(file_.documentos.size()) - 1;
  // The open document is set aside, the rest is swapped out whole, and the open one goes back as
  // the only element. Participants, assessments and the digests of past documents stay in the
  // parser.
  EfdDocumento aberto = std::move(file_.documentos.back());
  file_.documentos.pop_back();
  prontos.swap(file_.documentos);
  file_.documentos.push_back(std::move(aberto));
  for (Nivel& n : niveis_) {
    // With five documents the fifth had index 4 and now has 0. An index to a document that left
    // becomes -1, as for levels that had none.
    if (n.documento >= 0) n.documento = n.documento == ultimo ? 0 : -1;
  }
  return prontos;
}

namespace {

// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates, up to U+10FFFF).
bool Utf8Valido(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n = 0;
    unsigned char min = 0x80, max = 0xBF;  // bounds of the second byte
    // C0 and C1 are left out because they could only spell ASCII characters in two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      // E0 followed by less than A0 would spell a character that fits in two bytes, and ED
      // followed by more than 9F a surrogate. The limits for F0 and F4 likewise exclude what fits
      // in three bytes and what lies above U+10FFFF.
      if (c == 0xE0) min = 0xA0;
      if (c == 0xED) max = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) min = 0x90;
      if (c == 0xF4) max = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the line is malformed; the test also keeps the loop below
    // inside the text.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < min || b > max) : (b & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// The file's text to UTF-8. The layout asks for ISO-8859-1, but files written in UTF-8 are
// met too: a byte-order mark, or the first line with bytes above 127 being well-formed
// UTF-8, makes the file UTF-8 (a Latin-1 text with accents is practically never such).
// ISO-8859-1 is a two-byte spelling of the upper half; lines of plain ASCII (nearly all)
// pass as they are.
class Conversor {
 public:
  explicit Conversor(const std::string& path) : path_(path) {}

  std::string_view Converter(std::string& in, int linha) {
    // The mark has to go, or the first line would not start with a bar and would be refused for
    // not being the 0000.
    if (linha == 1 && in.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      in.erase(0, 3);
      bom_ = true;
      utf8_ = true;
      decidido_ = true;
    }
    const auto alto = std::find_if(in.begin(), in.end(),
                                   [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // A plain ASCII line returns before the decision, so the first line with an accent makes it,
    // however far into the file that is.
    if (alto == in.end()) return in;
    const std::string_view texto(in);
    if (!decidido_) {
      // The text ção in Latin-1 is E7 E3 6F: E7 announces three bytes, but E3 is no continuation
      // byte, so the file is taken as ISO-8859-1.
      utf8_ = Utf8Valido(texto);
      decidido_ = true;
    }
    if (utf8_) {
      // Once decided for UTF-8 the file is held to it: a later line that is not valid stops the
      // reading rather than being converted as Latin-1.
      if (!Utf8Valido(texto)) {
        throw Exception("Arquivo EFD '" + path_ + "', linha " + std::to_string(linha) +
                        ": texto que não é UTF-8 num arquivo em UTF-8 (o arquivo mistura "
                        "codificações?)");
      }
      return in;
    }
    // The ASCII start is copied whole and the rest goes byte by byte. out_ is reused from line to
    // line, so the returned view holds only until the next call.
    out_.assign(in.begin(), alto);
    for (auto it = alto; it != in.end(); ++it) {
      const auto c = static_cast<unsigned char>(*it);
      if (c < 0x80) {
        out_.push_back(static_cast<char>(c));
      } else {
        // For ã, which is E3, the top two bits give C3 and the low six give A3.
        out_.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out_.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out_;
  }

  void Informar(EfdFile& f) const {
    // A file of plain ASCII without a mark is reported as ISO-8859-1, since the decision was not
    // made and utf8_ is still false.
    f.codificacao = utf8_ ? "UTF-8" : "ISO-8859-1";
    f.marcaBom = bom_;
  }

 private:
  std::string path_;
  std::string out_;
  bool decidido_ = false, utf8_ = false, bom_ = false;
};

}  // namespace

EfdFile LerEfdEmLotes(const std::string& path, size_t lote, const EntregaEfd& entregar) {
  // Binary mode keeps the bytes untranslated, so Linha sees the line ends as they are and lidos
  // can be compared with the size.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Não foi possível abrir o arquivo EFD '" + path + "'");
  in.seekg(0, std::ios::end);
  const long total = static_cast<long>(in.tellg());
  in.seekg(0, std::ios::beg);

  Conversor conv(path);
  EfdParser parser(path);
  std::string linha;
  long lidos = 0;
  while (!parser.Terminado() && std::getline(in, linha)) {
    // The 1 is the LF that getline removed. A last line without one makes the sum exceed the file
    // by a byte, which is why min is applied when it is passed on.
    lidos += static_cast<long>(linha.size()) + 1;
    ParseEfdLine(conv.Converter(linha, parser.LinhaAtual() + 1), parser);
    // Looks at the state once in 4096 lines. With lote 0 it just reports progress and the
    // documents stay in the model; otherwise it waits for more than lote of them so that, with the
    // open one kept back, at least lote are handed over.
    if (entregar && parser.LinhaAtual() % 4096 == 0 &&
        (lote == 0 || parser.Parcial().documentos.size() > lote)) {
      std::vector<EfdDocumento> prontos;
      if (lote) prontos = parser.RetirarDocumentos();
      entregar(parser.Parcial(), std::move(prontos), std::min(lidos, total), total);
    }
  }
  // Tested before Concluir, or a failed read would be reported as a file without its 9999.
  if (in.bad()) throw Exception("Erro de leitura no arquivo EFD '" + path + "'");
  EfdFile out = parser.Concluir();
  // Done at the end because the encoding may be decided late in the file.
  conv.Informar(out);
  // In batch mode the last documents are not handed over but returned in out, and the caller has
  // to process them itself, as LeitorParalelo does.
  if (entregar && lote == 0) entregar(out, {}, total, total);  // the end, for progress
  return out;
}

EfdFile LerEfd(const std::string& path, ProgressFn progress) {
  EntregaEfd entregar;
  if (progress) {
    // Capturing progress by reference works because entregar is used only during the call below.
    // Without a progress function it stays empty, and LerEfdEmLotes tests for that before calling
    // it.
    entregar = [&progress](const EfdFile&, std::vector<EfdDocumento>&&, long lidos, long total) {
      progress(lidos, total);
    };
  }
  return LerEfdEmLotes(path, 0, entregar);
}

}  // namespace zfis
