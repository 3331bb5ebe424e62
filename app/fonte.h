#pragma once
// Where a print run's data comes from: a tax book through the real provider, or a datasets
// file through the replay provider. Opening a source configures the provider that the
// plug-in will create with CriarDMNovo; closing it puts the previous configuration back.

#include <memory>
#include <string>
#include <vector>

#include "host/render/dados.h"
#include "host/rtl/arquivo_saida.h"
#include "livro/schema.h"

namespace zfis::app {

class FonteDados {
 public:
  virtual ~FonteDados() = default;
  // The companies of the source and the dates of its first and last launch.
  virtual const ResumoLivro& Resumo() const = 0;
  // Raises Exception naming the source for a requested company it does not hold.
  virtual void ConferirEmpresas(const std::vector<int>& pedidas) const = 0;
  // Records the datasets every provider of the run delivers at the end of its Processar
  // (before the report touches them), to be written to `path` by PrepararCaptura. Nothing
  // is written when the source is destroyed without it: the file is complete or absent.
  virtual void CapturarEm(const std::string& path) = 0;
  // The datasets file written under its temporary name, to be confirmed with the run's
  // other outputs; nullptr without a capture.
  virtual std::unique_ptr<ArquivoSaida> PrepararCaptura() = 0;
  // Fills `destino` during the run with the names and codes that the flat data needs and
  // the printed lines do not carry: from every provider's datasets at the end of its
  // Processar (states, establishments, operations, each document's state and
  // establishment, each tax row's operation) and from the source's own names (the tax
  // book's companies, establishments and persons). No figure is read.
  virtual void ColetarDados(DadosComplementares& destino) = 0;
};

std::unique_ptr<FonteDados> AbrirFonteLivro(const std::string& livro,
                                            const std::string& armazenamento);
// Reads and checks the whole file now; raises Exception naming the file, the company, the
// dataset and the row on bad input.
std::unique_ptr<FonteDados> AbrirFonteDatasets(const std::string& arquivo,
                                               const std::string& armazenamento);

}  // namespace zfis::app
