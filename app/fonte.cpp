#include "app/fonte.h"

#include "host/provider/settings.h"

namespace zfis::app {

namespace {

// Restores the provider configuration that was in force before the source was opened.
class FonteLivro : public FonteDados {
 public:
  FonteLivro(const std::string& livro, const std::string& armazenamento)
      : anterior_(ConfiguracaoAtualProvedor()), resumo_(LerResumoLivro(livro)) {
    ConfiguracaoProvedor c = anterior_;
    c.caminhoLivro = livro;
    c.armazenamento = ArmazenamentoDeTexto(armazenamento);
    ConfigurarProvedor(c);
  }
  ~FonteLivro() override { ConfigurarProvedor(anterior_); }

  const ResumoLivro& Resumo() const override { return resumo_; }
  void CapturarEm(const std::string&) override {
    throw Exception("A gravação dos datasets ainda não está disponível.");
  }
  void ConcluirCaptura() override {}

 private:
  ConfiguracaoProvedor anterior_;
  ResumoLivro resumo_;
};

}  // namespace

std::unique_ptr<FonteDados> AbrirFonteLivro(const std::string& livro,
                                            const std::string& armazenamento) {
  return std::make_unique<FonteLivro>(livro, armazenamento);
}

std::unique_ptr<FonteDados> AbrirFonteDatasets(const std::string&, const std::string&) {
  throw Exception("A reimpressão a partir de datasets ainda não está disponível.");
}

}  // namespace zfis::app
