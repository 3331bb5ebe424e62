#include "host/framework/report.h"

#include <mutex>
#include <set>

#include "host/framework/engine.h"
#include "host/framework/layout.h"

namespace zfis {

namespace {

// Addresses of the live report objects. The plug-in's class test asks for membership
// only, so an unknown address is never dereferenced.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::set<const void*>& Registry() {
  static std::set<const void*> live;
  return live;
}

}  // namespace

TzrwReport::TzrwReport(std::shared_ptr<const ReportLayout> layout) : layout_(std::move(layout)) {
  if (!layout_) throw Exception("Relatório sem definição de layout.");
  for (TzrLabel& l : layout_->InitialLabels()) {
    std::string name = l.Name;
    auto it = labels_.emplace(std::move(name), std::move(l)).first;
    layoutLabels_.push_back(&it->second);
  }
  for (const LayoutLabel& l : layout_->Labels()) {
    std::vector<const std::string*> values;
    for (const std::string& v : l.Variables)
      values.push_back(&variables_.try_emplace(v).first->second);
    labelVariables_.push_back(std::move(values));
  }
  empresas_ = std::make_unique<TzClientDataSetMem>();
  empresas_->Name = "DataSetEmpresas";
  empresas_->CreateDataSet({{"CODIGOEMPRESA", TFieldType::ftInteger}});
  engine_ = std::make_unique<PageEngine>(*this);
  std::lock_guard lock(RegistryMutex());
  Registry().insert(static_cast<const void*>(this));
}

TzrwReport::~TzrwReport() {
  std::lock_guard lock(RegistryMutex());
  Registry().erase(static_cast<const void*>(this));
}

bool TzrwReport::IsLiveReport(const void* p) {
  if (p == nullptr) return false;
  std::lock_guard lock(RegistryMutex());
  return Registry().count(p) != 0;
}

std::string TzrwReport::RepParam(const std::string& name) {
  TzpqParamItem* item = params_.ParamUnCheck(name);
  return item == nullptr ? std::string() : item->AsString();
}

void TzrwReport::RepParam(const std::string& name, const std::string& value) {
  auto it = variables_.find(name);
  if (it == variables_.end())
    variables_.emplace(name, value);
  else
    it->second = value;
}

std::string& TzrwReport::VariableSlot(const std::string& name) {
  return variables_.try_emplace(name).first->second;
}

std::string TzrwReport::Variable(const std::string& name) const {
  auto it = variables_.find(name);
  return it == variables_.end() ? std::string() : it->second;
}

TzrLabel& TzrwReport::LabelByName(const std::string& name) {
  auto it = labels_.find(name);
  if (it == labels_.end())
    throw Exception("Etiqueta \"" + name + "\" não encontrada no relatório.");
  return it->second;
}

void TzrwReport::SetObjCaption(const std::string& name, const std::string& caption) {
  LabelByName(name).Caption = caption;
}

void TzrwReport::RepPrintSection(int section) {
  engine_->PrintSection(section);
}

bool TzrwReport::CanPrintSection(int section) {
  return engine_->CanPrintSection(section);
}

void TzrwReport::RepEndOfPage(bool /*flag*/) {
  engine_->EndOfPage();
}

void TzrwReport::MarcarCabecalhoGrupo(int nivel) {
  engine_->MarcarCabecalhoGrupo(nivel);
}

void TzrwReport::FecharGrupos(int nivel) {
  engine_->FecharGrupos(nivel);
}

void TzrwReport::CSLShowProgress(int done, int total) {
  if (onProgress_) onProgress_(done, total);
}

void TzrwReport::RaiseImprimirSecao(int section) {
  if (onImprimirSecao_) onImprimirSecao_(this, section);
}

}  // namespace zfis
