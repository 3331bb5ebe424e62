/*
 * Opens the plug-in library, resolves its two entry points at once and keeps it loaded for as long
 * as the object lives. The function pointers are valid only during that time.
 */
#include "app/plugin_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace zfis::app {

PluginLoader::PluginLoader(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) throw Exception("Não foi possível carregar o relatório: " + std::string(dlerror()));
  imprimir_ = reinterpret_cast<void (*)(std::int32_t)>(dlsym(handle_, "Imprimir"));
  classDll_ = reinterpret_cast<TzrwBaseDllClassRef (*)()>(dlsym(handle_, "ClassDll"));
  if (!imprimir_ || !classDll_) {
    // A destructor does not run when its constructor throws, so the handle is closed here.
    dlclose(handle_);
    throw Exception("A biblioteca " + path + " não exporta Imprimir e ClassDll.");
  }
}

PluginLoader::~PluginLoader() {
  if (handle_) dlclose(handle_);
}

std::string PluginLoader::DefaultPath(const char* argv0) {
  namespace fs = std::filesystem;
  const char* name = "libzFisORTotalImpostoEstado.so";
  if (const char* env = std::getenv("ZFIS_PLUGIN"); env && *env) return env;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0 ? argv0 : "zfis");
  fs::path beside = self.parent_path() / name;
  if (fs::exists(beside)) return beside.string();
  // Installed: bin/zfis and lib/ under one prefix.
  fs::path installed = self.parent_path().parent_path() / "lib" / name;
  if (fs::exists(installed)) return installed.string();
  // Returned even though nothing was found, so that the loading error names this path.
  return beside.string();
}

}  // namespace zfis::app
