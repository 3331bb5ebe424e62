// The parameter set of the host's panel: items by case-insensitive name, one editor each.

#include "host/data/params.h"

namespace zfis {

namespace {

[[noreturn]] void NotFound(const std::string& name) {
  throw Exception("Parâmetro '" + name + "' não encontrado");
}

}  // namespace

TzpqPowerParam::TzpqPowerParam() = default;

TzpqPowerParam::~TzpqPowerParam() {
  // The editors refer to the items: release them first.
  editors_.clear();
  items_.clear();
}

TzpqParamItem& TzpqPowerParam::Param(const std::string& name) {
  TzpqParamItem* item = ParamUnCheck(name);
  if (item == nullptr) NotFound(name);
  return *item;
}

TzpqParamItem* TzpqPowerParam::ParamUnCheck(const std::string& name) {
  for (const auto& item : items_) {
    if (SameText(item->Name(), name)) return item.get();
  }
  return nullptr;
}

TzpqParamItem& TzpqPowerParam::Add(const std::string& name) {
  if (TzpqParamItem* existing = ParamUnCheck(name)) return *existing;
  items_.push_back(std::make_unique<TzpqParamItem>(name));
  editors_.push_back(std::make_unique<TzFraControle>(*items_.back()));
  return *items_.back();
}

TzFraControle& TzpqPowerParam::EdFindFieldControl(const std::string& name) {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (SameText(items_[i]->Name(), name)) return *editors_[i];
  }
  NotFound(name);
}

void TzpqPowerParam::EdEnabledField(const std::string& name, bool enabled) {
  EdFindFieldControl(name).SetEnabled(enabled);
}

}  // namespace zfis
