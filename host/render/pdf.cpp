#include <cairo-pdf.h>
#include <dlfcn.h>
#include <pango/pangocairo.h>

#include <atomic>
#include <memory>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/render/render.h"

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

std::atomic<bool> usouFontes{false};

// Fontconfig and cairo keep their font caches until the process ends; once a PDF was made,
// release them when the library is unloaded, so a leak check at exit sees only our own
// allocations. Fontconfig is reached through the process's symbols: it is loaded by pango.
__attribute__((destructor)) void LiberarCachesDeFontes() {
  if (!usouFontes.load()) return;
  cairo_debug_reset_static_data();
  using Fini = void (*)();
  if (auto fini = reinterpret_cast<Fini>(dlsym(RTLD_DEFAULT, "FcFini"))) fini();
}

cairo_status_t Escrever(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::ostream*>(closure);
  out->write(reinterpret_cast<const char*>(data), length);
  return *out ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

void Rotulo(cairo_t* cr, PangoLayout* layout, const std::string& family, const PrintedSection& s,
            const PrintedLabel& l) {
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
  const double width = l.Width;
  const double natural = static_cast<double>(textWidth) / PANGO_SCALE;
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

}  // namespace

void RenderizarPdf(const TzrwReport& report, std::ostream& out, bool resumo) {
  (void)resumo;
  const ReportLayout& lay = report.Layout();
  usouFontes = true;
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
    const std::vector<PrintedPage>& pages = report.Engine().Pages();
    for (const PrintedPage& p : pages) {
      cairo_set_source_rgb(cr.get(), 0, 0, 0);
      for (const PrintedSection& s : p.Sections) {
        for (const PrintedLabel& l : s.Labels())
          if (!l.Text.empty()) Rotulo(cr.get(), layout.get(), lay.FontFamily(), s, l);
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
