#include "app/fonte.h"

#include <algorithm>

#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/fields.h"
#include "host/provider/replay.h"
#include "host/provider/settings.h"

namespace zfis::app {

namespace {

// The datasets the providers of one run delivered, by company in the order processed.
class Captura {
 public:
  Captura(std::string caminho, const ResumoLivro& resumo)
      : caminho_(std::move(caminho)), resumo_(resumo) {
    DefinirObservadorProcessar([this](TzDMPowerParam& dm) { Registrar(dm); });
  }
  ~Captura() { DefinirObservadorProcessar({}); }
  Captura(const Captura&) = delete;
  Captura& operator=(const Captura&) = delete;

  void Gravar() {
    DefinirObservadorProcessar({});
    GravarArquivoDataSets(caminho_, empresas_);
  }

 private:
  void Registrar(TzDMPowerParam& dm) {
    CompanyDataSets c;
    TzpqParamItem* item = dm.Parametros().ParamUnCheck("pCodigoEmpresa");
    c.CodigoEmpresa = item ? StrToIntDef(Trim(item->AsString()), 0) : 0;
    for (const auto& e : resumo_.empresas)
      if (e.codigo == c.CodigoEmpresa) c.NomeEmpresa = e.nome;
    // The period travels with the datasets: a totals-mode capture has no documents to
    // take it from.
    if (TzpqParamItem* ini = dm.Parametros().ParamUnCheck("pDataInicial"))
      if (!ini->Value().IsNull()) c.DataInicial = ini->Value().AsDateTime();
    if (TzpqParamItem* fim = dm.Parametros().ParamUnCheck("pDataFinal"))
      if (!fim->Value().IsNull()) c.DataFinal = fim->Value().AsDateTime();
    const std::pair<const char*, TDataSet*> datasets[] = {
        {fld::cdsTotal, dm.FindComponent(fld::cdsTotal)},
        {fld::cdsFilial, dm.FindComponent(fld::cdsFilial)},
        {fld::cdsEstado, dm.FindComponent(fld::cdsEstado)},
        {fld::cdsOperacaoFis, dm.FindComponent(fld::cdsOperacaoFis)},
        {fld::cdsImposto, dm.DataSetImposto()},
        {fld::cdsDocFiscal, dm.DataSetDocFiscal()},
    };
    for (const auto& [nome, ds] : datasets)
      if (ds) c.datasets[nome] = ConteudoDataSet(*ds);
    // A company processed again replaces its earlier datasets in place.
    auto it = std::find_if(empresas_.begin(), empresas_.end(), [&](const CompanyDataSets& e) {
      return e.CodigoEmpresa == c.CodigoEmpresa;
    });
    if (it != empresas_.end())
      *it = std::move(c);
    else
      empresas_.push_back(std::move(c));
  }

  std::string caminho_;
  const ResumoLivro& resumo_;
  std::vector<CompanyDataSets> empresas_;
};

// What both sources share: the summary of their companies and the capture of a run.
class FonteComCaptura : public FonteDados {
 public:
  const ResumoLivro& Resumo() const override { return resumo_; }
  void CapturarEm(const std::string& path) override {
    captura_ = std::make_unique<Captura>(path, resumo_);
  }
  void ConcluirCaptura() override {
    if (captura_) captura_->Gravar();
    captura_.reset();
  }

 protected:
  // Drops a capture that was not concluded (nothing is written); for the destructors of
  // the sources, which must do it before they undo their set-up.
  void DescartarCaptura() { captura_.reset(); }

  ResumoLivro resumo_;

 private:
  std::unique_ptr<Captura> captura_;
};

// Restores the provider configuration that was in force before the source was opened.
class FonteLivro : public FonteComCaptura {
 public:
  FonteLivro(const std::string& livro, const std::string& armazenamento)
      : anterior_(ConfiguracaoAtualProvedor()) {
    resumo_ = LerResumoLivro(livro);
    ConfiguracaoProvedor c = anterior_;
    c.caminhoLivro = livro;
    c.armazenamento = ArmazenamentoDeTexto(armazenamento);
    ConfigurarProvedor(c);
  }
  ~FonteLivro() override {
    DescartarCaptura();
    ConfigurarProvedor(anterior_);
  }

  // The run itself refuses a company that is not in the book.
  void ConferirEmpresas(const std::vector<int>&) const override {}

 private:
  ConfiguracaoProvedor anterior_;
};

// The companies of a datasets file by code (names as the file gives them, empty when
// absent) and the first and last launch dates of their documents.
ResumoLivro ResumoDoArquivo(const std::vector<CompanyDataSets>& empresas) {
  ResumoLivro r;
  for (const auto& e : empresas) {
    r.empresas.push_back({e.CodigoEmpresa, e.NomeEmpresa});
    if (e.DataInicial != 0 && (r.primeiraData == 0 || e.DataInicial < r.primeiraData))
      r.primeiraData = e.DataInicial;
    if (e.DataFinal != 0 && e.DataFinal > r.ultimaData) r.ultimaData = e.DataFinal;
    if (e.DataInicial != 0 || e.DataFinal != 0) continue;
    const DataSetContent* doc = e.Find(fld::cdsDocFiscal);
    if (!doc) continue;
    for (std::size_t i = 0; i < doc->fields.size(); ++i) {
      if (!SameText(doc->fields[i].Name, fld::DATALCTOFIS) ||
          doc->fields[i].DataType != TFieldType::ftDate)
        continue;
      for (const auto& linha : doc->rows) {
        if (linha[i].IsNull()) continue;
        const TDateTime d = linha[i].AsDateTime();
        if (d == 0) continue;
        if (r.primeiraData == 0 || d < r.primeiraData) r.primeiraData = d;
        if (r.ultimaData == 0 || d > r.ultimaData) r.ultimaData = d;
      }
    }
  }
  std::sort(r.empresas.begin(), r.empresas.end(),
            [](const EmpresaLivro& a, const EmpresaLivro& b) { return a.codigo < b.codigo; });
  return r;
}

// Serves the file's companies through the replay provider for the length of the run.
class FonteDatasets : public FonteComCaptura {
 public:
  FonteDatasets(const std::string& arquivo, const std::string& armazenamento) : arquivo_(arquivo) {
    const ArmazenamentoProvedor tipo = ArmazenamentoDeTexto(armazenamento);
    std::vector<CompanyDataSets> empresas = LerArquivoDataSets(arquivo);
    auto dados = PrepararReproducao(empresas, arquivo);
    resumo_ = ResumoDoArquivo(empresas);
    registro_ = std::make_unique<RegistroReproducao>(std::move(dados), tipo);
  }
  ~FonteDatasets() override { DescartarCaptura(); }

  void ConferirEmpresas(const std::vector<int>& pedidas) const override {
    for (int c : pedidas) {
      const bool ha = std::any_of(resumo_.empresas.begin(), resumo_.empresas.end(),
                                  [c](const EmpresaLivro& e) { return e.codigo == c; });
      if (!ha) {
        throw Exception("Arquivo de datasets '" + arquivo_ + "': a empresa " + std::to_string(c) +
                        " não está no arquivo.");
      }
    }
  }

 private:
  std::string arquivo_;
  std::unique_ptr<RegistroReproducao> registro_;
};

}  // namespace

std::unique_ptr<FonteDados> AbrirFonteLivro(const std::string& livro,
                                            const std::string& armazenamento) {
  return std::make_unique<FonteLivro>(livro, armazenamento);
}

std::unique_ptr<FonteDados> AbrirFonteDatasets(const std::string& arquivo,
                                               const std::string& armazenamento) {
  return std::make_unique<FonteDatasets>(arquivo, armazenamento);
}

}  // namespace zfis::app
