#pragma once
// Loads the report plug-in with dlopen and reaches it only through its two exports.

#include <cstdint>
#include <string>

#include "host/framework/basedll.h"

namespace zfis::app {

class PluginLoader {
 public:
  explicit PluginLoader(const std::string& path);  // raises Exception with dlerror's text
  ~PluginLoader();
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  void Imprimir(std::int32_t report) const { imprimir_(report); }
  TzrwBaseDllClassRef ClassDll() const { return classDll_(); }

  // Where the plug-in is looked for: $ZFIS_PLUGIN, beside the executable (the build
  // folder), the lib folder of the executable's prefix (an installed zfis).
  static std::string DefaultPath(const char* argv0);

 private:
  void* handle_ = nullptr;
  void (*imprimir_)(std::int32_t) = nullptr;
  TzrwBaseDllClassRef (*classDll_)() = nullptr;
};

}  // namespace zfis::app
