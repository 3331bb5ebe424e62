#pragma once
// A parameter set (the host's parameter panel model): named items holding a Variant.
// Report parameters and the provider's parameters are both such sets.

#include <memory>
#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

class ZFIS_EXPORT TzpqParamItem {
 public:
  explicit TzpqParamItem(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void SetAsDate(TDateTime d) { value_ = Variant::Date(d); }
  void SetAsString(const std::string& s) { value_ = Variant(s); }
  void SetAsInteger(int v) { value_ = Variant(v); }
  void SetValue(const Variant& v) { value_ = v; }
  const Variant& Value() const { return value_; }
  std::string AsString() const { return value_.AsString(); }

 private:
  std::string name_;
  Variant value_;
};

// The editor of a parameter on the panel: its text is the item's value as text.
class ZFIS_EXPORT TzFraControle {
 public:
  explicit TzFraControle(TzpqParamItem& item) : item_(item) {}
  std::string GetAsString() const { return item_.AsString(); }
  void SetAsString(const std::string& s) { item_.SetAsString(s); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool on) { enabled_ = on; }

 private:
  TzpqParamItem& item_;
  bool enabled_ = true;
};

class ZFIS_EXPORT TzpqPowerParam {
 public:
  TzpqPowerParam();
  ~TzpqPowerParam();
  // The existing item (case-insensitive name); raises Exception when there is none.
  TzpqParamItem& Param(const std::string& name);
  // The item or nullptr.
  TzpqParamItem* ParamUnCheck(const std::string& name);
  // Adds an item (or returns the existing one of that name).
  TzpqParamItem& Add(const std::string& name);
  const std::vector<std::unique_ptr<TzpqParamItem>>& Items() const { return items_; }

  // The editor of a parameter; raises Exception when there is no such parameter.
  TzFraControle& EdFindFieldControl(const std::string& name);
  void EdEnabledField(const std::string& name, bool enabled);

 private:
  std::vector<std::unique_ptr<TzpqParamItem>> items_;
  std::vector<std::unique_ptr<TzFraControle>> editors_;  // one per item, same order
};

}  // namespace zfis
