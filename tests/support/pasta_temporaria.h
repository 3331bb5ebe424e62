#pragma once
// The tests' scratch folder: made unique under the system's temporary folder, removed with
// everything in it when the object goes.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zfis::test {

class PastaTemporaria {
 public:
  // `prefixo` starts the folder's name (some tests need a word in the path).
  explicit PastaTemporaria(const std::string& prefixo = "zfis-teste-") {
    std::string modelo = (std::filesystem::temp_directory_path() / (prefixo + "XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp: " + modelo);
    caminho_ = modelo;
  }
  ~PastaTemporaria() {
    std::error_code ec;
    std::filesystem::remove_all(caminho_, ec);
  }
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;

  const std::string& Caminho() const { return caminho_; }
  std::filesystem::path Pasta() const { return caminho_; }
  std::string Arquivo(const std::string& nome) const { return caminho_ + "/" + nome; }
  std::string operator/(const std::string& nome) const { return Arquivo(nome); }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Nomes() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(caminho_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::string caminho_;
};

}  // namespace zfis::test
