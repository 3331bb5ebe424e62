#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/linhas.h"
#include "host/render/render.h"
#include "host/render/resumo.h"

namespace zfis {

namespace {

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

// Shaped label texts of one render by text, weight, size and alignment: a detailed report
// repeats the same amounts, dates, CFOPs and captions on every page, and shaping a text
// costs far more than drawing it. Emptied when full, so its memory stays bounded.
class LayoutsProntos {
 public:
  explicit LayoutsProntos(PangoContext* context) : context_(context) {}
  struct Pronto {
    std::unique_ptr<PangoLayout, GObjectDeleter> layout;
    double natural = 0;
  };
  Pronto* Achar(const std::string& chave) {
    auto it = prontos_.find(chave);
    return it == prontos_.end() ? nullptr : &it->second;
  }
  Pronto& Novo(const std::string& chave) {
    if (prontos_.size() >= kMaximo) prontos_.clear();
    Pronto& p = prontos_[chave];
    p.layout.reset(pango_layout_new(context_));
    return p;
  }

 private:
  static constexpr std::size_t kMaximo = 8192;
  PangoContext* context_;
  std::unordered_map<std::string, Pronto> prontos_;
};

void Rotulo(cairo_t* cr, LayoutsProntos& prontos, const std::string& family,
            const PrintedSection& s, const PrintedLabel& l) {
  std::string chave = l.Text;
  chave += '\0';
  chave += l.Bold ? 'B' : 'N';
  chave += static_cast<char>('0' + static_cast<int>(l.Align));
  chave += std::to_string(l.FontSize);
  LayoutsProntos::Pronto* pronto = prontos.Achar(chave);
  if (!pronto) {
    pronto = &prontos.Novo(chave);
    PangoLayout* layout = pronto->layout.get();
    std::unique_ptr<PangoFontDescription, FontDescDeleter> font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family.c_str());
    pango_font_description_set_weight(font.get(), l.Bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(font.get(),
                                             (l.FontSize > 0 ? l.FontSize : 7) * PANGO_SCALE);
    pango_layout_set_font_description(layout, font.get());
    pango_layout_set_text(layout, l.Text.c_str(), static_cast<int>(l.Text.size()));
    pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoAlignment align = l.Align == TAlinhamento::Direita  ? PANGO_ALIGN_RIGHT
                           : l.Align == TAlinhamento::Centro ? PANGO_ALIGN_CENTER
                                                             : PANGO_ALIGN_LEFT;
    pango_layout_set_alignment(layout, align);
    int textWidth = 0;
    pango_layout_set_width(layout, -1);
    pango_layout_get_size(layout, &textWidth, nullptr);
    pronto->natural = static_cast<double>(textWidth) / PANGO_SCALE;
  }
  PangoLayout* layout = pronto->layout.get();
  const double width = l.Width;
  const double natural = pronto->natural;
  double x = l.Left;
  const double y = s.Top + l.Top;
  cairo_save(cr);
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
    cairo_rectangle(cr, l.Left, y, width, s.Height);
    cairo_clip(cr);
  }
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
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

}  // namespace

void RenderizarPdf(const TzrwReport& report, std::ostream& out, bool resumo) {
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
    LayoutsProntos prontos(context.get());
    const std::vector<PrintedPage>& pages = report.Engine().Pages();
    std::vector<EmpresaResumo> resumos;
    if (resumo) resumos = ResumoPorEstado(report);
    for (const PrintedPage& p : pages) {
      cairo_set_source_rgb(cr.get(), 0, 0, 0);
      for (const PrintedSection& s : p.Sections) {
        for (const PrintedLabel& l : s.Labels())
          if (!l.Text.empty()) Rotulo(cr.get(), prontos, lay.FontFamily(), s, l);
        if (s.Kind == TTipoBanda::CabecalhoColunas) {
          // A rule under the column headers.
          cairo_set_line_width(cr.get(), 0.5);
          double y = s.Top + s.Height - 1.5;
          cairo_move_to(cr.get(), lay.MarginLeft(), y);
          cairo_line_to(cr.get(), lay.PageWidth() - lay.MarginRight(), y);
          cairo_stroke(cr.get());
        }
      }
      cairo_show_page(cr.get());
      for (const EmpresaResumo& e : resumos)
        if (e.ultimaPagina == p.Number) PaginasResumo(cr.get(), layout.get(), lay, e);
    }
    if (pages.empty()) cairo_show_page(cr.get());  // a valid PDF has at least one page
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
      throw Exception(std::string("Falha ao desenhar o PDF: ") +
                      cairo_status_to_string(cairo_status(cr.get())));
  }
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
    throw Exception(std::string("Falha ao gravar o PDF: ") +
                    cairo_status_to_string(cairo_surface_status(surface.get())));
}

}  // namespace zfis
