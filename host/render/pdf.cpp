#include "host/render/pdf.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <pango/pangocairo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/linhas.h"
#include "host/render/partes.h"
#include "host/render/render.h"
#include "host/render/resumo.h"

namespace zfis {

namespace {

namespace fs = std::filesystem;

// Reports of this many pages or more are drawn in parts side by side, at most kPartes.
constexpr std::size_t kPaginasPorParte = 1500;
constexpr std::size_t kPartes = kHilosSaida;

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct FontDescDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};

cairo_status_t Escrever(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::ostream*>(closure);
  out->write(reinterpret_cast<const char*>(data), length);
  return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

struct ScaledFontDeleter {
  void operator()(cairo_scaled_font_t* f) const { cairo_scaled_font_destroy(f); }
};
using FonteCairo = std::unique_ptr<cairo_scaled_font_t, ScaledFontDeleter>;

FonteCairo Referencia(cairo_scaled_font_t* f) {
  return FonteCairo(cairo_scaled_font_reference(f));
}

// A label's text shaped once: its glyphs with the offsets pango's renderer would add to the
// point the layout is drawn at (its run's place and the glyph's own, in pango units, kept
// apart so the sums come out as pango's do), and the clusters that tie them to the bytes
// of the text, which the PDF keeps as its text layer. A text pango draws otherwise (more
// than one font, a right-to-left run, a glyph it draws as a box) keeps its layout instead.
struct Forma {
  struct Glifo {
    unsigned long indice;
    int corridaX, corridaY, x, y;
  };
  double natural = 0;
  int largura = 0;  // natural, in pango units
  FonteCairo fonte;
  std::vector<Glifo> glifos;
  std::string texto;
  std::vector<cairo_text_cluster_t> clusters;
  std::unique_ptr<PangoLayout, GObjectDeleter> layout;  // only when fonte is null
};

// Reads the glyphs out of a laid-out text; false when it is not one plain line of one font.
bool LerGlifos(PangoLayout* layout, Forma& f) {
  if (pango_layout_get_line_count(layout) != 1) return false;
  const char* texto = pango_layout_get_text(layout);
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  PangoRectangle linha;
  pango_layout_iter_get_line_extents(it, nullptr, &linha);
  const int base = pango_layout_iter_get_baseline(it);
  pango_layout_iter_free(it);
  PangoLayoutLine* l = pango_layout_get_line_readonly(layout, 0);
  int deslocamento = 0;
  for (GSList* r = l->runs; r; r = r->next) {
    auto* run = static_cast<PangoGlyphItem*>(r->data);
    PangoItem* item = run->item;
    if (item->analysis.level % 2 != 0 || run->y_offset != 0 || run->start_x_offset != 0)
      return false;
    // Only the showing of invisible characters, which single-paragraph mode sets and shaping
    // has already applied; anything the renderer would act on is left to pango.
    for (GSList* a = item->analysis.extra_attrs; a; a = a->next)
      if (static_cast<PangoAttribute*>(a->data)->klass->type != PANGO_ATTR_SHOW) return false;
    cairo_scaled_font_t* sf =
        pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(item->analysis.font));
    if (!sf || cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) return false;
    if (!f.fonte)
      f.fonte = Referencia(sf);
    else if (f.fonte.get() != sf)
      return false;
    const int corridaX = linha.x + deslocamento, corridaY = base;
    PangoGlyphString* gs = run->glyphs;
    int posicao = 0;
    for (int i = 0; i < gs->num_glyphs; ++i) {
      const PangoGlyphInfo& g = gs->glyphs[i];
      if (g.glyph == PANGO_GLYPH_EMPTY || (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) != 0) return false;
      f.glifos.push_back(
          {g.glyph, corridaX, corridaY, posicao + g.geometry.x_offset, g.geometry.y_offset});
      posicao += g.geometry.width;
    }
    f.texto.append(texto + item->offset, static_cast<std::size_t>(item->length));
    PangoGlyphItemIter c;
    for (gboolean tem = pango_glyph_item_iter_init_start(&c, run, texto); tem;
         tem = pango_glyph_item_iter_next_cluster(&c))
      f.clusters.push_back({c.end_index - c.start_index, c.end_glyph - c.start_glyph});
    deslocamento += pango_glyph_string_get_width(gs);
  }
  return true;
}

// The glyphs of consecutive labels in one font, drawn as one text operation: the PDF
// surface records, analyses and writes each operation of a page, so ten thousand pages of
// short texts cost far less as a few long ones. The order of the texts stays as drawn.
class LoteGlifos {
 public:
  void Juntar(cairo_t* cr, const Forma& f, double x, double y) {
    if (fonte_.get() != f.fonte.get()) {
      Desenhar(cr);
      fonte_ = Referencia(f.fonte.get());
    }
    for (const Forma::Glifo& g : f.glifos) {
      const double bx = x + static_cast<double>(g.corridaX) / PANGO_SCALE;
      const double by = y + static_cast<double>(g.corridaY) / PANGO_SCALE;
      glifos_.push_back({g.indice, bx + static_cast<double>(g.x) / PANGO_SCALE,
                         g.y == 0 ? by : by + static_cast<double>(g.y) / PANGO_SCALE});
    }
    texto_ += f.texto;
    clusters_.insert(clusters_.end(), f.clusters.begin(), f.clusters.end());
  }
  void Desenhar(cairo_t* cr) {
    if (!glifos_.empty()) {
      cairo_set_scaled_font(cr, fonte_.get());
      cairo_show_text_glyphs(cr, texto_.data(), static_cast<int>(texto_.size()), glifos_.data(),
                             static_cast<int>(glifos_.size()), clusters_.data(),
                             static_cast<int>(clusters_.size()), cairo_text_cluster_flags_t{});
    }
    glifos_.clear();
    texto_.clear();
    clusters_.clear();
  }

 private:
  FonteCairo fonte_;
  std::vector<cairo_glyph_t> glifos_;
  std::string texto_;
  std::vector<cairo_text_cluster_t> clusters_;
};

// Shaped label texts of one render by weight, size and alignment, then text: a detailed
// report repeats the same amounts, dates, CFOPs and captions on every page, and shaping a
// text costs far more than drawing it. Each style shapes through one layout of its own.
// Emptied when full, so its memory stays bounded.
class FormasProntas {
 public:
  FormasProntas(PangoContext* context, std::string family)
      : context_(context), family_(std::move(family)) {}

  // The shape of a label's text; valid until the next call.
  const Forma& Achar(const PrintedLabel& l) {
    Estilo& e = EstiloDe(l);
    texto_.assign(l.Text);
    if (Compor(e, texto_, composta_)) return composta_;
    auto it = e.formas.find(texto_);
    if (it != e.formas.end()) return it->second;
    if (total_ >= kMaximo) {
      for (Estilo& x : estilos_) x.formas.clear();
      total_ = 0;
    }
    ++total_;
    Forma& f = e.formas[texto_];
    if (!Moldar(e, texto_, f)) {
      f.fonte.reset();
      f.glifos.clear();
      f.texto.clear();
      f.clusters.clear();
      f.layout = NovoLayout(l);
      pango_layout_set_text(f.layout.get(), l.Text.data(), static_cast<int>(l.Text.size()));
    }
    return f;
  }

 private:
  // Texts of digits and separators (amounts, dates, numbers, CFOPs) are most of a detailed
  // report's texts and nearly all distinct. Where the font's glyphs for them do not act on
  // each other (no kerning, no ligature: checked pair by pair when the style is first
  // used), such a text is put together from each character's glyph, as shaping it would.
  struct Caractere {
    bool ok = false;
    unsigned long indice = 0;
    int largura = 0, x = 0, y = 0;
  };
  struct Composicao {
    bool pronta = false;
    std::array<Caractere, 128> caracteres;
    int corridaX = 0, corridaY = 0;
    FonteCairo fonte;
  };
  struct Estilo {
    bool negrito;
    double tamanho;
    TAlinhamento align;
    std::unique_ptr<PangoLayout, GObjectDeleter> layout;
    std::unordered_map<std::string, Forma> formas;
    Composicao composicao;
  };
  static constexpr std::size_t kMaximo = 32768;
  static constexpr std::string_view kComponiveis = "0123456789.,/-:";

  // Shapes `texto` in the style; false when pango must draw it (f.natural is set either way).
  static bool Moldar(Estilo& e, const std::string& texto, Forma& f) {
    pango_layout_set_text(e.layout.get(), texto.c_str(), static_cast<int>(texto.size()));
    pango_layout_get_size(e.layout.get(), &f.largura, nullptr);
    f.natural = static_cast<double>(f.largura) / PANGO_SCALE;
    return LerGlifos(e.layout.get(), f);
  }

  static void PrepararComposicao(Estilo& e) {
    Composicao& c = e.composicao;
    c.pronta = true;
    bool primeiro = true;
    for (char ch : kComponiveis) {
      Forma f;
      if (!Moldar(e, std::string(1, ch), f) || f.glifos.size() != 1 || f.clusters.size() != 1 ||
          f.clusters[0].num_bytes != 1 || f.clusters[0].num_glyphs != 1)
        continue;
      const Forma::Glifo& g = f.glifos[0];
      if (primeiro) {
        c.fonte = std::move(f.fonte);
        c.corridaX = g.corridaX;
        c.corridaY = g.corridaY;
        primeiro = false;
      } else if (c.fonte.get() != f.fonte.get() || g.corridaX != c.corridaX ||
                 g.corridaY != c.corridaY) {
        continue;
      }
      c.caracteres[static_cast<unsigned char>(ch)] = {true, g.indice, f.largura, g.x, g.y};
    }
    Forma par, junto;
    for (char a : kComponiveis)
      for (char b : kComponiveis) {
        Caractere& ca = c.caracteres[static_cast<unsigned char>(a)];
        Caractere& cb = c.caracteres[static_cast<unsigned char>(b)];
        if (!ca.ok || !cb.ok) continue;
        const std::string texto{a, b};
        par = Forma{};
        junto = Forma{};
        const bool moldado = Moldar(e, texto, par);
        if (!moldado || !Compor(e, texto, junto) || !Iguais(par, junto)) ca.ok = cb.ok = false;
      }
  }

  static bool Iguais(const Forma& a, const Forma& b) {
    if (a.largura != b.largura || a.fonte.get() != b.fonte.get() || a.texto != b.texto ||
        a.glifos.size() != b.glifos.size() || a.clusters.size() != b.clusters.size())
      return false;
    for (std::size_t i = 0; i < a.glifos.size(); ++i) {
      const Forma::Glifo &x = a.glifos[i], &y = b.glifos[i];
      if (x.indice != y.indice || x.corridaX != y.corridaX || x.corridaY != y.corridaY ||
          x.x != y.x || x.y != y.y)
        return false;
    }
    for (std::size_t i = 0; i < a.clusters.size(); ++i)
      if (a.clusters[i].num_bytes != b.clusters[i].num_bytes ||
          a.clusters[i].num_glyphs != b.clusters[i].num_glyphs)
        return false;
    return true;
  }

  // Puts `texto` together from its characters' glyphs; false when one of them cannot be.
  static bool Compor(Estilo& e, const std::string& texto, Forma& f) {
    if (!e.composicao.pronta) PrepararComposicao(e);
    const Composicao& c = e.composicao;
    for (char ch : texto) {
      const auto u = static_cast<unsigned char>(ch);
      if (u >= c.caracteres.size() || !c.caracteres[u].ok) return false;
    }
    f.glifos.clear();
    f.clusters.assign(texto.size(), cairo_text_cluster_t{1, 1});
    f.texto = texto;
    f.layout.reset();
    if (f.fonte.get() != c.fonte.get()) f.fonte = Referencia(c.fonte.get());
    int posicao = 0;
    for (char ch : texto) {
      const Caractere& x = c.caracteres[static_cast<unsigned char>(ch)];
      f.glifos.push_back({x.indice, c.corridaX, c.corridaY, posicao + x.x, x.y});
      posicao += x.largura;
    }
    f.largura = posicao;
    f.natural = static_cast<double>(posicao) / PANGO_SCALE;
    return true;
  }

  std::unique_ptr<PangoLayout, GObjectDeleter> NovoLayout(const PrintedLabel& l) {
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_layout_new(context_));
    std::unique_ptr<PangoFontDescription, FontDescDeleter> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family_.c_str());
    pango_font_description_set_weight(font.get(), l.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(),
                                             (l.FontSize > 0 ? l.FontSize : 7) * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_CHAR);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    PangoAlignment align = l.Align == TAlinhamento::Direita  ? PANGO_ALIGN_RIGHT
                           : l.Align == TAlinhamento::Centro ? PANGO_ALIGN_CENTER
                                                             : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout.get(), align);
    pango_layout_set_width(layout.get(), -1);
    return layout;
  }

  Estilo& EstiloDe(const PrintedLabel& l) {
    for (Estilo& e : estilos_)
      if (e.negrito == l.Bold && e.tamanho == l.FontSize && e.align == l.Align) return e;
    estilos_.push_back({l.Bold, l.FontSize, l.Align, NovoLayout(l), {}, {}});
    return estilos_.back();
  }

  PangoContext* context_;
  std::string family_;
  std::deque<Estilo> estilos_;
  std::size_t total_ = 0;
  Forma composta_;
  std::string texto_;  // the label's text being looked up
};

void Rotulo(cairo_t* cr, FormasProntas& prontas, LoteGlifos& lote, const PrintedSection& s,
            const PrintedLabel& l) {
  const Forma& f = prontas.Achar(l);
  const double width = l.Width;
  const double natural = f.natural;
  double x = l.Left;
  const double y = s.Top + l.Top;
  bool recorte = false;
  if (natural <= width || l.AutoSize) {
    // Fits (or may grow): place it by its alignment inside the label's box.
    if (l.Align == TAlinhamento::Direita)
      x = l.Left + width - natural;
    else if (l.Align == TAlinhamento::Centro)
      x = l.Left + (width - natural) / 2;
  } else if (l.Align == TAlinhamento::Direita) {
    // A number wider than its column grows to the left rather than losing digits.
    x = l.Left + width - natural;
  } else {
    recorte = true;
  }
  if (!recorte && f.fonte) {
    // Where pango would start: the current point, as cairo keeps it.
    cairo_move_to(cr, x, y);
    double px = 0, py = 0;
    cairo_get_current_point(cr, &px, &py);
    lote.Juntar(cr, f, px, py);
    return;
  }
  lote.Desenhar(cr);
  cairo_save(cr);
  if (recorte) {
    cairo_rectangle(cr, l.Left, y, width, s.Height);
    cairo_clip(cr);
  }
  cairo_move_to(cr, x, y);
  if (f.fonte) {
    double px = 0, py = 0;
    cairo_get_current_point(cr, &px, &py);
    lote.Juntar(cr, f, px, py);
    lote.Desenhar(cr);
  } else {
    pango_cairo_show_layout(cr, f.layout.get());
  }
  cairo_restore(cr);
}

// A text at (x, y) in a box of `largura` (0: as wide as it is), aligned in it.
void Texto(cairo_t* cr, PangoLayout* layout, const std::string& family, const std::string& texto,
           double x, double y, double tamanho, bool negrito = false,
           TAlinhamento align = TAlinhamento::Esquerda, double largura = 0,
           const CorMapa* cor = nullptr) {
  std::unique_ptr<PangoFontDescription, FontDescDeleter> font(pango_font_description_new());
  pango_font_description_set_family(font.get(), family.c_str());
  pango_font_description_set_weight(font.get(), negrito ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(font.get(), tamanho * PANGO_SCALE);
  pango_layout_set_font_description(layout, font.get());
  pango_layout_set_width(layout, -1);
  pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
  pango_layout_set_text(layout, texto.c_str(), static_cast<int>(texto.size()));
  int w = 0;
  pango_layout_get_size(layout, &w, nullptr);
  const double natural = static_cast<double>(w) / PANGO_SCALE;
  if (align == TAlinhamento::Direita)
    x += largura - natural;
  else if (align == TAlinhamento::Centro)
    x += (largura - natural) / 2;
  cairo_save(cr);
  if (cor)
    cairo_set_source_rgb(cr, cor->r, cor->g, cor->b);
  else
    cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
}

void Retangulo(cairo_t* cr, double x, double y, double w, double h, const CorMapa& cor) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, cor.r, cor.g, cor.b);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
}

void Linha(cairo_t* cr, double x0, double y, double x1, double largura = 0.5) {
  cairo_save(cr);
  cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
  cairo_set_line_width(cr, largura);
  cairo_move_to(cr, x0, y);
  cairo_line_to(cr, x1, y);
  cairo_stroke(cr);
  cairo_restore(cr);
}

// One page per movement: the heading, the states' table with a bar of the tax, and the
// tile map of Brazil shaded by the tax, with its legend.
void PaginasResumo(cairo_t* cr, PangoLayout* layout, const ReportLayout& lay,
                   const EmpresaResumo& e) {
  const std::string& fonte = lay.FontFamily();
  const double esq = lay.MarginLeft(), dir = lay.PageWidth() - lay.MarginRight();
  const double topo = lay.MarginTop(), base = lay.PageHeight() - lay.MarginBottom();
  for (const MovimentoResumo& m : e.movimentos) {
    Texto(cr, layout, fonte, e.nomeEmpresa, esq, topo, 9, true);
    Texto(cr, layout, fonte, "Resumo por UF", dir - 160, topo, 8, false, TAlinhamento::Direita,
          160);
    Texto(cr, layout, fonte,
          (e.titulo.empty() ? lay.Title() : e.titulo) + " — Resumo por UF — " + m.movimento, esq,
          topo + 14, 11, true, TAlinhamento::Centro, dir - esq);
    Texto(cr, layout, fonte, "Estabelecimento: " + e.estabelecimento, esq, topo + 32, 8);
    Texto(cr, layout, fonte, "Período: " + e.periodo, esq + 380, topo + 32, 8);
    Linha(cr, esq, topo + 46, dir);

    // The table.
    const double colUF = esq, colNome = esq + 22, colNum = esq + 128;
    const double larguraNum = 70, colBarra = colNum + 4 * larguraNum + 10, larguraBarra = 130;
    const size_t linhas = m.estados.size() + 2;
    const double y0 = topo + 56;
    const double altura = std::min(15.0, (base - y0) / static_cast<double>(linhas));
    const double corpo = std::min(7.5, altura * 0.55);
    const char* titulos[4] = {"Valor Contábil", "Base Imposto", "Valor Imposto", "Valor ST"};
    double y = y0;
    Texto(cr, layout, fonte, "UF", colUF, y, corpo, true);
    Texto(cr, layout, fonte, "Estado", colNome, y, corpo, true);
    for (int i = 0; i < 4; ++i)
      Texto(cr, layout, fonte, titulos[i], colNum + i * larguraNum, y, corpo, true,
            TAlinhamento::Direita, larguraNum);
    Texto(cr, layout, fonte, "Imposto por UF", colBarra, y, corpo, true);
    y += altura;
    Linha(cr, esq, y - 2, colBarra + larguraBarra);
    const int64_t maior = m.estados.empty() ? 0 : std::max<int64_t>(0, m.estados.front().medida);
    auto linha = [&](const EstadoResumo& x, bool total) {
      Texto(cr, layout, fonte, x.sigla, colUF, y, corpo, total);
      Texto(cr, layout, fonte, x.nome, colNome, y, corpo, total);
      const int64_t v[4] = {x.valorContabil, x.base, x.imposto, x.st};
      for (int i = 0; i < 4; ++i)
        Texto(cr, layout, fonte, TextoDeCentavos(v[i]), colNum + i * larguraNum, y, corpo, total,
              TAlinhamento::Direita, larguraNum);
      if (!total && maior > 0 && x.medida > 0)
        Retangulo(cr, colBarra, y + altura * 0.12,
                  std::max(1.0, larguraBarra * static_cast<double>(x.medida) /
                                    static_cast<double>(maior)),
                  altura * 0.62, kCorBarra);
      y += altura;
    };
    for (const EstadoResumo& x : m.estados) linha(x, false);
    Linha(cr, esq, y - 1, colBarra + larguraBarra);
    linha(m.total, true);

    // The tile map.
    const double mx = colBarra + larguraBarra + 40, my = y0 + 16;
    const double passo = std::min((dir - mx) / 7.0, (base - my - 40) / 8.0), lado = passo * 0.88;
    Texto(cr, layout, fonte, "Valor do imposto por UF", mx, y0, 8, true);
    const int64_t maiorMapa = MaiorDoMapa(m);
    std::map<std::string, const EstadoResumo*> porSigla;
    for (const EstadoResumo& x : m.estados)
      if (!x.sigla.empty()) porSigla[x.sigla] = &x;
    for (const UFMapa& u : UFsDoMapa()) {
      auto it = porSigla.find(u.sigla);
      const CorMapa c =
          it == porSigla.end() ? CorSemValor() : CorDoMapa(it->second->medida, maiorMapa);
      const bool exterior = std::string(u.sigla) == "EX";
      const double x = mx + u.coluna * passo + (exterior ? passo * 0.15 : 0);
      const double ty = my + u.linha * passo;
      Retangulo(cr, x, ty, lado, lado, c);
      if (exterior) {
        cairo_save(cr);
        cairo_set_source_rgb(cr, 0.45, 0.45, 0.45);
        cairo_set_line_width(cr, 0.6);
        const double tracos[] = {2.0, 1.5};
        cairo_set_dash(cr, tracos, 2, 0);
        cairo_rectangle(cr, x, ty, lado, lado);
        cairo_stroke(cr);
        cairo_restore(cr);
      }
      const CorMapa branco = {1, 1, 1, true}, escuro = {0.13, 0.13, 0.13, false};
      Texto(cr, layout, fonte, u.sigla, x, ty + lado / 2 - 4.5, 7.5, true, TAlinhamento::Centro,
            lado, c.textoClaro ? &branco : &escuro);
    }
    // Legend: the scale from zero to the largest tax, and the grey of no figures.
    const double ly = my + 8 * passo + 6;
    for (int i = 0; i < 60; ++i) Retangulo(cr, mx + i * 2.0, ly, 2.05, 8, CorDoMapa(i, 59));
    Texto(cr, layout, fonte, "0,00", mx, ly + 10, 6.5);
    Texto(cr, layout, fonte, TextoDeCentavos(maiorMapa), mx, ly + 10, 6.5, false,
          TAlinhamento::Direita, 120);
    Retangulo(cr, mx + 135, ly, 8, 8, CorSemValor());
    Texto(cr, layout, fonte, "sem valores", mx + 147, ly, 6.5);
    cairo_show_page(cr);
  }
}

// Pages [inicio, fim) of the report as a PDF document of their own, with the summary of
// each company whose last page is among them.
void RenderizarPaginas(const TzrwReport& report, const std::vector<EmpresaResumo>& resumos,
                       std::size_t inicio, std::size_t fim, std::ostream& out) {
  const ReportLayout& lay = report.Layout();
  std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter> surface(
      cairo_pdf_surface_create_for_stream(Escrever, &out, lay.PageWidth(), lay.PageHeight()));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw Exception("Não foi possível criar o PDF.");
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, lay.Title().c_str());
  {
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    // A font map of this render only: released with it, so nothing of the fonts outlives
    // the call (the process-wide default map would keep its caches until exit).
    std::unique_ptr<PangoFontMap, GObjectDeleter> fonts(pango_cairo_font_map_new());
    std::unique_ptr<PangoContext, GObjectDeleter> context(
        pango_font_map_create_context(fonts.get()));
    pango_cairo_update_context(cr.get(), context.get());
    std::unique_ptr<PangoLayout, GObjectDeleter> layout(pango_layout_new(context.get()));
    // The settings the labels' layouts take, which the other texts drawn with this one
    // found left on it.
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_CHAR);
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    FormasProntas prontas(context.get(), lay.FontFamily());
    LoteGlifos lote;
    const std::vector<PrintedPage>& pages = report.Engine().Pages();
    for (std::size_t i = inicio; i < fim; ++i) {
      const PrintedPage& p = pages[i];
      cairo_set_source_rgb(cr.get(), 0, 0, 0);
      for (const PrintedSection& s : p.Sections) {
        for (const PrintedLabel& l : s.Labels())
          if (!l.Text.empty()) Rotulo(cr.get(), prontas, lote, s, l);
        if (s.Kind == TTipoBanda::CabecalhoColunas) {
          // A rule under the column headers, drawn after their texts.
          lote.Desenhar(cr.get());
          cairo_set_line_width(cr.get(), 0.5);
          double y = s.Top + s.Height - 1.5;
          cairo_move_to(cr.get(), lay.MarginLeft(), y);
          cairo_line_to(cr.get(), lay.PageWidth() - lay.MarginRight(), y);
          cairo_stroke(cr.get());
        }
      }
      lote.Desenhar(cr.get());
      cairo_show_page(cr.get());
      for (const EmpresaResumo& e : resumos)
        if (e.ultimaPagina == p.Number) PaginasResumo(cr.get(), layout.get(), lay, e);
    }
    if (inicio == fim) cairo_show_page(cr.get());  // a valid PDF has at least one page
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw Exception(std::string("Falha ao desenhar o PDF: ") +
                      cairo_status_to_string(cairo_status(cr.get())));
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw Exception(std::string("Falha ao gravar o PDF: ") +
                    cairo_status_to_string(cairo_surface_status(surface.get())));
}

[[noreturn]] void ParteInvalida() {
  throw Exception("Falha ao juntar as partes do PDF: uma parte não tem a forma esperada.");
}

// A finished part: its objects by number (offset in the file), its page tree, information
// and catalogue, read from its cross-reference table.
class ParteLida {
 public:
  explicit ParteLida(std::FILE* f) : f_(f) {
    if (std::fseek(f_, 0, SEEK_END) != 0) ParteInvalida();
    tamanho_ = std::ftell(f_);
    const long cauda = std::min<long>(tamanho_, 1024);
    const std::string fim = Ler(tamanho_ - cauda, cauda);
    const std::size_t sx = fim.rfind("startxref");
    if (sx == std::string::npos) ParteInvalida();
    xref_ = std::strtol(fim.c_str() + sx + 9, nullptr, 10);
    const std::string tabela = Ler(xref_, tamanho_ - xref_);
    const char* c = tabela.c_str();
    if (tabela.compare(0, 5, "xref\n") != 0) ParteInvalida();
    char* q = nullptr;
    if (std::strtol(c + 5, &q, 10) != 0) ParteInvalida();
    const long n = std::strtol(q, &q, 10);
    if (n <= 1 || *q != '\n') ParteInvalida();
    ++q;
    offsets_.assign(static_cast<std::size_t>(n), -1);
    for (long i = 0; i < n; ++i, q += 20) {
      if (q + 20 > c + tabela.size()) ParteInvalida();
      if (q[17] == 'n') offsets_[static_cast<std::size_t>(i)] = std::strtol(q, nullptr, 10);
    }
    for (long i = 1; i < n; ++i)
      if (Existe(i)) ordem_.push_back(i);
    std::sort(ordem_.begin(), ordem_.end(),
              [this](long a, long b) { return Offset(a) < Offset(b); });
    fins_.assign(offsets_.size(), xref_);
    for (std::size_t i = 0; i + 1 < ordem_.size(); ++i)
      fins_[static_cast<std::size_t>(ordem_[i])] = Offset(ordem_[i + 1]);
    const std::string trailer(q);
    raiz_ = NumeroApos(trailer, "/Root");
    info_ = NumeroApos(trailer, "/Info");
    const std::string catalogo = Corpo(raiz_);
    paginas_ = NumeroApos(catalogo, "/Pages");
    const std::string arvore = Corpo(paginas_);
    const std::size_t k = arvore.find("/Kids [");
    const std::size_t kf = arvore.find(']', k);
    if (k == std::string::npos || kf == std::string::npos) ParteInvalida();
    for (const char* r = arvore.c_str() + k + 7; r < arvore.c_str() + kf;) {
      char* e = nullptr;
      const long x = std::strtol(r, &e, 10);
      if (e == r) break;
      folhas_.push_back(x);
      r = std::strstr(e, "R");
      if (!r) ParteInvalida();
      ++r;
    }
  }

  // The object's bytes from "N 0 obj" to the next object (its "endobj" included).
  std::string Objeto(long numero) const {
    const long ini = Offset(numero);
    return Ler(ini, fins_[static_cast<std::size_t>(numero)] - ini);
  }
  // The part between "N 0 obj" and "endobj".
  std::string Corpo(long numero) const {
    std::string o = Objeto(numero);
    const std::size_t a = o.find("obj\n"), b = o.rfind("endobj");
    if (a == std::string::npos || b == std::string::npos || b < a) ParteInvalida();
    return o.substr(a + 4, b - a - 4);
  }
  std::string Cabecalho() const { return Ler(0, ordem_.empty() ? xref_ : Offset(ordem_[0])); }
  long Tamanho() const { return static_cast<long>(offsets_.size()); }
  long Offset(long numero) const {
    if (numero <= 0 || numero >= Tamanho() || offsets_[static_cast<std::size_t>(numero)] < 0)
      ParteInvalida();
    return offsets_[static_cast<std::size_t>(numero)];
  }
  bool Existe(long numero) const { return offsets_[static_cast<std::size_t>(numero)] >= 0; }
  long Raiz() const { return raiz_; }
  long Info() const { return info_; }
  long Paginas() const { return paginas_; }
  const std::vector<long>& Folhas() const { return folhas_; }
  // Object numbers in the order they are in the file.
  const std::vector<long>& EmOrdem() const { return ordem_; }

 private:
  // The number after `chave` in `texto` (an object reference's number).
  static long NumeroApos(const std::string& texto, const char* chave) {
    const std::size_t p = texto.find(chave);
    if (p == std::string::npos) ParteInvalida();
    return std::strtol(texto.c_str() + p + std::strlen(chave), nullptr, 10);
  }
  std::string Ler(long ini, long n) const {
    std::string s(static_cast<std::size_t>(std::max(0L, n)), '\0');
    if (n > 0 &&
        (std::fseek(f_, ini, SEEK_SET) != 0 || std::fread(s.data(), 1, s.size(), f_) != s.size()))
      ParteInvalida();
    return s;
  }

  std::FILE* f_;
  long tamanho_ = 0, xref_ = 0, raiz_ = 0, info_ = 0, paginas_ = 0;
  std::vector<long> offsets_, fins_;  // by object number
  std::vector<long> ordem_;
  std::vector<long> folhas_;
};

// The dictionary of an object (what comes before its stream, if it has one) with every
// reference "N 0 R" renumbered; the stream's bytes are left as they are.
std::string Renumerar(const std::string& objeto, const std::vector<long>& novo, long paginaGlobal) {
  std::size_t fimDic = objeto.find(">>\nstream\n");
  fimDic = fimDic == std::string::npos ? objeto.size() : fimDic;
  std::string r;
  r.reserve(objeto.size() + 16);
  std::size_t i = 0;
  // The object's own number comes first: "N 0 obj".
  {
    char* e = nullptr;
    const long n = std::strtol(objeto.c_str(), &e, 10);
    if (e == objeto.c_str() || n <= 0 || n >= static_cast<long>(novo.size())) ParteInvalida();
    r += std::to_string(novo[static_cast<std::size_t>(n)]);
    i = static_cast<std::size_t>(e - objeto.c_str());
  }
  while (i < fimDic) {
    const char ch = objeto[i];
    if (ch >= '0' && ch <= '9' &&
        (i == 0 || !std::isalnum(static_cast<unsigned char>(objeto[i - 1])))) {
      std::size_t j = i;
      while (j < fimDic && objeto[j] >= '0' && objeto[j] <= '9') ++j;
      if (objeto.compare(j, 4, " 0 R") == 0 &&
          (j + 4 >= objeto.size() || !std::isalnum(static_cast<unsigned char>(objeto[j + 4])))) {
        const long n = std::strtol(objeto.c_str() + i, nullptr, 10);
        if (n <= 0 || n >= static_cast<long>(novo.size()) || novo[static_cast<std::size_t>(n)] <= 0)
          ParteInvalida();
        r += std::to_string(novo[static_cast<std::size_t>(n)]);
        r += " 0 R";
        i = j + 4;
        continue;
      }
      r.append(objeto, i, j - i);
      i = j;
      continue;
    }
    r += ch;
    ++i;
  }
  r.append(objeto, fimDic, std::string::npos);
  // A page carries its number as a comment; keep it the document's.
  if (paginaGlobal > 0) {
    const std::size_t c = r.find("/Type /Page % ");
    if (c != std::string::npos && c < r.find("stream\n")) {
      const std::size_t ini = c + 14;
      std::size_t fim = ini;
      while (fim < r.size() && r[fim] >= '0' && r[fim] <= '9') ++fim;
      r.replace(ini, fim - ini, std::to_string(paginaGlobal));
    }
  }
  return r;
}

// Joins finished parts into one document: every object of each part but its page tree,
// catalogue and information, renumbered after those of the parts before it; one page tree
// with every page in order, the first part's information and a catalogue.
void JuntarPartes(const std::vector<std::FILE*>& partes, std::ostream& out) {
  long posicao = 0;
  std::vector<long> offsets{0, 0};  // by new number; 1 is the page tree
  auto escrever = [&](const std::string& s) {
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
    posicao += static_cast<long>(s.size());
  };
  std::vector<long> folhas;
  std::string info;
  for (std::size_t k = 0; k < partes.size(); ++k) {
    const ParteLida parte(partes[k]);
    if (k == 0) escrever(parte.Cabecalho());
    std::vector<long> novo(static_cast<std::size_t>(parte.Tamanho()), 0);
    novo[static_cast<std::size_t>(parte.Paginas())] = 1;
    const std::vector<long>& ordem = parte.EmOrdem();
    std::vector<long> numeros = ordem;
    std::sort(numeros.begin(), numeros.end());
    for (long n : numeros) {
      if (n == parte.Paginas() || n == parte.Raiz() || n == parte.Info()) continue;
      novo[static_cast<std::size_t>(n)] = static_cast<long>(offsets.size());
      offsets.push_back(0);
    }
    std::map<long, long> paginaDe;  // object of a page -> its page number in the document
    for (long f : parte.Folhas()) {
      folhas.push_back(novo[static_cast<std::size_t>(f)]);
      paginaDe[f] = static_cast<long>(folhas.size());
    }
    for (long n : ordem) {
      if (n == parte.Paginas() || n == parte.Raiz() || n == parte.Info()) continue;
      auto pg = paginaDe.find(n);
      offsets[static_cast<std::size_t>(novo[static_cast<std::size_t>(n)])] = posicao;
      escrever(Renumerar(parte.Objeto(n), novo, pg == paginaDe.end() ? 0 : pg->second));
    }
    if (k == 0) {
      info = parte.Corpo(parte.Info());
      if (info.find(" 0 R") != std::string::npos) ParteInvalida();  // copied as it is
    }
  }
  offsets[1] = posicao;
  std::string arvore = "1 0 obj\n<< /Type /Pages\n   /Kids [";
  for (long f : folhas) arvore += " " + std::to_string(f) + " 0 R";
  arvore += " ]\n   /Count " + std::to_string(folhas.size()) + "\n>>\nendobj\n";
  escrever(arvore);
  const long nInfo = static_cast<long>(offsets.size());
  offsets.push_back(posicao);
  escrever(std::to_string(nInfo) + " 0 obj\n" + info + "endobj\n");
  const long nRaiz = static_cast<long>(offsets.size());
  offsets.push_back(posicao);
  escrever(std::to_string(nRaiz) + " 0 obj\n<< /Type /Catalog\n   /Pages 1 0 R\n>>\nendobj\n");
  const long xref = posicao;
  std::string tabela = "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
  char linha[32];
  for (std::size_t i = 1; i < offsets.size(); ++i) {
    std::snprintf(linha, sizeof linha, "%010ld 00000 n \n", offsets[i]);
    tabela += linha;
  }
  tabela += "trailer\n<< /Size " + std::to_string(offsets.size()) + "\n   /Root " +
            std::to_string(nRaiz) + " 0 R\n   /Info " + std::to_string(nInfo) +
            " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  escrever(tabela);
}

struct FileDeleter {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A file with no name in the temporary folder (TMPDIR), gone when closed or on a kill.
std::FILE* ArquivoAnonimo() {
  std::error_code ec;
  const fs::path pasta = fs::temp_directory_path(ec);
  int fd = ec ? -1 : ::open(pasta.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && !ec) {
    // A file system without unnamed files: a named one, removed at once.
    std::string modelo = (pasta / "zfis-pdf-XXXXXX").string();
    fd = ::mkostemp(modelo.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(modelo.c_str());
  }
  std::FILE* f = fd < 0 ? nullptr : ::fdopen(fd, "w+b");
  if (!f) {
    if (fd >= 0) ::close(fd);
    throw Exception("Não foi possível criar um arquivo temporário do PDF em " +
                    (ec ? std::string("TMPDIR") : pasta.string()) + ".");
  }
  return f;
}

// A stream into an anonymous temporary file, read back after it is flushed.
class BufferArquivo : public std::streambuf {
 public:
  explicit BufferArquivo(std::FILE* f) : f_(f) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return static_cast<std::streamsize>(std::fwrite(s, 1, static_cast<std::size_t>(n), f_));
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return std::fwrite(&ch, 1, 1, f_) == 1 ? c : traits_type::eof();
  }

 private:
  std::FILE* f_;
};

}  // namespace

void RenderizarPdfEmPartes(const TzrwReport& report, std::ostream& out, bool resumo,
                           std::size_t paginasPorParte, unsigned hilos) {
  const std::vector<PrintedPage>& pages = report.Engine().Pages();
  std::vector<EmpresaResumo> resumos;
  if (resumo) resumos = ResumoPorEstado(report);
  const std::size_t total = pages.size();
  const std::size_t nPartes =
      paginasPorParte == 0
          ? 1
          : std::max<std::size_t>(1, (total + paginasPorParte - 1) / paginasPorParte);
  if (nPartes <= 1) {
    RenderizarPaginas(report, resumos, 0, total, out);
    return;
  }
  // Each part is drawn by a thread of its own into an anonymous file (gone with it, even on
  // a kill), then the parts are joined in page order: the file depends only on the pages.
  std::vector<std::unique_ptr<std::FILE, FileDeleter>> arquivos;
  for (std::size_t k = 0; k < nPartes; ++k) {
    arquivos.emplace_back(ArquivoAnonimo());
  }
  EmParalelo(nPartes, HilosSaida(hilos), [&](std::size_t k) {
    BufferArquivo buffer(arquivos[k].get());
    std::ostream parte(&buffer);
    const std::size_t ini = k * paginasPorParte, fim = std::min(total, ini + paginasPorParte);
    RenderizarPaginas(report, resumos, ini, fim, parte);
    if (!parte || std::fflush(arquivos[k].get()) != 0 || std::ferror(arquivos[k].get()))
      throw Exception("Não foi possível gravar uma parte do PDF.");
  });
  std::vector<std::FILE*> partes;
  for (auto& a : arquivos) partes.push_back(a.get());
  JuntarPartes(partes, out);
}

void RenderizarPdf(const TzrwReport& report, std::ostream& out, bool resumo, const Paralelismo& p) {
  // Long reports in up to four parts drawn side by side; the split follows the page count
  // only, so the same report always makes the same file.
  const std::size_t total = report.Engine().Pages().size();
  const std::size_t partes = std::clamp<std::size_t>(total / kPaginasPorParte, 1, kPartes);
  RenderizarPdfEmPartes(report, out, resumo, partes <= 1 ? 0 : (total + partes - 1) / partes,
                        p.hilos);
}

}  // namespace zfis
