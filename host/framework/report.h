#pragma once
// The host's report object (TzrwReport) as the report plug-in sees it: parameters read as
// text, report variables, labels, numbered sections printed through the page engine,
// progress, and the section event. The layout and page engine live in layout.h/engine.h.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/data/memdataset.h"
#include "host/data/params.h"
#include "host/rtl/rtl.h"

namespace zfis {

// A label of the report definition. The report sets these directly.
struct ZFIS_EXPORT TzrLabel {
  std::string Name;
  bool Visible = true;
  int Left = 0;
  int Width = 0;
  bool AutoSize = false;  // the second layout flag: the caption may grow past Width
  std::string Caption;
};

// Orders names without regard to ASCII case; lookups take any string view.
struct TzNomeMenor {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareText(a, b) < 0; }
};

class ReportLayout;  // layout.h
class PageEngine;    // engine.h

using TImprimirSecaoEvent = std::function<void(TObject* sender, int section)>;
using TProgressEvent = std::function<void(int done, int total)>;

class ZFIS_EXPORT TzrwReport : public TObject {
 public:
  // A report over the given layout (the report definition). The object registers itself
  // as live for the plug-in's class test while it exists.
  explicit TzrwReport(std::shared_ptr<const ReportLayout> layout);
  ~TzrwReport() override;
  TzrwReport(const TzrwReport&) = delete;
  TzrwReport& operator=(const TzrwReport&) = delete;

  // True when p is the address of a live TzrwReport. Never dereferences p.
  static bool IsLiveReport(const void* p);

  // Report parameters (the panel).
  TzpqPowerParam& GetParams() { return params_; }
  std::string RepParam(const std::string& name);  // the parameter's value as text; "" when absent
  // Report variables shown by sections printed afterwards.
  void RepParam(const std::string& name, const std::string& value);
  // The variable's value itself, made empty when absent: the place stays valid for the
  // report's life, so a loop that sets a variable per line finds it once.
  std::string& VariableSlot(const std::string& name);
  std::string Variable(const std::string& name) const;

  // The companies chosen for the report (integer field CODIGOEMPRESA).
  TzClientDataSetMem& DataSetEmpresas() { return *empresas_; }

  // Labels of the layout by name (case-insensitive); raises Exception when unknown.
  TzrLabel& LabelByName(const std::string& name);
  void SetObjCaption(const std::string& name, const std::string& caption);

  // Printing.
  void RepPrintSection(int section);
  bool CanPrintSection(int section);
  void RepEndOfPage(bool flag);
  // Group headings for the page engine: the next section printed heads a group at `nivel`
  // (0 outermost); FecharGrupos ends the groups at `nivel` and deeper (engine.h).
  void MarcarCabecalhoGrupo(int nivel);
  void FecharGrupos(int nivel);

  void SetOnImprimirSecao(TImprimirSecaoEvent ev) { onImprimirSecao_ = std::move(ev); }
  bool HasOnImprimirSecao() const { return static_cast<bool>(onImprimirSecao_); }
  void CSLShowProgress(int done, int total);
  void SetOnProgress(TProgressEvent ev) { onProgress_ = std::move(ev); }

  // Host side: the layout and the laid-out pages.
  const ReportLayout& Layout() const { return *layout_; }
  PageEngine& Engine() { return *engine_; }
  const PageEngine& Engine() const { return *engine_; }

  // Host side: resolves a company code to its name for the page heading.
  std::function<std::string(int)> NomeEmpresa;
  // Host side: a company's establishment (company, establishment code) to its nick-name.
  std::function<std::string(int, int)> ApelidoEstabelecimento;

 private:
  friend class PageEngine;
  void RaiseImprimirSecao(int section);

  std::shared_ptr<const ReportLayout> layout_;
  TzpqPowerParam params_;
  std::map<std::string, std::string, TzNomeMenor> variables_;
  std::map<std::string, TzrLabel, TzNomeMenor> labels_;  // copies of the layout's
  std::vector<TzrLabel*> layoutLabels_;  // the same labels, by their index in the layout
  // Per layout label, the values of the variables it shows (entries of variables_, which
  // holds every variable of the layout from the start, empty until set).
  std::vector<std::vector<const std::string*>> labelVariables_;
  std::unique_ptr<TzClientDataSetMem> empresas_;
  std::unique_ptr<PageEngine> engine_;
  TImprimirSecaoEvent onImprimirSecao_;
  TProgressEvent onProgress_;
};

}  // namespace zfis
