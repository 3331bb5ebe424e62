#include "host/render/linhas.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>

#include "host/framework/engine.h"
#include "host/framework/layout.h"

namespace zfis {

const char* const kVariaveisValor[kNumValores] = {
    "RValorContabil",  "RBaseImposto",   "RValorImposto",
    "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
    "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};

std::optional<int64_t> CentavosDeTexto(std::string_view texto) {
  size_t i = 0;
  bool negativo = false;
  if (i < texto.size() && texto[i] == '-') {
    negativo = true;
    ++i;
  }
  int64_t v = 0;
  int digitos = 0, decimais = -1;
  for (; i < texto.size(); ++i) {
    const char c = texto[i];
    if (c >= '0' && c <= '9') {
      if (v > (INT64_MAX - 9) / 10) return std::nullopt;
      v = v * 10 + (c - '0');
      ++digitos;
      if (decimais >= 0) ++decimais;
    } else if (c == '.' && decimais < 0) {
      continue;
    } else if (c == ',' && decimais < 0) {
      decimais = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digitos == 0 || decimais != 2) return std::nullopt;
  return negativo ? -v : v;
}

std::string TextoDeCentavos(int64_t centavos, bool agrupar) {
  const bool negativo = centavos < 0;
  uint64_t v = negativo ? 0 - static_cast<uint64_t>(centavos) : static_cast<uint64_t>(centavos);
  std::string inteiro = std::to_string(v / 100);
  if (agrupar)
    for (int i = static_cast<int>(inteiro.size()) - 3; i > 0; i -= 3)
      inteiro.insert(static_cast<size_t>(i), ".");
  const unsigned c = static_cast<unsigned>(v % 100);
  std::string out = negativo ? "-" : "";
  out += inteiro;
  out += ',';
  out += static_cast<char>('0' + c / 10);
  out += static_cast<char>('0' + c % 10);
  return out;
}

int CodigoEmpresaDoCabecalho(std::string_view texto) {
  int v = 0;
  size_t i = 0;
  while (i < texto.size() && texto[i] == ' ') ++i;
  const size_t ini = i;
  for (; i < texto.size() && texto[i] >= '0' && texto[i] <= '9' && i - ini < 9; ++i)
    v = v * 10 + (texto[i] - '0');
  return v;
}

namespace {

std::string Parametro(const TzrwReport& report, const char* nome) {
  // Only read: the report's parameter set has no const accessor.
  for (const auto& item : const_cast<TzrwReport&>(report).GetParams().Items())
    if (SameText(item->Name(), nome)) return Trim(item->AsString());
  return {};
}

bool Ligado(const TzrwReport& report, const char* nome) {
  return StrToIntDef(Parametro(report, nome), 0) == 1;
}

// The caption label of a line band: its first field label, when the report moves it.
const LayoutLabel* RotuloDaLinha(const ReportLayout& lay, int section) {
  const LayoutBand* band = lay.FindBand(section);
  if (band == nullptr) return nullptr;
  for (int i : band->Labels) {
    const LayoutLabel& l = lay.Labels()[static_cast<size_t>(i)];
    if (l.IsField()) return l.Movable ? &l : nullptr;
  }
  return nullptr;
}

bool ComecaCom(const std::string& s, const std::string& p) {
  return s.rfind(p, 0) == 0;
}

// "0001  NOME" -> ("0001", "NOME"); nothing when the text does not start with a code.
bool CodigoEApelido(const std::string& s, std::string& codigo, std::string& apelido) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0 || s.compare(i, 2, "  ") != 0) return false;
  codigo = s.substr(0, i);
  apelido = s.substr(i + 2);
  return true;
}

}  // namespace

OpcoesRelatorio LerOpcoesRelatorio(const TzrwReport& report) {
  OpcoesRelatorio o;
  o.detalhado = StrToIntDef(Parametro(report, "pModelo"), 0) == 1;
  o.quebraOperacao = Ligado(report, "pQuebraInicialPorOperacao");
  o.quebraMovimento = Ligado(report, "pQuebraPorMovimento");
  o.variasFiliais = StrToIntDef(Parametro(report, "pCodigoEstab"), 0) == 0;
  o.quebraFilial = StrToIntDef(Parametro(report, "pQuebra"), 0) == 2;
  // With one establishment the main group follows the print mode.
  if (!o.variasFiliais) {
    o.quebraFilial = !o.detalhado;
    o.estab = Parametro(report, "pCodigoEstab");
  }
  return o;
}

namespace {

// The walk of the lines, a page at a time: what it needs of each section's shape is found
// once per shape (a detailed report prints a million sections from a few shapes).
class Percurso {
 public:
  explicit Percurso(const TzrwReport& report)
      : o_(LerOpcoesRelatorio(report)), lay_(report.Layout()), pages_(report.Engine().Pages()) {
    auto recuo = [&](int nivel) {
      int n = nivel;
      if (nivel > 0 && !o_.quebraOperacao) --n;
      if (nivel > 1 && !o_.variasFiliais) --n;
      return 30 + 18 * n;
    };
    for (int i = 0; i < 4; ++i) pos_[i] = recuo(i);
  }

  // Pages [inicio, fim) from the context `ctx` (left as it is after them). Without `linha`
  // only the context is followed: the document lines, which never change it, are skipped.
  void Paginas(size_t inicio, size_t fim, LinhaRelatorio& ctx,
               const std::function<void(const LinhaRelatorio&)>* linha,
               const std::function<void(const PrintedSection&)>* cabecalho) {
    for (size_t i = inicio; i < fim; ++i)
      for (const PrintedSection& secao : pages_[i].Sections) Secao(secao, ctx, linha, cabecalho);
  }

  size_t NumeroPaginas() const { return pages_.size(); }
  bool Comecou() const { return comecou_; }
  const PrintedSection* UltimoCabecalho() const { return ultimoCabecalho_; }

 private:
  struct Forma {
    bool totais = false, documento = false;
    int rotulo = -1;           // the caption label's index among the section's labels
    int valores[kNumValores];  // each value's index among its variables, or -1
  };

  const Forma& FormaDe(const PrintedSection& s) {
    const SectionShape* chave = s.Shape();
    if (chave != nullptr)
      if (auto it = formas_.find(chave); it != formas_.end()) return it->second;
    Forma f;
    auto variavel = [&](std::string_view nome) {
      for (size_t i = 0; i < s.VariableCount(); ++i)
        if (SameText(s.Shape()->Variables[i], nome)) return static_cast<int>(i);
      return -1;
    };
    f.totais = variavel(kVariaveisValor[0]) >= 0;
    f.documento = variavel("RChaveLctoFis") >= 0;
    for (int i = 0; i < kNumValores; ++i) f.valores[i] = variavel(kVariaveisValor[i]);
    if (const LayoutLabel* rot = RotuloDaLinha(lay_, s.Section))
      for (size_t i = 0; i < s.LabelCount(); ++i)
        if (SameText(s.LabelShapeAt(i).Name, rot->Name)) {
          f.rotulo = static_cast<int>(i);
          break;
        }
    if (chave == nullptr) {
      sem_ = f;
      return sem_;
    }
    return formas_.emplace(chave, f).first->second;
  }

  void Secao(const PrintedSection& secao, LinhaRelatorio& ctx,
             const std::function<void(const LinhaRelatorio&)>* linha,
             const std::function<void(const PrintedSection&)>* cabecalho) {
    const OpcoesRelatorio& o = o_;
    const int* pos = pos_;
    const PrintedSection* s = &secao;
    if (s->Kind == TTipoBanda::CabecalhoPagina) {
      comecou_ = true;
      ultimoCabecalho_ = s;
      if (cabecalho && *cabecalho) (*cabecalho)(*s);
      if (const std::optional<std::string_view> e = s->Variable("REmpresa")) {
        const int codigo = CodigoEmpresaDoCabecalho(*e);
        if (codigo != ctx.empresa || *e != ctx.nomeEmpresa) {
          ctx = LinhaRelatorio{};
          ctx.empresa = codigo;
          ctx.nomeEmpresa = *e;
        }
      }
      if (const std::optional<std::string_view> t = s->Variable("RTipo"))
        if (o.quebraMovimento && !t->empty())
          ctx.movimento = ContainsText(*t, "Entrada") ? "Entradas" : "Saídas";
      return;
    }
    if (s->Kind != TTipoBanda::Linha) return;
    const Forma& forma = FormaDe(*s);
    const bool totais = forma.totais;
    const bool documento = forma.documento;
    if ((linha == nullptr || !documentos_) && totais && documento) {
      comecou_ = true;
      return;
    }
    std::string texto;
    int left = -1;
    if (forma.rotulo >= 0) {
      const size_t r = static_cast<size_t>(forma.rotulo);
      texto = s->LabelTextAt(r);
      left = s->LabelShapeAt(r).Left;
    }
    LinhaRelatorio& l = l_;
    l = ctx;
    l.secao = s;
    l.texto = texto;
    if (!totais) {
      // A group line; a heading repeated on a continuing page opens no new group.
      if (texto.empty() || s->Continuacao) return;
      if (left == pos[0] && (texto == "- Entradas" || texto == "- Saídas")) {
        ctx.movimento = texto.substr(2);
        ctx.operacao.clear();
        ctx.grupo.clear();
        ctx.subGrupo.clear();
        l = ctx;
        l.secao = s;
        l.texto = texto;
        l.papel = TPapelLinha::Movimento;
        l.nivel = 0;
      } else if (o.quebraOperacao && left == pos[0]) {
        ctx.operacao = texto;
        ctx.grupo.clear();
        ctx.subGrupo.clear();
        l.operacao = texto;
        l.grupo.clear();
        l.subGrupo.clear();
        l.papel = TPapelLinha::Operacao;
        l.nivel = 0;
      } else if (o.detalhado && left == pos[2] && pos[2] != pos[1]) {
        ctx.subGrupo = texto;
        l.subGrupo = texto;
        l.papel = TPapelLinha::SubGrupo;
        l.nivel = 2;
      } else {
        ctx.grupo = texto;
        ctx.subGrupo.clear();
        l.grupo = texto;
        l.subGrupo.clear();
        l.papel = TPapelLinha::Grupo;
        l.nivel = 1;
      }
    } else if (documento) {
      l.papel = TPapelLinha::Documento;
      l.nivel = 2;
    } else if (left == pos[0] && texto == "Total no Brasil") {
      l.papel = TPapelLinha::TotalBrasil;
    } else if (left == pos[0] && texto == "Total no Exterior") {
      l.papel = TPapelLinha::TotalExterior;
    } else if (left == pos[0] && ComecaCom(texto, "Total") &&
               texto.find(" do Período de ") != std::string::npos) {
      l.papel = TPapelLinha::TotalPeriodo;
    } else if (left == pos[3]) {
      l.papel = ComecaCom(texto, "Contribuintes") || ComecaCom(texto, "Não Contribuintes") ||
                        texto.empty()
                    ? TPapelLinha::Contribuinte
                    : TPapelLinha::DetalheOperacao;
      l.nivel = 3;
    } else if (o.quebraOperacao && left == pos[0]) {
      l.papel = TPapelLinha::TotalOperacao;
    } else if (!o.detalhado && left == pos[2]) {
      l.papel = TPapelLinha::LinhaTotal;
      l.nivel = 2;
      l.subGrupo = texto;
    } else if (o.detalhado && o.variasFiliais && left == pos[2]) {
      l.papel = TPapelLinha::TotalSubGrupo;
      l.nivel = 2;
    } else {
      l.papel = TPapelLinha::TotalGrupo;
      l.nivel = 1;
    }
    // Closing lines are outside every group.
    switch (l.papel) {
      case TPapelLinha::TotalBrasil:
      case TPapelLinha::TotalExterior:
      case TPapelLinha::TotalPeriodo:
        l.operacao.clear();
        [[fallthrough]];
      case TPapelLinha::TotalOperacao:
        l.grupo.clear();
        l.subGrupo.clear();
        ctx.grupo.clear();
        ctx.subGrupo.clear();
        break;
      default:
        break;
    }
    // The state and the establishment, from the main group or the sub-group.
    const std::string& principal = l.grupo;
    const std::string& sub = l.subGrupo;
    if (o.quebraFilial) {
      if (ComecaCom(principal, "Filial: ")) {
        std::string resto = principal.substr(8), cod, ap;
        if (CodigoEApelido(resto, cod, ap)) {
          l.codigoEstab = cod;
          const size_t traco = ap.rfind(" - ");
          l.apelidoEstab = traco == std::string::npos ? ap : ap.substr(traco + 3);
        }
      }
      if (l.papel != TPapelLinha::TotalGrupo) l.nomeEstado = sub;
      if (l.papel == TPapelLinha::TotalSubGrupo && ComecaCom(texto, "Total "))
        l.nomeEstado = texto.substr(6);
    } else {
      l.nomeEstado = principal;
      std::string cod, ap;
      if (l.papel != TPapelLinha::TotalGrupo && CodigoEApelido(sub, cod, ap)) {
        l.codigoEstab = cod;
        l.apelidoEstab = ap;
      }
    }
    if (l.codigoEstab.empty() && !o.variasFiliais) l.codigoEstab = o.estab;
    comecou_ = true;
    if (linha == nullptr) return;
    if (totais)
      for (int i = 0; i < kNumValores; ++i)
        if (forma.valores[i] >= 0)
          l.valores[i].centavos =
              CentavosDeTexto(s->VariableAt(static_cast<size_t>(forma.valores[i])));
    (*linha)(l);
  }

  OpcoesRelatorio o_;
  const ReportLayout& lay_;
  const std::vector<PrintedPage>& pages_;
  int pos_[4];
  std::unordered_map<const SectionShape*, Forma> formas_;
  Forma sem_;
  LinhaRelatorio l_;
  bool comecou_ = false;
  const PrintedSection* ultimoCabecalho_ = nullptr;

 public:
  bool documentos_ = true;  // the document lines too
};

}  // namespace

void PercorrerLinhas(const TzrwReport& report,
                     const std::function<void(const LinhaRelatorio&)>& linha,
                     const std::function<void(const PrintedSection&)>& cabecalho, bool documentos) {
  Percurso p(report);
  p.documentos_ = documentos;
  LinhaRelatorio ctx;
  p.Paginas(0, p.NumeroPaginas(), ctx, &linha, &cabecalho);
}

std::vector<ContextoPagina> ContextosDasPaginas(const TzrwReport& report,
                                                const std::vector<size_t>& paginas) {
  Percurso p(report);
  std::vector<ContextoPagina> out;
  LinhaRelatorio ctx;
  size_t feitas = 0;
  for (size_t pagina : paginas) {
    const size_t ate = std::clamp(pagina, feitas, p.NumeroPaginas());
    p.Paginas(feitas, ate, ctx, nullptr, nullptr);
    feitas = ate;
    out.push_back({ctx, p.Comecou(), p.UltimoCabecalho()});
  }
  return out;
}

void PercorrerLinhas(const TzrwReport& report, size_t inicio, size_t fim,
                     const ContextoPagina& contexto,
                     const std::function<void(const LinhaRelatorio&)>& linha,
                     const std::function<void(const PrintedSection&)>& cabecalho) {
  Percurso p(report);
  LinhaRelatorio ctx = contexto.linha;
  p.Paginas(inicio, std::min(fim, p.NumeroPaginas()), ctx, &linha, &cabecalho);
}

std::vector<LinhaRelatorio> LerLinhas(const TzrwReport& report) {
  std::vector<LinhaRelatorio> out;
  PercorrerLinhas(report, [&](const LinhaRelatorio& l) { out.push_back(l); });
  return out;
}

std::vector<std::string> VariaveisDasColunas(const std::vector<ColunaRelatorio>& colunas) {
  std::vector<std::string> v;
  for (const ColunaRelatorio& c : colunas) v.push_back(c.variavel);
  v.push_back(kVariaveisValor[0]);
  return v;
}

ValoresPorForma::ValoresPorForma(std::vector<std::string> variaveis)
    : variaveis_(std::move(variaveis)), valores_(variaveis_.size()) {}

const std::vector<std::optional<std::string_view>>& ValoresPorForma::De(
    const PrintedSection& secao) {
  auto it = lugares_.find(secao.Shape());
  if (it == lugares_.end()) {
    std::vector<int> l(variaveis_.size(), -1);
    for (size_t c = 0; c < variaveis_.size(); ++c)
      for (size_t i = 0; i < secao.VariableCount(); ++i)
        if (SameText(secao.Shape()->Variables[i], variaveis_[c])) {
          l[c] = static_cast<int>(i);
          break;
        }
    it = lugares_.emplace(secao.Shape(), std::move(l)).first;
  }
  todos_.clear();
  secao.ForEachVariable([&](const std::string&, std::string_view v) { todos_.push_back(v); });
  for (size_t c = 0; c < variaveis_.size(); ++c) {
    const int lugar = it->second[c];
    if (lugar >= 0)
      valores_[c] = todos_[static_cast<size_t>(lugar)];
    else
      valores_[c].reset();
  }
  return valores_;
}

bool TemDocumentos(const TzrwReport& report) {
  for (const PrintedPage& p : report.Engine().Pages())
    for (const PrintedSection& s : p.Sections)
      if (s.Kind == TTipoBanda::Linha && s.Variable(kVariaveisValor[0]) &&
          s.Variable("RChaveLctoFis"))
        return true;
  return false;
}

std::vector<ColunaRelatorio> ColunasRelatorio(const TzrwReport& report, bool documentos) {
  const ReportLayout& lay = report.Layout();
  // Captions of the column headers as printed; one that changes is given as laid out.
  std::map<std::string, std::string> impressos;
  std::set<std::string> variam;
  for (const PrintedSection* s : report.Engine().Sections()) {
    if (s->Kind != TTipoBanda::CabecalhoColunas) continue;
    for (const PrintedLabel& l : s->Labels()) {
      auto [it, novo] = impressos.emplace(l.Name, l.Text);
      if (!novo && it->second != l.Text) variam.insert(l.Name);
    }
  }
  std::vector<ColunaRelatorio> out;
  auto tem = [&](const std::string& v) {
    return std::any_of(out.begin(), out.end(),
                       [&](const ColunaRelatorio& c) { return SameText(c.variavel, v); });
  };
  for (const LayoutBand& b : lay.Bands()) {
    if (b.Kind != TTipoBanda::Linha) continue;
    for (int i : b.Labels) {
      const LayoutLabel& l = lay.Labels()[static_cast<size_t>(i)];
      if (l.ColumnIndex < 0 || l.Variables.size() != 1 || tem(l.Variables[0])) continue;
      const LayoutLabel& cab = lay.Labels()[static_cast<size_t>(l.ColumnIndex)];
      // A column whose header the report hid is left out, as on the printed page.
      if (!impressos.empty() && !impressos.count(cab.Name)) continue;
      const bool valor = std::any_of(std::begin(kVariaveisValor), std::end(kVariaveisValor),
                                     [&](const char* v) { return SameText(v, l.Variables[0]); });
      if (!valor && !documentos) continue;
      ColunaRelatorio c;
      c.variavel = l.Variables[0];
      auto it = impressos.find(cab.Name);
      c.titulo = it != impressos.end() && !variam.count(cab.Name) ? it->second : cab.Caption;
      c.direita = l.Align == TAlinhamento::Direita;
      out.push_back(std::move(c));
    }
  }
  // The value columns after the document columns, whatever the bands' order.
  std::stable_partition(out.begin(), out.end(), [](const ColunaRelatorio& c) {
    return std::none_of(std::begin(kVariaveisValor), std::end(kVariaveisValor),
                        [&](const char* v) { return SameText(v, c.variavel); });
  });
  return out;
}

bool TemDocumentos(const std::vector<LinhaRelatorio>& linhas) {
  return std::any_of(linhas.begin(), linhas.end(),
                     [](const LinhaRelatorio& l) { return l.papel == TPapelLinha::Documento; });
}

}  // namespace zfis
