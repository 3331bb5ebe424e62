#include "host/framework/layout.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace zfis {

namespace {

using nlohmann::json;

[[noreturn]] void Falha(const std::string& why) {
  throw Exception("Definição de relatório inválida: " + why);
}

int Inteiro(const json& j, const char* key, int def, const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_number_integer()) Falha(where + ": \"" + key + "\" deve ser um número inteiro");
  return v.get<int>();
}

double Real(const json& j, const char* key, double def, const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_number()) Falha(where + ": \"" + key + "\" deve ser um número");
  return v.get<double>();
}

bool Logico(const json& j, const char* key, bool def, const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_boolean()) Falha(where + ": \"" + key + "\" deve ser true ou false");
  return v.get<bool>();
}

std::string Texto(const json& j, const char* key, const std::string& def,
                  const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_string()) Falha(where + ": \"" + key + "\" deve ser um texto");
  return v.get<std::string>();
}

std::vector<std::string> VariaveisDoModelo(const std::string& tpl, const std::string& where) {
  std::vector<std::string> out;
  for (size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] != '{') continue;
    size_t close = tpl.find('}', i);
    if (close == std::string::npos) Falha(where + ": \"{\" sem \"}\" no texto");
    std::string name = tpl.substr(i + 1, close - i - 1);
    if (name.empty()) Falha(where + ": variável sem nome no texto");
    out.push_back(name);
    i = close;
  }
  return out;
}

TTipoBanda TipoBanda(const std::string& kind, const std::string& where) {
  if (kind.empty() || kind == "line") return TTipoBanda::Linha;
  if (kind == "pageHeader") return TTipoBanda::CabecalhoPagina;
  if (kind == "columnHeader") return TTipoBanda::CabecalhoColunas;
  Falha(where + ": tipo de banda desconhecido \"" + kind + "\"");
}

TAlinhamento Alinhamento(const std::string& align, const std::string& where) {
  if (align.empty() || align == "left") return TAlinhamento::Esquerda;
  if (align == "right") return TAlinhamento::Direita;
  if (align == "center") return TAlinhamento::Centro;
  Falha(where + ": alinhamento desconhecido \"" + align + "\"");
}

}  // namespace

std::shared_ptr<const ReportLayout> ReportLayout::FromJson(const std::string& text) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    Falha(std::string("JSON mal formado (") + e.what() + ")");
  }
  if (!doc.is_object()) Falha("o documento deve ser um objeto");

  auto layout = std::make_shared<ReportLayout>();
  layout->title_ = Texto(doc, "title", "", "relatório");
  if (doc.contains("page")) {
    const json& page = doc.at("page");
    if (!page.is_object()) Falha("\"page\" deve ser um objeto");
    layout->pageWidth_ = Inteiro(page, "width", layout->pageWidth_, "página");
    layout->pageHeight_ = Inteiro(page, "height", layout->pageHeight_, "página");
    layout->fontFamily_ = Texto(page, "font", layout->fontFamily_, "página");
    if (page.contains("margins")) {
      const json& m = page.at("margins");
      if (!m.is_object()) Falha("\"margins\" deve ser um objeto");
      layout->marginLeft_ = Inteiro(m, "left", layout->marginLeft_, "margens");
      layout->marginRight_ = Inteiro(m, "right", layout->marginRight_, "margens");
      layout->marginTop_ = Inteiro(m, "top", layout->marginTop_, "margens");
      layout->marginBottom_ = Inteiro(m, "bottom", layout->marginBottom_, "margens");
    }
  }
  if (layout->pageWidth_ <= 0 || layout->pageHeight_ <= 0) Falha("tamanho de página inválido");
  if (layout->marginTop_ + layout->marginBottom_ >= layout->pageHeight_ ||
      layout->marginLeft_ + layout->marginRight_ >= layout->pageWidth_)
    Falha("margens maiores que a página");

  if (!doc.contains("bands") || !doc.at("bands").is_array()) Falha("\"bands\" deve ser uma lista");
  std::set<int> sections;
  std::set<std::string> names;
  for (const json& jb : doc.at("bands")) {
    if (!jb.is_object()) Falha("cada banda deve ser um objeto");
    LayoutBand band;
    band.Section = Inteiro(jb, "section", -1, "banda");
    std::string where = "banda " + std::to_string(band.Section);
    if (band.Section < 0) Falha("banda sem \"section\"");
    if (!sections.insert(band.Section).second) Falha(where + " repetida");
    band.Kind = TipoBanda(Texto(jb, "kind", "", where), where);
    band.Name = Texto(jb, "name", "", where);
    band.Height = Inteiro(jb, "height", 0, where);
    if (band.Height <= 0) Falha(where + ": altura deve ser positiva");
    band.FontSize = Real(jb, "fontSize", band.FontSize, where);
    if (jb.contains("labels")) {
      if (!jb.at("labels").is_array()) Falha(where + ": \"labels\" deve ser uma lista");
      for (const json& jl : jb.at("labels")) {
        if (!jl.is_object()) Falha(where + ": cada etiqueta deve ser um objeto");
        LayoutLabel l;
        l.Name = Texto(jl, "name", "", where);
        if (l.Name.empty()) Falha(where + ": etiqueta sem nome");
        std::string lw = "etiqueta " + l.Name;
        if (!names.insert(UpperCase(l.Name)).second) Falha(lw + " repetida");
        l.Section = band.Section;
        l.Left = Inteiro(jl, "left", 0, lw);
        l.Top = Inteiro(jl, "top", 0, lw);
        l.Width = Inteiro(jl, "width", 0, lw);
        l.Height = Inteiro(jl, "height", band.Height - l.Top, lw);
        l.Visible = Logico(jl, "visible", true, lw);
        l.AutoSize = Logico(jl, "autoSize", false, lw);
        l.Bold = Logico(jl, "bold", false, lw);
        l.Volatile = Logico(jl, "volatile", false, lw);
        l.Movable = Logico(jl, "movable", false, lw);
        l.FontSize = Real(jl, "fontSize", 0, lw);
        l.Align = Alinhamento(Texto(jl, "align", "", lw), lw);
        l.Column = Texto(jl, "column", "", lw);
        l.Caption = Texto(jl, "caption", "", lw);
        std::string field = Texto(jl, "field", "", lw);
        std::string modelo = Texto(jl, "text", "", lw);
        if (!field.empty() && !modelo.empty()) Falha(lw + ": use \"field\" ou \"text\", não ambos");
        l.Template = field.empty() ? modelo : "{" + field + "}";
        l.Variables = VariaveisDoModelo(l.Template, lw);
        if (!l.Template.empty() && l.Variables.empty())
          Falha(lw + ": \"text\" sem variável (use \"caption\")");
        band.Labels.push_back(static_cast<int>(layout->labels_.size()));
        layout->labels_.push_back(std::move(l));
      }
    }
    std::set<std::string> vars;
    for (int i : band.Labels)
      for (const std::string& v : layout->labels_[static_cast<size_t>(i)].Variables)
        if (!vars.insert(UpperCase(v)).second) band.RepeatsVariables = true;
    layout->bands_.push_back(std::move(band));
  }
  for (LayoutLabel& l : layout->labels_) {
    if (l.Column.empty()) continue;
    const LayoutLabel* col = layout->FindLabel(l.Column);
    if (col == nullptr) Falha("etiqueta " + l.Name + ": coluna desconhecida " + l.Column);
    const LayoutBand* band = layout->FindBand(col->Section);
    if (band == nullptr || band->Kind != TTipoBanda::CabecalhoColunas)
      Falha("etiqueta " + l.Name + ": a coluna " + l.Column + " não está no cabeçalho de colunas");
    l.ColumnIndex = static_cast<int>(col - layout->labels_.data());
  }
  int headers = 0, columns = 0;
  for (const LayoutBand& b : layout->bands_) {
    headers += b.Kind == TTipoBanda::CabecalhoPagina;
    columns += b.Kind == TTipoBanda::CabecalhoColunas;
  }
  if (headers > 1 || columns > 1) Falha("mais de um cabeçalho de página ou de colunas");
  return layout;
}

std::shared_ptr<const ReportLayout> ReportLayout::FromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Exception("Não foi possível abrir a definição de relatório \"" + path + "\".");
  std::ostringstream ss;
  ss << in.rdbuf();
  try {
    return FromJson(ss.str());
  } catch (const Exception& e) {
    throw Exception(e.Message() + " (" + path + ")");
  }
}

std::string ReportLayout::DefaultPath() {
  if (const char* env = std::getenv("ZFIS_LAYOUT"); env != nullptr && *env != '\0') return env;
  namespace fs = std::filesystem;
  const char* nome = "zFisORTotalImpostoEstado.json";
  // Installed: the definition in share/zfis beside the lib folder that holds this library.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ReportLayout::DefaultPath), &info) != 0 &&
      info.dli_fname != nullptr && *info.dli_fname != '\0') {
    std::error_code ec;
    fs::path instalado =
        (fs::path(info.dli_fname).parent_path().parent_path() / "share" / "zfis" / nome)
            .lexically_normal();
    if (fs::exists(instalado, ec)) return instalado.string();
  }
  // In the build folder: this file sits in host/framework of the source tree, the
  // definition in layouts/.
  fs::path here(__FILE__);
  return (here.parent_path().parent_path().parent_path() / "layouts" / nome).string();
}

std::shared_ptr<const ReportLayout> ReportLayout::Default() {
  return FromFile(DefaultPath());
}

const LayoutBand* ReportLayout::FindBand(int section) const {
  for (const LayoutBand& b : bands_)
    if (b.Section == section) return &b;
  return nullptr;
}

const LayoutBand* ReportLayout::PageHeaderBand() const {
  for (const LayoutBand& b : bands_)
    if (b.Kind == TTipoBanda::CabecalhoPagina) return &b;
  return nullptr;
}

const LayoutBand* ReportLayout::ColumnHeaderBand() const {
  for (const LayoutBand& b : bands_)
    if (b.Kind == TTipoBanda::CabecalhoColunas) return &b;
  return nullptr;
}

const LayoutLabel* ReportLayout::FindLabel(const std::string& name) const {
  for (const LayoutLabel& l : labels_)
    if (SameText(l.Name, name)) return &l;
  return nullptr;
}

std::vector<TzrLabel> ReportLayout::InitialLabels() const {
  std::vector<TzrLabel> out;
  out.reserve(labels_.size());
  for (const LayoutLabel& l : labels_)
    out.push_back(TzrLabel{l.Name, l.Visible, l.Left, l.Width, l.AutoSize, l.Caption});
  return out;
}

}  // namespace zfis
