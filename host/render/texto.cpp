// Text for a terminal: the page heading on every page, the column headers, then the lines,
// laid into a given width in characters. Numbers (and codes, dates) keep every digit and
// line up under their headers; what gives way is the gaps (two blanks, then one), the long
// texts (captions, names: cut with "…"), and, when the numbers alone do not fit, the value
// columns that are zero on every line, which are left out and named at the end.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/render.h"

namespace zfis {

namespace {

size_t Tamanho(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// The first `n` characters of s, the last of them "…" when s is longer.
std::string Cortar(std::string_view s, size_t n) {
  if (Tamanho(s) <= n) return std::string(s);
  if (n == 0) return {};
  std::string out;
  size_t k = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) {
      if (k + 1 >= n) break;
      ++k;
    }
    out += s[i];
  }
  return out + "…";
}

// A line of characters being filled: a cell per character, holding its UTF-8 bytes.
struct LinhaTexto {
  struct Celula {
    char b[4] = {' ', 0, 0, 0};
    unsigned char n = 1;
  };
  std::vector<Celula> c;
  void Escrever(size_t col, std::string_view s) {
    size_t i = col;
    for (size_t p = 0; p < s.size();) {
      const unsigned char ch = static_cast<unsigned char>(s[p]);
      size_t n = ch < 0x80 ? 1 : (ch >> 5) == 6 ? 2 : (ch >> 4) == 14 ? 3 : 4;
      n = std::min(n, s.size() - p);
      if (i >= c.size()) c.resize(i + 1);
      Celula& x = c[i++];
      std::copy(s.data() + p, s.data() + p + n, x.b);
      x.n = static_cast<unsigned char>(n);
      p += n;
    }
  }
  // Appends the line without its trailing blanks, and empties it.
  void Anexar(std::string& out) {
    size_t fim = c.size();
    while (fim > 0 && c[fim - 1].n == 1 && c[fim - 1].b[0] == ' ') --fim;
    for (size_t i = 0; i < fim; ++i) out.append(c[i].b, c[i].n);
    c.clear();
  }
  std::string Texto() {
    std::string out;
    Anexar(out);
    return out;
  }
};

// Digits and the signs of numbers, dates and codes: such a text is never cut.
bool Numerico(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',' || c == '/' || c == '-' || c == ' ';
  });
}

struct Coluna {
  std::string nome;    // the header label
  std::string titulo;  // its caption as printed
  bool direita = false;
  bool visivel = false;  // printed in a column header
  bool numerica = true;  // every value a number
  bool temValor = false;
  bool soZeros = true;  // every value "0,00" (or none)
  size_t largura = 0;
  size_t larguraTitulo = 0;  // with the caption on one line
  size_t inicio = 0;
  bool omitida = false;
};

std::vector<std::string> Palavras(const std::string& s) {
  std::vector<std::string> out;
  std::string p;
  for (char c : s) {
    if (c == ' ') {
      if (!p.empty()) out.push_back(p);
      p.clear();
    } else {
      p += c;
    }
  }
  if (!p.empty()) out.push_back(p);
  return out;
}

// A caption on at most two lines of `largura`.
std::pair<std::string, std::string> DuasLinhas(const std::string& s, size_t largura) {
  if (Tamanho(s) <= largura) return {"", s};
  const std::vector<std::string> w = Palavras(s);
  std::string a, b;
  size_t i = 0;
  for (; i < w.size(); ++i) {
    const std::string t = a.empty() ? w[i] : a + " " + w[i];
    if (!a.empty() && Tamanho(t) > largura) break;
    a = t;
  }
  for (; i < w.size(); ++i) b = b.empty() ? w[i] : b + " " + w[i];
  if (b.empty()) return {"", Cortar(a, largura)};
  return {Cortar(a, largura), Cortar(b, largura)};
}

// A row of the page heading: the labels of one top, placed near their proportional places,
// in order, the long left-aligned ones cut when the row is too narrow.
void LinhaCabecalho(const std::vector<PrintedLabel>& todos, double escala, int margem,
                    size_t largura, std::string& out) {
  std::vector<size_t> ordem(todos.size());
  std::iota(ordem.begin(), ordem.end(), 0);
  std::stable_sort(ordem.begin(), ordem.end(),
                   [&](size_t a, size_t b) { return todos[a].Left < todos[b].Left; });
  std::vector<const PrintedLabel*> labels;
  for (size_t i : ordem) labels.push_back(&todos[i]);
  std::vector<std::string> textos;
  for (const PrintedLabel* l : labels) textos.emplace_back(l->Text);
  auto total = [&]() {
    size_t t = textos.empty() ? 0 : textos.size() - 1;
    for (const std::string& s : textos) t += Tamanho(s);
    return t;
  };
  while (total() > largura) {
    size_t maior = textos.size();
    for (size_t i = 0; i < textos.size(); ++i)
      if (labels[i]->Align != TAlinhamento::Direita && !Numerico(textos[i]) &&
          (maior == textos.size() || Tamanho(textos[i]) > Tamanho(textos[maior])))
        maior = i;
    if (maior == textos.size() || Tamanho(textos[maior]) <= 8) break;
    textos[maior] =
        Cortar(textos[maior], std::max<size_t>(8, Tamanho(textos[maior]) - (total() - largura)));
  }
  LinhaTexto linha;
  size_t fim = 0;  // first free column
  for (size_t i = 0; i < labels.size(); ++i) {
    const PrintedLabel& l = *labels[i];
    const size_t n = Tamanho(textos[i]);
    const long ini = std::lround((l.Left - margem) * escala);
    const long caixa = std::lround(l.Width * escala);
    long pos = ini;
    if (l.Align == TAlinhamento::Direita) pos = ini + caixa - static_cast<long>(n);
    if (l.Align == TAlinhamento::Centro) pos = ini + (caixa - static_cast<long>(n)) / 2;
    // What follows must still fit.
    size_t resto = 0;
    for (size_t j = i + 1; j < labels.size(); ++j) resto += Tamanho(textos[j]) + 1;
    const long limite = static_cast<long>(largura) - static_cast<long>(resto + n);
    pos = std::min(pos, limite);
    pos = std::max<long>(pos, static_cast<long>(fim) + (i > 0 ? 1 : 0));
    pos = std::max<long>(pos, 0);
    linha.Escrever(static_cast<size_t>(pos), textos[i]);
    fim = static_cast<size_t>(pos) + n;
  }
  linha.Anexar(out);
  out += '\n';
}

}  // namespace

void RenderizarTexto(const TzrwReport& report, std::ostream& out, int largura,
                     const Paralelismo& p) {
  const ReportLayout& lay = report.Layout();
  const size_t N = static_cast<size_t>(largura > 0 ? largura : 132);
  const int margem = lay.MarginLeft();
  const double escala =
      static_cast<double>(N) / std::max(1, lay.PageWidth() - lay.MarginLeft() - lay.MarginRight());

  // The columns: the column-header labels by place, and which line labels sit under them.
  std::vector<Coluna> colunas;
  std::map<std::string, size_t, TzNomeMenor> porRotulo;  // line label -> column
  if (const LayoutBand* cab = lay.ColumnHeaderBand()) {
    std::vector<int> ids = cab->Labels;
    std::sort(ids.begin(), ids.end(), [&](int a, int b) {
      return lay.Labels()[static_cast<size_t>(a)].Left < lay.Labels()[static_cast<size_t>(b)].Left;
    });
    std::map<int, size_t> porId;
    for (int id : ids) {
      const LayoutLabel& l = lay.Labels()[static_cast<size_t>(id)];
      Coluna c;
      c.nome = l.Name;
      c.titulo = l.Caption;
      c.direita = l.Align == TAlinhamento::Direita;
      porId[id] = colunas.size();
      colunas.push_back(c);
    }
    for (const LayoutLabel& l : lay.Labels())
      if (l.ColumnIndex >= 0 && porId.count(l.ColumnIndex))
        porRotulo[l.Name] = porId[l.ColumnIndex];
  }
  // The column under each label of a section's shape (-1: none), found once per shape.
  using Lugares = std::unordered_map<const SectionShape*, std::vector<int>>;
  auto lugaresDe = [&porRotulo](Lugares& lugares,
                                const PrintedSection& s) -> const std::vector<int>& {
    auto it = lugares.find(s.Shape());
    if (it != lugares.end()) return it->second;
    std::vector<int> l(s.LabelCount(), -1);
    for (size_t i = 0; i < s.LabelCount(); ++i)
      if (auto r = porRotulo.find(s.LabelShapeAt(i).Name); r != porRotulo.end())
        l[i] = static_cast<int>(r->second);
    return lugares.emplace(s.Shape(), std::move(l)).first->second;
  };
  const std::vector<PrintedPage>& paginas = report.Engine().Pages();
  const std::vector<size_t> inicios = InicioDosBlocos(paginas.size(), p);
  auto fimDoBloco = [&](size_t k) { return FimDoBloco(inicios, k, paginas.size()); };
  const unsigned hilos = HilosSaida(p.hilos);
  auto recuo = [](int left) { return static_cast<size_t>(std::max(0, (left - 30) / 18) * 2); };
  // Captions as printed, widths and kinds of the values; what the caption labels need. Each
  // block of pages apart, then put together in page order.
  struct Medidas {
    std::vector<Coluna> colunas;
    size_t legenda = 0;  // the widest caption of a line with values, with its indentation
  };
  std::vector<Medidas> medidas(inicios.size(), Medidas{colunas, 0});
  EmParalelo(inicios.size(), hilos, [&](size_t k) {
    std::vector<Coluna>& cols = medidas[k].colunas;
    size_t& legenda = medidas[k].legenda;
    Lugares lugares;
    for (size_t pg = inicios[k]; pg < fimDoBloco(k); ++pg)
      for (const PrintedSection& sec : paginas[pg].Sections) {
        const PrintedSection* s = &sec;
        if (s->Kind == TTipoBanda::CabecalhoColunas) {
          for (const PrintedLabel& l : s->Labels())
            for (Coluna& c : cols)
              if (SameText(c.nome, l.Name) && !c.visivel) {
                c.visivel = true;
                c.titulo = l.Text;
              }
          continue;
        }
        if (s->Kind != TTipoBanda::Linha) continue;
        const std::vector<int>& lugar = lugaresDe(lugares, *s);
        bool temColuna = false;
        for (size_t i = 0; i < lugar.size(); ++i) {
          if (lugar[i] < 0) continue;
          const std::string_view texto = s->LabelTextAt(i);
          Coluna& c = cols[static_cast<size_t>(lugar[i])];
          if (texto.empty()) continue;
          temColuna = true;
          c.temValor = true;
          c.largura = std::max(c.largura, Tamanho(texto));
          c.numerica = c.numerica && Numerico(texto);
          c.soZeros = c.soZeros && texto == "0,00";
        }
        if (temColuna)
          for (size_t i = 0; i < lugar.size(); ++i) {
            const PrintedLabelData& l = s->LabelShapeAt(i);
            if (lugar[i] >= 0 || !l.IsField) continue;
            const std::string_view texto = s->LabelTextAt(i);
            if (!texto.empty()) legenda = std::max(legenda, recuo(l.Left) + Tamanho(texto));
          }
      }
  });
  size_t legenda = 0;
  for (const Medidas& m : medidas) {
    legenda = std::max(legenda, m.legenda);
    for (size_t i = 0; i < colunas.size(); ++i) {
      Coluna& c = colunas[i];
      const Coluna& x = m.colunas[i];
      if (x.visivel && !c.visivel) {
        c.visivel = true;
        c.titulo = x.titulo;
      }
      c.temValor = c.temValor || x.temValor;
      c.largura = std::max(c.largura, x.largura);
      c.numerica = c.numerica && x.numerica;
      c.soZeros = c.soZeros && x.soZeros;
    }
  }
  medidas.clear();
  // Columns without a header or without any value take no room.
  std::vector<size_t> esquerda, direita;
  for (size_t i = 0; i < colunas.size(); ++i) {
    Coluna& c = colunas[i];
    if (!c.visivel || !c.temValor) {
      c.omitida = true;
      continue;
    }
    size_t palavra = 0;
    for (const std::string& w : Palavras(c.titulo)) palavra = std::max(palavra, Tamanho(w));
    // A caption goes on two lines rather than cut a word, and on one when there is room.
    c.largura = std::max(c.largura, palavra);
    c.larguraTitulo = std::max(c.largura, Tamanho(c.titulo));
    (c.direita ? direita : esquerda).push_back(i);
  }

  // Fit: gaps of two, then of one; then leave out the value columns of zeros only.
  size_t gap = 2;
  size_t larguraEsquerda = 0;
  auto medir = [&]() {
    size_t d = 0;
    for (size_t i : direita)
      if (!colunas[i].omitida) d += colunas[i].largura + gap;
    size_t docs = 0, minimo = 0;
    for (size_t i : esquerda) {
      docs += colunas[i].largura + gap;
      minimo +=
          (colunas[i].numerica ? colunas[i].largura : std::min<size_t>(colunas[i].largura, 3)) +
          gap;
    }
    // The captions share the left part with the document columns.
    const size_t desejada = std::max(docs, legenda);
    const size_t menor = std::max(minimo, std::min<size_t>(legenda, 12));
    const size_t livre = N > d ? N - d : 0;
    larguraEsquerda = std::clamp(livre, menor, std::max(menor, desejada));
    return larguraEsquerda + d;
  };
  {
    // Captions on one line when everything fits so.
    std::vector<size_t> estreitas;
    for (Coluna& c : colunas) {
      estreitas.push_back(c.largura);
      c.largura = c.larguraTitulo;
    }
    if (medir() > N)
      for (size_t i = 0; i < colunas.size(); ++i) colunas[i].largura = estreitas[i];
  }
  if (medir() > N) {
    gap = 1;
    if (medir() > N) {
      for (size_t i : direita)
        if (colunas[i].soZeros) colunas[i].omitida = true;
      medir();
    }
  }
  // Document columns: their full width while the left part allows, the texts narrowed.
  {
    size_t docs = 0;
    for (size_t i : esquerda) docs += colunas[i].largura + gap;
    for (size_t k = esquerda.size(); docs > larguraEsquerda && k-- > 0;) {
      Coluna& c = colunas[esquerda[k]];
      if (c.numerica) continue;
      const size_t corte =
          std::min(c.largura - std::min<size_t>(c.largura, 3), docs - larguraEsquerda);
      c.largura -= corte;
      docs -= corte;
    }
    size_t x = 0;
    for (size_t i : esquerda) {
      colunas[i].inicio = x;
      x += colunas[i].largura + gap;
    }
    larguraEsquerda = std::max(larguraEsquerda, x);
    x = larguraEsquerda;
    for (size_t i : direita) {
      if (colunas[i].omitida) continue;
      colunas[i].inicio = x;
      x += colunas[i].largura + gap;
    }
  }
  const size_t inicioValores = larguraEsquerda;

  EscreverEmBlocos(out, inicios.size(), hilos, [&](size_t k, std::string& texto) {
    Lugares lugares;
    LinhaTexto linha;
    for (size_t pg = inicios[k]; pg < fimDoBloco(k); ++pg) {
      if (pg > 0) texto += '\n';
      for (const PrintedSection& s : paginas[pg].Sections) {
        if (s.Kind == TTipoBanda::CabecalhoPagina) {
          std::map<int, std::vector<PrintedLabel>> linhas;
          for (const PrintedLabel& l : s.Labels())
            if (!l.Text.empty()) linhas[l.Top / 12].push_back(l);
          for (auto& [topo, ls] : linhas) LinhaCabecalho(ls, escala, margem, N, texto);
          continue;
        }
        if (s.Kind == TTipoBanda::CabecalhoColunas) {
          LinhaTexto a, b;
          for (const Coluna& c : colunas) {
            if (c.omitida) continue;
            auto [l1, l2] = DuasLinhas(c.titulo, c.largura);
            auto pos = [&](const std::string& t) {
              return c.direita ? c.inicio + c.largura - Tamanho(t) : c.inicio;
            };
            if (!l1.empty()) a.Escrever(pos(l1), l1);
            b.Escrever(pos(l2), l2);
          }
          const std::string t = a.Texto();
          if (!t.empty()) {
            texto += t;
            texto += '\n';
          }
          b.Anexar(texto);
          texto += '\n';
          continue;
        }
        const std::vector<int>& lugar = lugaresDe(lugares, s);
        bool valores = false;
        // A line with values keeps its caption left of them; one without takes the width.
        for (size_t i = 0; i < lugar.size() && !valores; ++i)
          valores = lugar[i] >= 0 && !colunas[static_cast<size_t>(lugar[i])].omitida &&
                    !s.LabelTextAt(i).empty();
        for (size_t i = 0; i < lugar.size(); ++i) {
          const std::string_view t = s.LabelTextAt(i);
          if (t.empty()) continue;
          if (lugar[i] < 0) {
            // A caption: indented by its level, as wide as the left part on a line of values.
            const size_t r = recuo(s.LabelShapeAt(i).Left);
            const size_t espaco = valores ? (inicioValores > r + gap ? inicioValores - r - gap : 1)
                                          : (N > r ? N - r : 1);
            linha.Escrever(r, Cortar(t, espaco));
            continue;
          }
          const Coluna& c = colunas[static_cast<size_t>(lugar[i])];
          if (c.omitida) continue;
          if (c.direita || c.numerica) {
            const size_t n = Tamanho(t);
            linha.Escrever(c.direita && n <= c.largura ? c.inicio + c.largura - n : c.inicio, t);
          } else {
            linha.Escrever(c.inicio, Cortar(t, c.largura));
          }
        }
        linha.Anexar(texto);
        texto += '\n';
      }
    }
  });
  std::vector<std::string> omitidas;
  for (const Coluna& c : colunas)
    if (c.omitida && c.visivel && c.temValor) omitidas.push_back(c.titulo);
  if (!omitidas.empty()) {
    std::string t = "Colunas zeradas em todo o relatório, omitidas para caber em " +
                    std::to_string(N) + " colunas: ";
    for (size_t i = 0; i < omitidas.size(); ++i) t += (i ? ", " : "") + omitidas[i];
    t += ".";
    out << '\n';
    // Word-wrapped into the width.
    std::string linha;
    for (const std::string& w : Palavras(t)) {
      if (!linha.empty() && Tamanho(linha) + 1 + Tamanho(w) > N) {
        out << linha << '\n';
        linha.clear();
      }
      linha += (linha.empty() ? "" : " ") + w;
    }
    if (!linha.empty()) out << linha << '\n';
  }
}

}  // namespace zfis
