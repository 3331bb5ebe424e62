#include "host/render/resumo.h"

#include <algorithm>
#include <map>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/linhas.h"

namespace zfis {

const std::vector<UFMapa>& UFsDoMapa() {
  static const std::vector<UFMapa> kUFs = {
      {"RR", "Roraima", 2, 0},
      {"AP", "Amapá", 4, 0},
      {"AM", "Amazonas", 1, 1},
      {"PA", "Pará", 3, 1},
      {"MA", "Maranhão", 4, 1},
      {"CE", "Ceará", 5, 1},
      {"RN", "Rio Grande do Norte", 6, 1},
      {"AC", "Acre", 0, 2},
      {"RO", "Rondônia", 1, 2},
      {"MT", "Mato Grosso", 2, 2},
      {"TO", "Tocantins", 3, 2},
      {"PI", "Piauí", 4, 2},
      {"PE", "Pernambuco", 5, 2},
      {"PB", "Paraíba", 6, 2},
      {"MS", "Mato Grosso do Sul", 2, 3},
      {"GO", "Goiás", 3, 3},
      {"DF", "Distrito Federal", 4, 3},
      {"BA", "Bahia", 5, 3},
      {"AL", "Alagoas", 6, 3},
      {"SP", "São Paulo", 3, 4},
      {"MG", "Minas Gerais", 4, 4},
      {"ES", "Espírito Santo", 5, 4},
      {"SE", "Sergipe", 6, 4},
      {"PR", "Paraná", 3, 5},
      {"RJ", "Rio de Janeiro", 4, 5},
      {"SC", "Santa Catarina", 3, 6},
      {"RS", "Rio Grande do Sul", 3, 7},
      {"EX", "Exterior", 6, 7},
  };
  return kUFs;
}

namespace {

// Lower-case ASCII letters of a name, accents of Portuguese letters dropped.
std::string Normalizar(const std::string& s) {
  static const std::pair<const char*, char> kAcentos[] = {
      {"á", 'a'}, {"à", 'a'}, {"â", 'a'}, {"ã", 'a'}, {"é", 'e'}, {"ê", 'e'}, {"í", 'i'},
      {"ó", 'o'}, {"ô", 'o'}, {"õ", 'o'}, {"ú", 'u'}, {"ü", 'u'}, {"ç", 'c'}, {"Á", 'a'},
      {"À", 'a'}, {"Â", 'a'}, {"Ã", 'a'}, {"É", 'e'}, {"Ê", 'e'}, {"Í", 'i'}, {"Ó", 'o'},
      {"Ô", 'o'}, {"Õ", 'o'}, {"Ú", 'u'}, {"Ç", 'c'}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool trocou = false;
    for (const auto& [a, b] : kAcentos) {
      const size_t n = std::char_traits<char>::length(a);
      if (s.compare(i, n, a) == 0) {
        out += b;
        i += n;
        trocou = true;
        break;
      }
    }
    if (trocou) continue;
    char c = s[i++];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ' ' || (!out.empty() && out.back() != ' ')) out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void Somar(EstadoResumo& e, const LinhaRelatorio& l) {
  auto v = [&](int i) { return l.valores[i].centavos.value_or(0); };
  e.valorContabil += v(0);
  e.base += v(1);
  e.imposto += v(2);
  e.st += v(6);
}

}  // namespace

std::string SiglaDoEstado(const std::string& nome) {
  static const std::map<std::string, std::string> kPorNome = [] {
    std::map<std::string, std::string> m;
    for (const UFMapa& u : UFsDoMapa()) m[Normalizar(u.nome)] = u.sigla;
    return m;
  }();
  auto it = kPorNome.find(Normalizar(nome));
  return it == kPorNome.end() ? std::string() : it->second;
}

std::vector<EmpresaResumo> ResumoPorEstado(const TzrwReport& report) {
  const OpcoesRelatorio o = LerOpcoesRelatorio(report);
  // The report's state totals: the main group's totals when the state is the main group;
  // with the establishment as the main group, the state lines inside each establishment.
  const TPapelLinha fonte = !o.quebraFilial ? TPapelLinha::TotalGrupo
                            : o.detalhado   ? TPapelLinha::TotalSubGrupo
                                            : TPapelLinha::LinhaTotal;
  std::vector<EmpresaResumo> out;
  auto empresa = [&](const LinhaRelatorio& l) -> EmpresaResumo& {
    if (out.empty() || out.back().empresa != l.empresa || out.back().nomeEmpresa != l.nomeEmpresa) {
      out.emplace_back();
      out.back().empresa = l.empresa;
      out.back().nomeEmpresa = l.nomeEmpresa;
    }
    return out.back();
  };
  // Companies in print order with their heading texts and last page.
  for (const PrintedSection* s : report.Engine().Sections()) {
    if (s->Kind != TTipoBanda::CabecalhoPagina) continue;
    const std::optional<std::string_view> e = s->Variable("REmpresa");
    if (!e) continue;
    LinhaRelatorio l;
    l.empresa = CodigoEmpresaDoCabecalho(*e);
    l.nomeEmpresa = *e;
    EmpresaResumo& r = empresa(l);
    if (const std::optional<std::string_view> t = s->Variable("RTitulo")) r.titulo = *t;
    if (const std::optional<std::string_view> p = s->Variable("RPeriodo")) r.periodo = *p;
    if (const std::optional<std::string_view> x = s->Variable("REstabelecimento"))
      r.estabelecimento = *x;
    r.ultimaPagina = s->Page;
  }
  size_t atual = 0;
  std::map<std::pair<size_t, std::string>, std::map<std::string, EstadoResumo>> acumulado;
  std::vector<std::pair<size_t, std::string>> ordem;
  PercorrerLinhas(
      report,
      [&](const LinhaRelatorio& l) {
        if (l.papel != fonte || l.movimento.empty()) return;
        for (atual = 0; atual < out.size(); ++atual)
          if (out[atual].empresa == l.empresa && out[atual].nomeEmpresa == l.nomeEmpresa) break;
        if (atual == out.size()) empresa(l);
        std::string nome = l.nomeEstado;
        if (fonte == TPapelLinha::TotalGrupo && nome.empty() && l.texto.rfind("Total ", 0) == 0)
          nome = l.texto.substr(6);
        const auto chave = std::make_pair(atual, l.movimento);
        auto [it, novo] = acumulado.try_emplace(chave);
        if (novo) ordem.push_back(chave);
        EstadoResumo& e = it->second[nome];
        e.nome = nome;
        e.sigla = SiglaDoEstado(nome);
        Somar(e, l);
      },
      {}, false);  // the state totals are never document lines
  for (const auto& chave : ordem) {
    MovimentoResumo m;
    m.movimento = chave.second;
    m.total.nome = "Total";
    for (auto& [nome, e] : acumulado[chave]) {
      m.total.valorContabil += e.valorContabil;
      m.total.base += e.base;
      m.total.imposto += e.imposto;
      m.total.st += e.st;
      m.estados.push_back(e);
    }
    const bool st = m.total.imposto == 0 && m.total.st != 0;
    for (EstadoResumo& e : m.estados) e.medida = st ? e.st : e.imposto;
    m.total.medida = st ? m.total.st : m.total.imposto;
    std::stable_sort(m.estados.begin(), m.estados.end(),
                     [](const EstadoResumo& a, const EstadoResumo& b) {
                       if (a.medida != b.medida) return a.medida > b.medida;
                       return a.valorContabil > b.valorContabil;
                     });
    out[chave.first].movimentos.push_back(std::move(m));
  }
  return out;
}

CorMapa CorDoMapa(int64_t valor, int64_t maior) {
  const double t =
      maior > 0 ? std::clamp(static_cast<double>(valor) / static_cast<double>(maior), 0.0, 1.0)
                : 0.0;
  // From a pale blue to a deep one.
  const CorMapa de = {0.76, 0.85, 0.95, false}, ate = {0.08, 0.25, 0.50, true};
  return {de.r + (ate.r - de.r) * t, de.g + (ate.g - de.g) * t, de.b + (ate.b - de.b) * t, t > 0.5};
}

int64_t MaiorDoMapa(const MovimentoResumo& m) {
  int64_t brasil = 0, todos = 0;
  for (const EstadoResumo& e : m.estados) {
    todos = std::max(todos, e.medida);
    if (e.sigla != "EX") brasil = std::max(brasil, e.medida);
  }
  return brasil > 0 ? brasil : todos;
}

CorMapa CorSemValor() {
  return {0.95, 0.95, 0.95, false};
}

namespace {

size_t Largura(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string Cortar(const std::string& s, size_t largura) {
  if (Largura(s) <= largura) return s;
  std::string out;
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      if (n + 1 >= largura) break;
      ++n;
    }
    out += s[i];
  }
  return out + "…";
}

std::string Esquerda(const std::string& s, size_t largura) {
  std::string t = Cortar(s, largura);
  return t + std::string(largura - Largura(t), ' ');
}
std::string Direita(const std::string& s, size_t largura) {
  return std::string(largura > Largura(s) ? largura - Largura(s) : 0, ' ') + s;
}

}  // namespace

void RenderizarResumoTexto(const TzrwReport& report, std::ostream& out, int largura) {
  const std::vector<EmpresaResumo> resumo = ResumoPorEstado(report);
  bool primeiro = true;
  for (const EmpresaResumo& e : resumo) {
    for (const MovimentoResumo& m : e.movimentos) {
      if (!primeiro) out << '\n';
      primeiro = false;
      out << (e.titulo.empty() ? report.Layout().Title() : e.titulo) << " — Resumo por UF — "
          << m.movimento << '\n'
          << e.nomeEmpresa;
      if (!e.periodo.empty()) out << "   Período: " << e.periodo;
      out << '\n';
      // Number columns as wide as their widest figure; the name and the bar share the rest.
      size_t w[4] = {14, 14, 14, 10};
      auto medir = [&](const EstadoResumo& x) {
        const int64_t v[4] = {x.valorContabil, x.base, x.imposto, x.st};
        for (int i = 0; i < 4; ++i) w[i] = std::max(w[i], TextoDeCentavos(v[i]).size());
      };
      for (const EstadoResumo& x : m.estados) medir(x);
      medir(m.total);
      const size_t numeros = w[0] + w[1] + w[2] + w[3] + 4;
      const size_t resto = largura > static_cast<int>(numeros + 4 + 12)
                               ? static_cast<size_t>(largura) - numeros - 4
                               : 12;
      const size_t nome = std::min<size_t>(22, std::max<size_t>(8, resto / 2));
      const size_t barra = resto > nome + 1 ? resto - nome - 1 : 0;
      const int64_t maior = m.estados.empty() ? 0 : std::max<int64_t>(0, m.estados[0].medida);
      const char* titulos[4] = {"Valor Contábil", "Base Imposto", "Valor Imposto", "Valor ST"};
      out << "UF  " << Esquerda("Estado", nome);
      for (int i = 0; i < 4; ++i) out << ' ' << Direita(titulos[i], w[i]);
      out << '\n';
      auto linha = [&](const EstadoResumo& x, bool comBarra) {
        out << Esquerda(x.sigla, 4) << Esquerda(x.nome, nome);
        const int64_t v[4] = {x.valorContabil, x.base, x.imposto, x.st};
        for (int i = 0; i < 4; ++i) out << ' ' << Direita(TextoDeCentavos(v[i]), w[i]);
        if (comBarra && barra > 0 && maior > 0 && x.medida > 0) {
          const size_t n = std::max<size_t>(
              1, static_cast<size_t>(static_cast<double>(x.medida) / static_cast<double>(maior) *
                                     static_cast<double>(barra)));
          out << ' ';
          for (size_t i = 0; i < n; ++i) out << "█";
        }
        out << '\n';
      };
      for (const EstadoResumo& x : m.estados) linha(x, true);
      linha(m.total, false);
    }
  }
}

}  // namespace zfis
