#pragma once
// Where a print run's data comes from: a tax book through the real provider, or a datasets
// file through the replay provider. Opening a source configures the provider that the
// plug-in will create with CriarDMNovo; closing it puts the previous configuration back.

#include <memory>
#include <string>

#include "host/provider/schema.h"

namespace zfis::app {

class FonteDados {
 public:
  virtual ~FonteDados() = default;
  // The companies of the source and the dates of its first and last launch.
  virtual const ResumoLivro& Resumo() const = 0;
  // Records the datasets the provider delivers during the run, to be written to `path`
  // by ConcluirCaptura (complete or not at all).
  virtual void CapturarEm(const std::string& path) = 0;
  virtual void ConcluirCaptura() = 0;
};

std::unique_ptr<FonteDados> AbrirFonteLivro(const std::string& livro,
                                            const std::string& armazenamento);
std::unique_ptr<FonteDados> AbrirFonteDatasets(const std::string& arquivo,
                                               const std::string& armazenamento);

}  // namespace zfis::app
