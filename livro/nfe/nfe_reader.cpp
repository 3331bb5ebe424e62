// Reader of NF-e/NFC-e 4.00 XML into the model of nfe_reader.h.

#include "livro/nfe/nfe_reader.h"

#include <climits>
#include <cstring>
#include <pugixml.hpp>

namespace zfis {

namespace {

// The place of an element in the document, kept as a chain on the stack and written out
// only for a message.
struct Local {
  // Points to a parent that lives in a caller's frame or in the same full expression, so a Local
  // must not be kept after the call that received it.
  const Local* pai;
  const char* nome;
  long indice = 0;  // det[n]

  // Recurses to the root first, so the names come out in document order, as in
  // nfeProc/NFe/infNFe/det[3]/prod. An index of 0 prints no brackets.
  std::string Caminho() const {
    std::string s = pai ? pai->Caminho() + "/" : std::string();
    s += nome;
    if (indice) s += "[" + std::to_string(indice) + "]";
    return s;
  }
};

// Element names compared without a namespace prefix ("nfe:det" is "det").
bool MesmoNome(const pugi::xml_node& n, const char* nome) {
  const char* s = n.name();
  if (std::strcmp(s, nome) == 0) return true;
  const char* c = std::strchr(s, ':');
  return c && std::strcmp(c + 1, nome) == 0;
}

// Looks at direct children only and gives the first match, or a null node. pugixml accepts lookups
// on a null node, so calls can be nested and only the last result tested.
pugi::xml_node Filho(const pugi::xml_node& pai, const char* nome) {
  for (pugi::xml_node c = pai.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && MesmoNome(c, nome)) return c;
  }
  return {};
}

// Serves the ICMS group, whose single child has a name that varies with the tax situation and so
// cannot be looked up by name.
pugi::xml_node PrimeiroElemento(const pugi::xml_node& pai) {
  for (pugi::xml_node c = pai.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) return c;
  }
  return {};
}

// Returns a narrower view of the same characters, so the result is good only as long as the text
// behind it.
std::string_view Aparar(std::string_view s) {
  while (!s.empty() &&
         (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// A value quoted in a message: at most about 80 characters of it.
std::string Citar(std::string_view v) {
  if (v.size() > 80) return "'" + std::string(v.substr(0, 77)) + "...'";
  return "'" + std::string(v) + "'";
}

// Empty text counts as not numeric. That lets callers index or convert after this test without
// checking for emptiness again.
bool SoDigitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Judges only the first ten characters, as in 2024-03-15; a time and offset after them are not
// looked at. The digit tests come before std::stoi, which would throw its own exception on other
// text, and TryEncodeDate then refuses days such as 2024-02-30.
bool DataValida(std::string_view s) {
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!SoDigitos(s.substr(0, 4)) || !SoDigitos(s.substr(5, 2)) || !SoDigitos(s.substr(8, 2))) {
    return false;
  }
  auto n = [&](size_t p, size_t k) { return std::stoi(std::string(s.substr(p, k))); };
  TDateTime d = 0;
  return TryEncodeDate(n(0, 4), n(5, 2), n(8, 2), d);
}

// Declared ahead because Leitor::Valor needs it. The definition stands in the second unnamed
// namespace below, which within one source file is the same namespace.
const char* Decimal(std::string_view t, int casas, std::int64_t& out);

// Walks the parsed tree from the root down, filling the model as it goes and throwing at the first
// refusal. Methods take a node together with its Local; the two must be kept in step, or messages
// would name the wrong element.
class Leitor {
 public:
  explicit Leitor(const std::string& nome) : nome_(nome) {}

  // `local` is a buffer the parse may change in place, else null and `xml` is copied.
  NfeXml Ler(std::string_view xml, char* local) {
    pugi::xml_document doc;
    // No DTD is ever read: pugixml expands only the five predefined entities and character
    // references, and a DOCTYPE is kept as a node so that it can be refused below.
    const unsigned opcoes =
        (pugi::parse_default | pugi::parse_doctype) & ~pugi::parse_wconv_attribute;
    // With a buffer given, the node texts point into it and the parse overwrites it, so it must
    // outlive doc. It has to hold the same bytes as `xml`, whose size is used for both.
    pugi::xml_parse_result r =
        local ? doc.load_buffer_inplace(local, xml.size(), opcoes, pugi::encoding_auto)
              : doc.load_buffer(xml.data(), xml.size(), opcoes, pugi::encoding_auto);
    if (!r) {
      throw Exception("Arquivo '" + nome_ + "': XML malformado (" + r.description() + ", posição " +
                      std::to_string(r.offset) + ").");
    }
    // Runs before any element is read. Only the top level is searched, since XML allows a DOCTYPE
    // nowhere else.
    for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
      if (c.type() == pugi::node_doctype) {
        throw Exception("Arquivo '" + nome_ +
                        "': declaração DOCTYPE não é aceita em NF-e (DTDs e entidades externas "
                        "não são lidos).");
      }
    }
    NfeXml x;
    pugi::xml_node raiz = doc.document_element();
    x.raiz = raiz.name();
    const Local lr{nullptr, raiz.name()};
    if (MesmoNome(raiz, "nfeProc")) {
      pugi::xml_node nfe = Filho(raiz, "NFe");
      const Local ln{&lr, "NFe"};
      if (!nfe) Falha(lr, "elemento NFe ausente");
      x.tipo = NfeXml::Tipo::Documento;
      // Must come before Protocolo, which compares its own key with the one taken from Id here, or
      // supplies the key when Id was absent.
      Documento(nfe, ln, x.documento);
      Protocolo(raiz, lr, x.documento);
    } else if (MesmoNome(raiz, "NFe")) {
      x.tipo = NfeXml::Tipo::Documento;
      Documento(raiz, lr, x.documento);
    }
    // Tested only now because in an nfeProc the protocol may have filled in the key. A bare NFe
    // has no such second source, so there a missing Id ends here.
    if (x.tipo == NfeXml::Tipo::Documento && x.documento.chave.empty()) {
      Falha(lr, "falta a chave de acesso (atributo Id de infNFe)");
    }
    if (MesmoNome(raiz, "procEventoNFe")) {
      x.tipo = NfeXml::Tipo::Evento;
      Evento(raiz, lr, x.evento);
    } else if (MesmoNome(raiz, "evento")) {
      x.tipo = NfeXml::Tipo::Evento;
      InfEvento(raiz, lr, x.evento);
    }
    // A root with none of the four names is not an error here: the result carries just its name in
    // raiz, and the caller decides.
    return x;
  }

 private:
  // Never returns, so code after a call may rely on the condition it checked. The path is built
  // only here, which keeps Local cheap on the normal route.
  [[noreturn]] void Falha(const Local& onde, const std::string& msg) const {
    throw Exception("Arquivo '" + nome_ + "', elemento " + onde.Caminho() + ": " + msg + ".");
  }

  // An absent element and an empty one both give empty text; use Obrigatorio where either must be
  // refused.
  std::string_view Texto(const pugi::xml_node& pai, const char* nome) const {
    pugi::xml_node n = Filho(pai, nome);
    return n ? Aparar(n.child_value()) : std::string_view();
  }

  std::string_view Obrigatorio(const pugi::xml_node& pai, const Local& lp, const char* nome) const {
    pugi::xml_node n = Filho(pai, nome);
    if (!n) Falha(lp, std::string("falta o elemento ") + nome);
    std::string_view v = Aparar(n.child_value());
    if (v.empty()) Falha(Local{&lp, nome}, "valor vazio");
    return v;
  }

  // The node returned is never null. The message names the parent as the place, since the missing
  // element has none.
  pugi::xml_node Grupo(const pugi::xml_node& pai, const Local& lp, const char* nome) const {
    pugi::xml_node n = Filho(pai, nome);
    if (!n) Falha(lp, std::string("falta o elemento ") + nome);
    return n;
  }

  // An optional amount (0 when absent).
  std::int64_t Valor(const pugi::xml_node& pai, const Local& lp, const char* nome,
                     int casas = 2) const {
    // Absent means 0, but an element that is present and empty is refused by Decimal. With the
    // default two decimals the result is in cents: 10.50 gives 1050.
    pugi::xml_node n = Filho(pai, nome);
    if (!n) return 0;
    const std::string_view t = Aparar(n.child_value());
    std::int64_t v = 0;
    if (const char* motivo = Decimal(t, casas, v)) {
      Falha(Local{&lp, nome}, std::string(motivo) + " " + Citar(t));
    }
    return v;
  }

  void Documento(const pugi::xml_node& nfe, const Local& ln, NfeDocumento& d) const {
    pugi::xml_node inf = Grupo(nfe, ln, "infNFe");
    const Local li{&ln, "infNFe"};
    std::string_view versao = Aparar(inf.attribute("versao").value());
    if (versao != "4.00") {
      Falha(li, "versão do leiaute " + Citar(versao) + " não suportada (só a 4.00 é lida)");
    }
    std::string_view id = Aparar(inf.attribute("Id").value());
    // The attribute is NFe followed by the 44 digits, 47 characters in all; a bare 44-digit key is
    // taken too. An empty Id passes at this point and is dealt with in Ler.
    if (id.size() == 47 && id.substr(0, 3) == "NFe") id.remove_prefix(3);
    if (!id.empty()) {
      if (id.size() != 44 || !SoDigitos(id)) Falha(li, "chave de acesso inválida " + Citar(id));
      d.chave = id;
    }

    pugi::xml_node ide = Grupo(inf, li, "ide");
    const Local lide{&li, "ide"};
    std::string_view mod = Obrigatorio(ide, lide, "mod");
    if (mod == "55") {
      d.modelo = 55;
    } else if (mod == "65") {
      d.modelo = 65;
    } else {
      Falha(Local{&lide, "mod"}, "modelo " + Citar(mod) + " não é NF-e (55) nem NFC-e (65)");
    }
    d.serie = Obrigatorio(ide, lide, "serie");
    std::string_view nnf = Obrigatorio(ide, lide, "nNF");
    // The limit of nine digits also keeps the conversion below from overflowing.
    if (!SoDigitos(nnf) || nnf.size() > 9)
      Falha(Local{&lide, "nNF"}, "número inválido " + Citar(nnf));
    d.numero = std::stoll(std::string(nnf));
    std::string_view tp = Obrigatorio(ide, lide, "tpNF");
    if (tp != "0" && tp != "1") Falha(Local{&lide, "tpNF"}, "valor inválido " + Citar(tp));
    d.tpNF = tp[0] - '0';
    std::string_view emi = Obrigatorio(ide, lide, "dhEmi");
    if (!DataValida(emi)) Falha(Local{&lide, "dhEmi"}, "data inválida " + Citar(emi));
    d.dataEmissao = emi.substr(0, 10);
    std::string_view se = Texto(ide, "dhSaiEnt");
    if (!se.empty()) {
      if (!DataValida(se)) Falha(Local{&lide, "dhSaiEnt"}, "data inválida " + Citar(se));
      d.dataSaiEnt = se.substr(0, 10);
    }

    Parte(Grupo(inf, li, "emit"), Local{&li, "emit"}, "enderEmit", d.emit);
    if (d.emit.Documento().empty()) Falha(Local{&li, "emit"}, "falta o CNPJ ou o CPF do emitente");
    // The recipient is optional: without dest, Parte is not called and d.dest keeps its initial
    // state, including presente.
    if (pugi::xml_node dest = Filho(inf, "dest"))
      Parte(dest, Local{&li, "dest"}, "enderDest", d.dest);

    long n = 0;
    for (pugi::xml_node det = inf.first_child(); det; det = det.next_sibling()) {
      if (det.type() != pugi::node_element || !MesmoNome(det, "det")) continue;
      ++n;
      // The index in messages is nItem when the attribute is there, else the position counted by
      // n, so a third det without nItem is reported as det[3].
      Item(det, Local{&li, "det", det.attribute("nItem").as_int(static_cast<int>(n))}, d);
    }
    if (n == 0) Falha(li, "o documento não tem itens (det)");

    // Both lookups may fail without error; vNF then keeps its initial value.
    if (pugi::xml_node tot = Filho(Filho(inf, "total"), "ICMSTot")) {
      d.vNF = Valor(tot, Local{&li, "total/ICMSTot"}, "vNF");
    }
  }

  // Shared by issuer and recipient, which differ in the name of the address element. A CNPJ or CPF
  // may be absent, but one that is present must have the full 14 or 11 digits.
  void Parte(const pugi::xml_node& n, const Local& l, const char* endereco, NfeParte& p) const {
    p.presente = true;
    p.cnpj = Texto(n, "CNPJ");
    p.cpf = Texto(n, "CPF");
    p.idEstrangeiro = Texto(n, "idEstrangeiro");
    if (!p.cnpj.empty() && (p.cnpj.size() != 14 || !SoDigitos(p.cnpj))) {
      Falha(Local{&l, "CNPJ"}, "CNPJ inválido " + Citar(p.cnpj));
    }
    if (!p.cpf.empty() && (p.cpf.size() != 11 || !SoDigitos(p.cpf))) {
      Falha(Local{&l, "CPF"}, "CPF inválido " + Citar(p.cpf));
    }
    p.nome = Texto(n, "xNome");
    p.fantasia = Texto(n, "xFant");
    p.ie = Texto(n, "IE");
    if (pugi::xml_node e = Filho(n, endereco)) {
      p.uf = Texto(e, "UF");
      p.codMun = Texto(e, "cMun");
      p.codPais = Texto(e, "cPais");
    }
    // Covers both a missing address and an address without cPais, so codPais is never left empty.
    if (p.codPais.empty()) p.codPais = "1058";
    std::string_view ind = Texto(n, "indIEDest");
    if (!ind.empty()) {
      if (ind != "1" && ind != "2" && ind != "9") {
        Falha(Local{&l, "indIEDest"}, "valor inválido " + Citar(ind));
      }
      p.indIEDest = ind[0] - '0';
    }
  }

  void Item(const pugi::xml_node& det, const Local& l, NfeDocumento& d) const {
    // Counted before anything is checked, so items without an ICMS group are included in the
    // total.
    ++d.itens;
    pugi::xml_node prod = Grupo(det, l, "prod");
    const Local lp{&l, "prod"};
    std::string_view cfopTexto = Obrigatorio(prod, lp, "CFOP");
    if (cfopTexto.size() != 4 || !SoDigitos(cfopTexto) || cfopTexto[0] == '0') {
      Falha(Local{&lp, "CFOP"}, "CFOP inválido " + Citar(cfopTexto));
    }
    const int cfop = std::stoi(std::string(cfopTexto));
    // First part of the item's value; substitution, its FCP and IPI are added further down. In
    // cents: product 10000, discount 1000 and freight 500 give 9500; with vICMSST 1800 and vIPI
    // 500 the row receives 11800.
    std::int64_t vc = Valor(prod, lp, "vProd") - Valor(prod, lp, "vDesc") +
                      Valor(prod, lp, "vFrete") + Valor(prod, lp, "vSeg") +
                      Valor(prod, lp, "vOutro");

    pugi::xml_node imposto = Grupo(det, l, "imposto");
    const Local limp{&l, "imposto"};
    pugi::xml_node icms = PrimeiroElemento(Filho(imposto, "ICMS"));
    std::int64_t bcIpi = 0, ipi = 0;
    if (pugi::xml_node trib = Filho(Filho(imposto, "IPI"), "IPITrib")) {
      const Local lt{&limp, "IPI/IPITrib"};
      bcIpi = Valor(trib, lt, "vBC");
      ipi = Valor(trib, lt, "vIPI");
    }
    // Such an item reaches no analytic row, so neither its value nor its IPI is summed;
    // itensSemIcms is the trace it leaves. Its IPI amounts were still parsed, and a malformed one
    // has already been refused.
    if (!icms) {
      ++d.itensSemIcms;
      return;
    }
    std::string_view grupo = icms.name();
    if (size_t p = grupo.find(':'); p != std::string_view::npos) grupo.remove_prefix(p + 1);
    // Held in a named string because lg keeps a pointer to its characters; it must stay alive and
    // unchanged while lg is in use.
    const std::string nomeGrupo = "ICMS/" + std::string(grupo);
    const Local lg{&limp, nomeGrupo.c_str()};
    if (grupo.substr(0, 4) != "ICMS") Falha(lg, "grupo de ICMS desconhecido");
    const bool sn = grupo.substr(0, 6) == "ICMSSN";
    std::string_view orig = Obrigatorio(icms, lg, "orig");
    if (orig.size() != 1 || !SoDigitos(orig))
      Falha(Local{&lg, "orig"}, "origem inválida " + Citar(orig));
    const char* campoCst = sn ? "CSOSN" : "CST";
    std::string_view cst = Obrigatorio(icms, lg, campoCst);
    if (cst.size() != (sn ? 3u : 2u) || !SoDigitos(cst)) {
      Falha(Local{&lg, campoCst}, "código inválido " + Citar(cst));
    }
    // Four decimals, so 18.00 and 18.0000 both become 180000 and fall into the same row.
    const std::int64_t aliq = Valor(icms, lg, "pICMS", 4);
    const std::int64_t icmsSt = Valor(icms, lg, "vICMSST"), fcpSt = Valor(icms, lg, "vFCPST");
    vc += icmsSt + fcpSt + ipi;

    std::string codigo;
    codigo.reserve(4);
    // Origin and code are joined: origin 0 with CST 00 gives 000, with CSOSN 102 gives 0102. The
    // lengths differ, three against four, so the search below cannot mix the two kinds and need
    // not compare csosn.
    codigo += orig;
    codigo += cst;
    NfeAnalitico* a = nullptr;
    for (NfeAnalitico& x : d.analiticos) {
      if (x.cfop == cfop && x.aliq == aliq && x.cst == codigo) {
        a = &x;
        break;
      }
    }
    if (!a) {
      // The pointer stays good because no other row is added before this call ends.
      a = &d.analiticos.emplace_back();
      a->cst = std::move(codigo);
      a->csosn = sn;
      a->cfop = cfop;
      a->aliq = aliq;
    }
    ++a->itens;
    a->vc += vc;
    // A refusal here throws with the row already partly summed, but the model is local to Ler and
    // is lost with the exception.
    a->bc += Valor(icms, lg, "vBC");
    a->icms += Valor(icms, lg, "vICMS");
    a->bcSt += Valor(icms, lg, "vBCST");
    a->icmsSt += icmsSt;
    a->fcpSt += fcpSt;
    a->bcIpi += bcIpi;
    a->ipi += ipi;
  }

  void Protocolo(const pugi::xml_node& proc, const Local& lp, NfeDocumento& d) const {
    pugi::xml_node inf = Filho(Filho(proc, "protNFe"), "infProt");
    if (!inf) return;  // a document kept without its authorisation
    const Local li{&lp, "protNFe/infProt"};
    // Once infProt exists its status is required, whereas a missing protocol is accepted just
    // above.
    d.cStat = Obrigatorio(inf, li, "cStat");
    std::string_view ch = Texto(inf, "chNFe");
    if (!ch.empty()) {
      // The protocol's key is adopted only when the document had none; otherwise the two must be
      // equal, so a protocol of another document is refused. A protocol without chNFe is accepted
      // uncompared.
      if (d.chave.empty()) {
        if (ch.size() != 44 || !SoDigitos(ch))
          Falha(Local{&li, "chNFe"}, "chave inválida " + Citar(ch));
        d.chave = ch;
      } else if (ch != d.chave) {
        Falha(Local{&li, "chNFe"}, "o protocolo é da chave " + Citar(ch) + ", não da do documento");
      }
    }
  }

  void Evento(const pugi::xml_node& proc, const Local& lp, NfeEvento& e) const {
    pugi::xml_node ev = Grupo(proc, lp, "evento");
    InfEvento(ev, Local{&lp, "evento"}, e);
    // The reply is optional. Without it, or when the root is a bare evento, cStat stays as it was
    // initialised.
    if (pugi::xml_node ret = Filho(Filho(proc, "retEvento"), "infEvento")) {
      e.cStat = Texto(ret, "cStat");
    }
  }

  void InfEvento(const pugi::xml_node& ev, const Local& le, NfeEvento& e) const {
    pugi::xml_node inf = Grupo(ev, le, "infEvento");
    const Local li{&le, "infEvento"};
    e.chave = Obrigatorio(inf, li, "chNFe");
    if (e.chave.size() != 44 || !SoDigitos(e.chave)) {
      Falha(Local{&li, "chNFe"}, "chave inválida " + Citar(e.chave));
    }
    e.tpEvento = Obrigatorio(inf, li, "tpEvento");
  }

  // A reference, so the name must outlive the reader; the entry points below use the reader within
  // a single expression.
  const std::string& nome_;
};

}  // namespace

namespace {

// The decimal text as an integer of `casas` decimals; nullptr, or why it is refused.
const char* Decimal(std::string_view t, int casas, std::int64_t& out) {
  const size_t ponto = t.find('.');
  const std::string_view inteira = t.substr(0, ponto);
  const std::string_view frac =
      ponto == std::string_view::npos ? std::string_view() : t.substr(ponto + 1);
  // Refuses empty text and a lone point. The next test refuses signs, commas, exponents and a
  // trailing point as in "5.", while ".5" is accepted.
  if (t.empty() || (inteira.empty() && frac.empty())) return "valor inválido";
  if ((!inteira.empty() && !SoDigitos(inteira)) || (!frac.empty() && !SoDigitos(frac)) ||
      (ponto != std::string_view::npos && frac.empty())) {
    return "valor inválido";
  }
  // Counts digits from the first nonzero one to the last nonzero decimal. 0012.3400 has 4, 0.0050
  // has 1, and 1000 has 4 because zeros at the end of the whole part count.
  size_t i0 = inteira.find_first_not_of('0');
  size_t significativos = i0 == std::string_view::npos ? 0 : inteira.size() - i0;
  const size_t fimFrac = frac.find_last_not_of('0');
  if (fimFrac != std::string_view::npos) {
    const size_t inicio = significativos ? 0 : frac.find_first_not_of('0');
    significativos += fimFrac + 1 - inicio;
  }
  if (significativos > 15) return "valor com mais de 15 dígitos significativos";
  // Excess decimals are refused, not rounded, unless they are zeros: with two decimals 1.500 is
  // read as 150 and 1.505 is refused.
  if (fimFrac != std::string_view::npos && fimFrac + 1 > static_cast<size_t>(casas)) {
    return casas == 2 ? "valor com mais de 2 casas decimais" : "valor com casas decimais demais";
  }
  // Wider than the result because fifteen whole digits scaled by four decimals can pass the 64-bit
  // limit: 999999999999999 becomes 9999999999999990000, which the test below refuses.
  __int128 v = 0;
  for (size_t i = i0 == std::string_view::npos ? inteira.size() : i0; i < inteira.size(); ++i) {
    v = v * 10 + (inteira[i] - '0');
  }
  // Missing decimals are filled with zeros: 7.5 with two decimals goes 7, 75, 750.
  for (int k = 0; k < casas; ++k) {
    v = v * 10 + (static_cast<size_t>(k) < frac.size() ? frac[k] - '0' : 0);
  }
  if (v > LLONG_MAX) return "valor fora do limite";
  // Written only on success; after a refusal the caller's variable is untouched.
  out = static_cast<std::int64_t>(v);
  return nullptr;
}

}  // namespace

std::int64_t LerDecimalNfe(std::string_view texto, int casas, const std::string& contexto) {
  const std::string_view t = Aparar(texto);
  std::int64_t v = 0;
  if (const char* motivo = Decimal(t, casas, v)) {
    throw Exception(contexto + ": " + motivo + " " + Citar(t) + ".");
  }
  return v;
}

NfeXml LerXmlNfe(std::string_view xml, const std::string& nome) {
  return Leitor(nome).Ler(xml, nullptr);
}

// Avoids the copy made by LerXmlNfe, at the price of the caller's text: the parse rewrites it, so
// it must not be read as XML afterwards.
NfeXml LerXmlNfeNoLugar(std::string& xml, const std::string& nome) {
  return Leitor(nome).Ler(xml, xml.data());
}

}  // namespace zfis
