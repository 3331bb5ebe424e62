// Document detail listing of the detailed mode: one line per document, CFOP and rate
// under each totals row, fed into the group accumulators as it prints.
//
// The listing walks the tax rows of the totals row's origin ordered by tax type, CFOP, the
// user's order, launch key and rate, and keeps the rows whose document is among the
// group's documents. Every totals row of an origin walks the same tax rows,
// so most of them belong to other groups. ImprimirDocumentos therefore learns once per
// company which launch keys each group's documents have, and once per tax-row filter the
// runs of that walk (consecutive rows of one tax type, CFOP and launch key: one document,
// so all in or all out of a group); it then reads only the runs of the group's documents
// and moves over the others without reading their rows. The rows it visits, the order, the
// look-ups and everything a visited row does are those of the plain walk
// (ImprimirDocumentosPorVarredura), which stays as the reference.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/fields.h"
#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {

// The listing's order of the tax rows: by tax type and CFOP, inside a CFOP by the order the
// user chose (pOrdenar), then launch key and rate, so that the rows of one document, CFOP
// and rate stay together whatever the order.
std::string IndiceListagem(int ordenar) {
  const std::string inicio = "ORIGEM;TIPOIMPOSTO;CODIGOCFOP;";
  switch (ordenar) {
    case 1:
      return inicio + "DATALCTOFIS;CHAVELCTOFIS;ALIQIMPOSTO";
    case 2:
      return inicio + "CHAVELCTOFIS;ALIQIMPOSTO";
    case 3:
      return inicio + "ALIQIMPOSTO;CHAVELCTOFIS";
    default:
      return inicio + "NUMERONF;CHAVELCTOFIS;ALIQIMPOSTO";
  }
}

// The field at a cached position, provided it is the field of that name; a dataset whose
// fields come in another order is read by name instead of giving a wrong value.
TField& CampoEm(TDataSet& ds, int posicao, const char* nome) {
  if (posicao >= 0 && posicao < ds.FieldCount()) {
    TField& f = ds.Fields(posicao);
    if (SameText(f.FieldName(), nome)) return f;
  }
  return ds.FieldByName(nome);
}

bool Texto(const TField* f) {
  return f && f->DataType() == TFieldType::ftString;
}
bool Inteiro(const TField* f) {
  return f && (f->DataType() == TFieldType::ftInteger || f->DataType() == TFieldType::ftSmallint);
}
bool Numero(const TField* f) {
  return f && f->DataType() == TFieldType::ftFloat;
}

// A launch key as the key search compares it: -0 and +0 are one key.
double ChaveNormal(double chave) {
  return chave == 0.0 ? 0.0 : chave;
}

// The values of a totals row that choose its documents (ORIGEM, SIGLAESTADOORIGEM,
// CODIGOESTAB), compared as the documents' filter compares them.
struct GrupoDocumentos {
  std::string origem, sigla;
  std::int64_t estab = 0;
  std::uint8_t nulos = 0;  // bit 0: origem, 1: sigla, 2: estab
  bool operator==(const GrupoDocumentos&) const = default;
};
struct HashGrupo {
  size_t operator()(const GrupoDocumentos& g) const {
    size_t h = std::hash<std::string>{}(g.origem);
    h = h * 31 + std::hash<std::string>{}(g.sigla);
    h = h * 31 + std::hash<std::int64_t>{}(g.estab);
    return h * 31 + g.nulos;
  }
};

GrupoDocumentos GrupoDe(TField& origem, TField& sigla, TField& estab) {
  GrupoDocumentos g;
  const Variant o = origem.Value();
  const Variant s = sigla.Value();
  const Variant e = estab.Value();
  if (o.IsNull()) {
    g.nulos |= 1;
  } else {
    g.origem = o.AsString();
  }
  if (s.IsNull()) {
    g.nulos |= 2;
  } else {
    g.sigla = s.AsString();
  }
  if (e.IsNull()) {
    g.nulos |= 4;
  } else {
    g.estab = e.AsInt64();
  }
  return g;
}

// A run of the walk: consecutive tax rows of one tax type, CFOP and launch key.
struct Trecho {
  double chave = 0;
  std::int64_t tipo = 0, cfop = 0;
  std::uint8_t nulos = 0;  // bit 0: chave, 1: tipo, 2: cfop
  std::uint32_t linhas = 0;
  bool MesmaChave(const Trecho& o) const {
    return nulos == o.nulos && ((nulos & 1) || chave == o.chave) &&
           ((nulos & 2) || tipo == o.tipo) && ((nulos & 4) || cfop == o.cfop);
  }
};

// The walk of the tax rows under one filter text.
struct Varredura {
  bool usavel = false;
  bool origemNula = false;
  std::string origem;  // every row of the walk has this ORIGEM
  std::vector<Trecho> trechos;
  std::vector<std::uint64_t> inicio;  // the place of each run's first row in the walk
  // (launch key as the document look-up takes it, run), by key then run.
  std::vector<std::pair<double, std::uint32_t>> porChave;
};

}  // namespace

struct TMapaListagem {
  bool documentosLidos = false;
  bool documentosUsaveis = false;
  // The distinct launch keys of each group's documents (ascending).
  std::unordered_map<GrupoDocumentos, std::vector<double>, HashGrupo> chaves;
  std::map<std::string, Varredura> varreduras;  // by the tax rows' filter text
};

std::shared_ptr<TMapaListagem> NovoMapaListagem() {
  return std::make_shared<TMapaListagem>();
}

namespace {

// The documents of the company, read with the documents' filter off; the listing sets
// its filter right after. Unusable (the plain walk then runs) when the documents are not
// looked up by launch key alone, or when the group's fields are of types whose filter
// comparison this map does not mirror.
void LerDocumentos(TzFisORTotalImpostoEstado& r, TMapaListagem& mapa) {
  mapa.documentosLidos = true;
  TDataSet& doc = *r.cdsDocFiscal;
  TDataSet& tot = *r.cdsTotal;
  if (doc.HasRange()) return;
  const std::vector<std::string> indice = SplitFieldList(r.GetIndexFieldNamesDataSet(&doc));
  if (indice.empty() || !SameText(indice.front(), fld::CHAVELCTOFIS)) return;
  TField* chave = doc.FindField(fld::CHAVELCTOFIS);
  TField* origem = doc.FindField(fld::ORIGEM);
  TField* sigla = doc.FindField(fld::SIGLAESTADOORIGEM);
  TField* estab = doc.FindField(fld::CODIGOESTAB);
  if (!Numero(chave) || !Texto(origem) || !Texto(sigla) || !Inteiro(estab)) return;
  if (!Texto(&tot.Fields(r.ixTOT_ORIGEM)) || !Texto(&tot.Fields(r.ixTOT_SIGLAESTADOORIGEM)) ||
      !Inteiro(&tot.Fields(r.ixTOT_CODIGOESTAB)))
    return;

  doc.SetFiltered(false);
  for (doc.First(); !doc.Eof(); doc.Next()) {
    const Variant c = chave->Value();
    if (c.IsNull()) continue;  // a key search by a number never finds it
    const double x = c.AsFloat();
    if (std::isnan(x)) {
      mapa.chaves.clear();
      return;
    }
    mapa.chaves[GrupoDe(*origem, *sigla, *estab)].push_back(ChaveNormal(x));
  }
  for (auto& [grupo, lista] : mapa.chaves) {
    std::sort(lista.begin(), lista.end());
    lista.erase(std::unique(lista.begin(), lista.end()), lista.end());
  }
  mapa.documentosUsaveis = true;
}

// The runs of the walk that the listing's filter and order now show.
Varredura LerImpostos(TzFisORTotalImpostoEstado& r) {
  Varredura v;
  TDataSet& imp = *r.cdsImposto;
  if (imp.HasRange()) return v;
  const std::vector<std::string> indice = SplitFieldList(r.GetIndexFieldNamesDataSet(&imp));
  const std::vector<std::string> esperado = SplitFieldList(IndiceListagem(r.FOrdenar));
  if (indice.size() != esperado.size()) return v;
  for (size_t i = 0; i < indice.size(); ++i)
    if (!SameText(indice[i], esperado[i])) return v;
  TField* origem = imp.FindField(fld::ORIGEM);
  TField* tipo = imp.FindField(fld::TIPOIMPOSTO);
  TField* cfop = imp.FindField(fld::CODIGOCFOP);
  TField* chave = imp.FindField(fld::CHAVELCTOFIS);
  if (!Texto(origem) || !Inteiro(tipo) || !Inteiro(cfop) || !Numero(chave)) return v;

  bool primeira = true;
  std::string o;
  for (imp.First(); !imp.Eof(); imp.Next()) {
    const bool oNula = origem->IsNull();
    o = origem->AsString();
    if (primeira) {
      v.origemNula = oNula;
      v.origem = o;
      primeira = false;
    } else if (oNula != v.origemNula || o != v.origem) {
      return Varredura{};
    }
    // The fields' types were checked above: typed reads give the values the Variants hold.
    Trecho t;
    if (chave->IsNull()) {
      t.nulos |= 1;
    } else {
      t.chave = chave->AsFloat();
      if (std::isnan(t.chave)) return Varredura{};
    }
    if (tipo->IsNull()) {
      t.nulos |= 2;
    } else {
      t.tipo = tipo->AsInteger();
    }
    if (cfop->IsNull()) {
      t.nulos |= 4;
    } else {
      t.cfop = cfop->AsInteger();
    }
    if (!v.trechos.empty() && v.trechos.back().MesmaChave(t)) {
      ++v.trechos.back().linhas;
    } else {
      t.linhas = 1;
      v.trechos.push_back(t);
    }
  }
  v.inicio.reserve(v.trechos.size());
  std::uint64_t linha = 0;
  for (const Trecho& t : v.trechos) {
    v.inicio.push_back(linha);
    linha += t.linhas;
  }
  v.porChave.reserve(v.trechos.size());
  for (size_t i = 0; i < v.trechos.size(); ++i) {
    const Trecho& t = v.trechos[i];
    // The look-up takes the key as a number: a null key is looked up as 0.
    v.porChave.emplace_back(ChaveNormal((t.nulos & 1) ? 0.0 : t.chave),
                            static_cast<std::uint32_t>(i));
  }
  std::sort(v.porChave.begin(), v.porChave.end());
  v.usavel = true;
  return v;
}

// The runs, in walk order, whose launch key is among the group's documents.
std::vector<std::uint32_t> TrechosDoGrupo(const Varredura& v, const std::vector<double>& chaves) {
  std::vector<std::uint32_t> trechos;
  // The keys ascend: each search gallops on from where the one before ended.
  auto desde = v.porChave.begin();
  const auto fim = v.porChave.end();
  for (double c : chaves) {
    auto baixo = desde, alto = desde;
    for (std::ptrdiff_t passo = 1; alto != fim && alto->first < c; passo *= 2) {
      baixo = alto + 1;
      alto += std::min(passo, fim - alto);
    }
    auto it = std::lower_bound(
        baixo, alto, c,
        [](const std::pair<double, std::uint32_t>& p, double x) { return p.first < x; });
    for (; it != fim && it->first == c; ++it) trechos.push_back(it->second);
    desde = it;
  }
  std::sort(trechos.begin(), trechos.end());
  return trechos;
}

// Steps shared by both walks: the filters of the documents, the tax rows and the ICMS
// copy, and the listing's order of the tax rows.
void DefinirFiltrosDocumentos(TzFisORTotalImpostoEstado& r, const std::string& termoOrigem) {
  r.cdsDocFiscal->SetFilter(
      termoOrigem + " and " +
      ValorParaFiltro(r.cdsTotal->Fields(r.ixTOT_SIGLAESTADOORIGEM), "=", true) + " and " +
      ValorParaFiltro(r.cdsTotal->Fields(r.ixTOT_CODIGOESTAB), "=", true));
  r.cdsDocFiscal->SetFiltered(true);
}

void DefinirFiltrosImpostos(TzFisORTotalImpostoEstado& r, const std::string& termoOrigem) {
  r.AtualizarIndiceDataSet(r.cdsImposto, IndiceListagem(r.FOrdenar));

  r.FFiltro = termoOrigem;
  if (r.FQuebraInicialPorOperacao) {
    r.FFiltro +=
        " and " + ValorParaFiltro(r.cdsTotal->Fields(r.ixTOT_CODIGOOPERACAOFIS), "=", true);
  }
  if (r.FTipoImposto == kImpostoSubTribut) {
    r.FFiltro +=
        " and TipoImposto = " + ValorParaFiltro(Variant(kImpostoSubTribut), TFieldType::ftSmallint);
  }
  r.cdsImposto->SetFilter(r.FFiltro);
  r.cdsImposto->SetFiltered(true);

  if (r.FTipoImposto == kImpostoSubTribut) {
    r.cdsImpostoICMS->SetFilter(termoOrigem + " and TipoImposto = " +
                                ValorParaFiltro(Variant(kImpostoICMS), TFieldType::ftSmallint));
    r.cdsImpostoICMS->SetFiltered(true);
  }
}

// Texts of numbers that a walk prints again and again (rates, zeros, the launch key of a
// run), kept by the number's bits: the text of a Double does not change within one call,
// and making it (an 18-digit expansion) costs more than the rest of a row.
class TextosDeNumeros {
 public:
  template <class Fazer>
  const std::string& De(double x, Fazer fazer) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    Entrada& e = entradas_[(bits ^ (bits >> 29) ^ (bits >> 47)) % kEntradas];
    if (!e.usada || e.bits != bits) {
      e.texto = fazer(x);
      e.bits = bits;
      e.usada = true;
    }
    return e.texto;
  }

 private:
  static constexpr size_t kEntradas = 61;
  struct Entrada {
    bool usada = false;
    std::uint64_t bits = 0;
    std::string texto;
  };
  Entrada entradas_[kEntradas];
};

// The key texts of the lines printed so far (FLstChave's items), found by hash: whether a
// line's key is new, without a node or a second copy of the text per key.
class ChavesVistas {
 public:
  // True when `k` was not seen; it is then added to `lista` (whose items are the keys seen).
  bool Acrescentar(const std::string& k, TStringList& lista) {
    if ((usadas_ + 1) * 2 > vagas_.size()) Crescer();
    const size_t h = std::hash<std::string>{}(k);
    const size_t mascara = vagas_.size() - 1;
    for (size_t i = h & mascara;; i = (i + 1) & mascara) {
      const Vaga& v = vagas_[i];
      if (v.item == 0) break;
      if (v.hash == h && lista[static_cast<int>(v.item - 1)] == k) return false;
    }
    Colocar(h, static_cast<std::uint32_t>(lista.Add(k)) + 1);
    ++usadas_;
    return true;
  }

 private:
  struct Vaga {
    size_t hash = 0;
    std::uint32_t item = 0;  // index in the list + 1; 0: free
  };
  void Colocar(size_t h, std::uint32_t item) {
    const size_t mascara = vagas_.size() - 1;
    size_t i = h & mascara;
    while (vagas_[i].item != 0) i = (i + 1) & mascara;
    vagas_[i] = {h, item};
  }
  void Crescer() {
    std::vector<Vaga> antigas = std::move(vagas_);
    vagas_.assign(std::max<size_t>(64, antigas.size() * 2), Vaga{});
    for (const Vaga& v : antigas) {
      if (v.item != 0) Colocar(v.hash, v.item);
    }
  }
  std::vector<Vaga> vagas_;
  size_t usadas_ = 0;
};

// One tax row of the walk: its values into the class fields; when its document was found,
// the line's report variables and the accumulations; then the move to the next row and
// the end of the line.
class PassoListagem {
 public:
  // `relatorio`: the report of `r`, whose variables and sections the lines set and print.
  PassoListagem(TzFisORTotalImpostoEstado& r, TzrwReport& relatorio)
      : r_(r),
        rel_(relatorio),
        imp_(*r.cdsImposto),
        chave_(imp_.Fields(r.ixIMP_CHAVELCTOFIS)),
        cfop_(imp_.Fields(r.ixIMP_CODIGOCFOP)),
        aliq_(imp_.Fields(r.ixIMP_ALIQIMPOSTO)),
        exterior_(r.cdsTotal->Fields(r.ixTOT_SIGLAESTADOORIGEM).AsString() == "EX") {
    for (std::size_t i = 0; i < kVariaveis.size(); ++i) var_[i] = &rel_.VariableSlot(kVariaveis[i]);
    r_.LimparTotal(linha_);
    r_.LimparTotal(r_.FTotalSubQuebra);
    r_.FLstChave->Clear();
  }

  // The current row's values into FChaveLcto, FCodigoCFOP and FAliqCFOP.
  void LerLinha() {
    r_.FChaveLcto = chave_.AsFloat();
    r_.FCodigoCFOP = cfop_.AsInteger();
    r_.FAliqCFOP = aliq_.AsFloat();
  }
  bool AcharDocumento() {
    chaveDocumento_[0] = Variant(r_.FChaveLcto);
    return r_.FindKeyDataSet(r_.cdsDocFiscal, chaveDocumento_);
  }

  // After LerLinha on the current row.
  void Tratar(bool achou) {
    TzFisORTotalImpostoEstado& r = r_;
    if (achou) {
      TDataSet& doc = *r.cdsDocFiscal;
      *var_[kData] = Texto(doc.Fields(r.ixDOC_DATALCTOFIS), textoData_);
      *var_[kNumero] = doc.Fields(r.ixDOC_NUMERONF).AsString();
      *var_[kEspecie] = doc.Fields(r.ixDOC_ESPECIENF).AsString();
      *var_[kSerie] = doc.Fields(r.ixDOC_SERIENF).AsString();
      *var_[kPessoa] = doc.Fields(r.ixDOC_CODIGOPESSOA).AsString();
      const std::string& chaveTexto = Texto(chave_, textoChave_);
      const std::string cfopTexto = cfop_.AsString();
      *var_[kChave] = chaveTexto;
      *var_[kCfop] = FormatarCFOP(cfopTexto);
      *var_[kAliq] = Valor(r.FAliqCFOP);

      // The key text K of the line: launch key, CFOP and rate as text.
      chave3_.assign(chaveTexto);
      chave3_ += ';';
      chave3_ += cfopTexto;
      chave3_ += ';';
      chave3_ += Texto(aliq_, textoAliq_);
      const bool nova = chavesVistas_.Acrescentar(chave3_, *r.FLstChave);
      r.SomarICMSDocumento(nova);

      // Every row reaches the period as it reaches the other totals, also under the initial
      // break by operation: a period that took only taxed rows lost the exempt, other and
      // substitution amounts of the zero-base rows. SomarTotal's last flag has no effect.
      // The row's share is read once and added to each total: every share is one value
      // (or none, a zero that changes no sum), so the sums are those of five SomarTotal.
      TRecTotal parte;
      r.SomarTotal(parte, &imp_, nova, true);
      for (TRecTotal* t : {&linha_, &r.FTotalQuebra, &r.FTotalPeriodo, &r.FTotalOperacao,
                           exterior_ ? &r.FTotalExterior : &r.FTotalBrasil}) {
        Acrescentar(*t, parte);
      }
    }

    imp_.Next();
    const bool fim = imp_.Eof();

    const bool fimLinha =
        achou && (fim || chave_.AsFloat() != r.FChaveLcto || cfop_.AsInteger() != r.FCodigoCFOP ||
                  aliq_.AsFloat() != r.FAliqCFOP);
    if (fimLinha) {
      const double valores[] = {
          linha_.ValorContabil,  linha_.BaseImposto,   linha_.ValorImposto,
          linha_.IsentasImposto, linha_.OutrasImposto, linha_.BaseCalculoSubTribut,
          linha_.ValorSubTribut, linha_.ValorFCPST,    linha_.ValorSTDeduzido};
      for (std::size_t i = 0; i < std::size(valores); ++i) *var_[kValores + i] = Valor(valores[i]);
      rel_.RepPrintSection(kSecaoDocumento);
      // The sub-group total shows the ICMS of the substitution tax's lines printed above it.
      r.FTotalSubQuebra.BaseImposto += linha_.BaseImposto;
      r.FTotalSubQuebra.ValorImposto += linha_.ValorImposto;
      r.LimparTotal(linha_);
    }
  }

  // A field's AsString; a Double's or a date's from the texts already made, anything
  // else in `outro`.
  const std::string& Texto(TField& f, std::string& outro) {
    const Variant v = f.Value();
    if (v.IsFloat()) {
      return textos_.De(std::get<double>(v.storage()), [](double x) { return FloatToStr(x); });
    }
    if (v.IsDate()) {
      return datas_.De(std::get<TDateValue>(v.storage()).value,
                       [](double x) { return DateToStr(x); });
    }
    outro = v.AsString();
    return outro;
  }
  // A value as the report shows it: FormatFloat("#,##0.00").
  const std::string& Valor(double x) { return valores_.De(x, FormatarValor); }

 private:
  static void Acrescentar(TRecTotal& t, const TRecTotal& p) {
    t.ValorContabil += p.ValorContabil;
    t.BaseImposto += p.BaseImposto;
    t.ValorImposto += p.ValorImposto;
    t.IsentasImposto += p.IsentasImposto;
    t.OutrasImposto += p.OutrasImposto;
    t.BaseCalculoSubTribut += p.BaseCalculoSubTribut;
    t.ValorSubTribut += p.ValorSubTribut;
    t.ValorFCPST += p.ValorFCPST;
    t.ValorSTDeduzido += p.ValorSTDeduzido;
  }
  // The line's report variables, found once; the amounts in AtribuirValores' order.
  enum { kData, kNumero, kEspecie, kSerie, kPessoa, kChave, kCfop, kAliq, kValores };
  static constexpr std::array<const char*, kValores + 9> kVariaveis = {
      "RDataLctoFis",    "RNumeroNF",
      "REspecieNF",      "RSerieNF",
      "RCodigoPessoa",   "RChaveLctoFis",
      "RCodigoCFOP",     "RAliqImposto",
      "RValorContabil",  "RBaseImposto",
      "RValorImposto",   "RIsentasImposto",
      "ROutrasImposto",  "RBaseCalculoSubTribut",
      "RValorSubTribut", "RValorFCPST",
      "RValorSTDeduzido"};
  std::array<std::string*, kVariaveis.size()> var_{};

  TzFisORTotalImpostoEstado& r_;
  TzrwReport& rel_;
  TDataSet& imp_;
  TField& chave_;
  TField& cfop_;
  TField& aliq_;
  const bool exterior_;
  TRecTotal linha_;
  ChavesVistas chavesVistas_;
  std::vector<Variant> chaveDocumento_ = std::vector<Variant>(1);
  TextosDeNumeros textos_, valores_, datas_;
  std::string chave3_, textoChave_, textoAliq_, textoData_;
};

}  // namespace

void TzFisORTotalImpostoEstado::ImprimirDocumentosPorVarredura() {
  const std::string termoOrigem = ValorParaFiltro(cdsTotal->Fields(ixTOT_ORIGEM), "=", true);
  // The filters set here stay in force after the walk (the next totals row sets its own);
  // the providers deliver their datasets afresh for each company, so none of them reaches
  // the next company's preparation.
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(cdsImposto);
  AoSair restaurar([&] { AtualizarIndiceDataSet(cdsImposto, indiceAnterior); });
  DefinirFiltrosDocumentos(*this, termoOrigem);
  DefinirFiltrosImpostos(*this, termoOrigem);

  PassoListagem passo(*this, *Relatorio);
  cdsImposto->First();
  while (!cdsImposto->Eof()) {
    passo.LerLinha();
    passo.Tratar(passo.AcharDocumento());
  }
  restaurar.Executar();
}

void TzFisORTotalImpostoEstado::ImprimirDocumentos() {
  if (FListagemPorVarredura) {
    ImprimirDocumentosPorVarredura();
    return;
  }
  // Without the detailed mode's map (a call on its own) the map serves this call only.
  std::shared_ptr<TMapaListagem> mapa = FMapaListagem;
  if (!mapa) mapa = NovoMapaListagem();

  const std::string termoOrigem = ValorParaFiltro(cdsTotal->Fields(ixTOT_ORIGEM), "=", true);
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(cdsImposto);
  AoSair restaurar([&] { AtualizarIndiceDataSet(cdsImposto, indiceAnterior); });
  if (!mapa->documentosLidos) LerDocumentos(*this, *mapa);
  DefinirFiltrosDocumentos(*this, termoOrigem);
  DefinirFiltrosImpostos(*this, termoOrigem);

  auto it = mapa->varreduras.find(FFiltro);
  if (it == mapa->varreduras.end())
    it = mapa->varreduras.emplace(FFiltro, LerImpostos(*this)).first;
  const Varredura& v = it->second;

  PassoListagem passo(*this, *Relatorio);
  cdsImposto->First();
  if (!mapa->documentosUsaveis || !v.usavel) {
    while (!cdsImposto->Eof()) {
      passo.LerLinha();
      passo.Tratar(passo.AcharDocumento());
    }
    restaurar.Executar();
    return;
  }

  static const std::vector<double> kNenhuma;
  const auto grupo = mapa->chaves.find(GrupoDe(cdsTotal->Fields(ixTOT_ORIGEM),
                                               cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM),
                                               cdsTotal->Fields(ixTOT_CODIGOESTAB)));
  std::vector<std::uint32_t> visitar =
      TrechosDoGrupo(v, grupo == mapa->chaves.end() ? kNenhuma : grupo->second);
  const auto ultimo = static_cast<std::uint32_t>(v.trechos.size());
  // The last run is always walked, so that the walk ends past the last row, on the last
  // row's values, as the plain walk leaves it.
  if (ultimo > 0 && (visitar.empty() || visitar.back() != ultimo - 1)) {
    visitar.push_back(ultimo - 1);
  }

  std::uint32_t atual = 0;  // the run whose first row is current
  for (std::uint32_t t : visitar) {
    if (cdsImposto->Eof()) break;
    const Trecho& trecho = v.trechos[t];
    if (t != atual) {
      // Moves over the rows of the runs between, without reading them.
      for (std::uint64_t n = v.inicio[t] - v.inicio[atual]; n > 0 && !cdsImposto->Eof();) {
        const int salto = static_cast<int>(std::min<std::uint64_t>(n, 1u << 30));
        cdsImposto->MoveBy(salto);
        n -= static_cast<std::uint64_t>(salto);
      }
    }
    const bool doGrupo = grupo != mapa->chaves.end() &&
                         std::binary_search(grupo->second.begin(), grupo->second.end(),
                                            ChaveNormal((trecho.nulos & 1) ? 0.0 : trecho.chave));
    passo.LerLinha();
    const bool achou = doGrupo && passo.AcharDocumento();
    for (std::uint32_t n = 0; n < trecho.linhas && !cdsImposto->Eof(); ++n) {
      if (n > 0) passo.LerLinha();
      passo.Tratar(achou);
    }
    atual = t + 1;
  }
  // Rows the runs did not foresee (none while the datasets stay as read) get the plain walk.
  while (!cdsImposto->Eof()) {
    passo.LerLinha();
    passo.Tratar(passo.AcharDocumento());
  }
  restaurar.Executar();
}

void TzFisORTotalImpostoEstado::SomarICMSDocumento(bool New) {
  FBaseICMS = 0.0;
  FValorICMS = 0.0;
  if (FTipoImposto != kImpostoSubTribut || !New) return;

  const bool achou =
      FindKeyDataSet(cdsImpostoICMS.get(),
                     {Variant(cdsTotal->Fields(ixTOT_ORIGEM).AsString()), Variant(kImpostoICMS),
                      Variant(FCodigoCFOP), Variant(FChaveLcto), Variant(FAliqCFOP)});
  if (!achou) return;
  // The copy has the tax rows' fields, so the tax rows' cached positions serve it.
  FBaseICMS = CampoEm(*cdsImpostoICMS, ixIMP_BASEIMPOSTO, fld::BASEIMPOSTO).AsFloat();
  FValorICMS = CampoEm(*cdsImpostoICMS, ixIMP_VALORIMPOSTO, fld::VALORIMPOSTO).AsFloat();
}

}  // namespace zfis
