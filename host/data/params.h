#pragma once
// A parameter set (the host's parameter panel model): named items holding a Variant.
// Report parameters and the provider's parameters are both such sets.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

class ZFIS_EXPORT TzpqParamItem {
 public:
  explicit TzpqParamItem(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  void SetAsDate(TDateTime d) { Set(Variant::Date(d), "SetAsDate"); }
  void SetAsString(const std::string& s) { Set(Variant(s), "SetAsString"); }
  void SetAsInteger(int v) { Set(Variant(v), "SetAsInteger"); }
  void SetValue(const Variant& v) { Set(v, "SetValue"); }
  const Variant& Value() const { return value_; }
  std::string AsString() const { return value_.AsString(); }

  // Told of every value set through the four setters, after it is stored, with the
  // setter's name ("SetAsDate", "SetAsString", "SetAsInteger", "SetValue"). For tests and
  // captures of what a run sends; empty by default.
  using TObservador = std::function<void(const TzpqParamItem& item, const char* setter)>;
  void SetObservador(TObservador observador) { observador_ = std::move(observador); }

 private:
  void Set(const Variant& v, const char* setter) {
    value_ = v;
    if (observador_) observador_(*this, setter);
  }
  std::string name_;
  Variant value_;
  TObservador observador_;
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
