#include "app/fonte.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "host/data/banco.h"
#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/data/postgres.h"
#include "host/fields.h"
#include "host/provider/replay.h"
#include "host/provider/settings.h"

namespace zfis::app {

namespace {

// The datasets the providers of one run delivered, by company in the order processed.
class Captura {
 public:
  Captura(std::string caminho, const ResumoLivro& resumo)
      : caminho_(std::move(caminho)), resumo_(resumo) {}
  Captura(const Captura&) = delete;
  Captura& operator=(const Captura&) = delete;

  std::unique_ptr<ArquivoSaida> Preparar() {
    auto saida = std::make_unique<ArquivoSaida>(caminho_);
    saida->Gravar(DataSetsFileText(empresas_));
    return saida;
  }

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
      if (ds) c.datasets[nome] = ContentOfDataSet(*ds);
    // A company processed again replaces its earlier datasets in place.
    auto it = std::find_if(empresas_.begin(), empresas_.end(), [&](const CompanyDataSets& e) {
      return e.CodigoEmpresa == c.CodigoEmpresa;
    });
    if (it != empresas_.end())
      *it = std::move(c);
    else
      empresas_.push_back(std::move(c));
  }

 private:
  std::string caminho_;
  const ResumoLivro& resumo_;
  std::vector<CompanyDataSets> empresas_;
};

// The position of a field among a dataset's fields (case-insensitive), or -1.
int Campo(const std::vector<TFieldDef>& campos, const char* nome) {
  for (size_t i = 0; i < campos.size(); ++i)
    if (SameText(campos[i].Name, nome)) return static_cast<int>(i);
  return -1;
}

std::string Texto(const std::vector<Variant>& linha, int i) {
  return i < 0 || linha[static_cast<size_t>(i)].IsNull()
             ? std::string()
             : Trim(linha[static_cast<size_t>(i)].AsString());
}

int Inteiro(const std::vector<Variant>& linha, int i) {
  return StrToIntDef(Texto(linha, i), 0);
}

// Launch keys are read as whole numbers whatever the field's type.
int64_t Chave(const std::vector<Variant>& linha, int i) {
  if (i < 0 || linha[static_cast<size_t>(i)].IsNull()) return 0;
  return static_cast<int64_t>(std::llround(linha[static_cast<size_t>(i)].AsFloat()));
}

// The names and codes of one provider run, for the flat data.
void ColetarDoProvedor(TzDMPowerParam& dm, DadosComplementares& destino) {
  TzpqParamItem* item = dm.Parametros().ParamUnCheck("pCodigoEmpresa");
  const int empresa = item ? StrToIntDef(Trim(item->AsString()), 0) : 0;
  DadosEmpresa& e = destino.empresas[empresa];
  // Row by row: the tax rows of a detailed run are a million, and only a few of their
  // fields are wanted.
  using Linha = std::vector<Variant>;
  using Campos = std::vector<TFieldDef>;
  auto percorrer = [](TDataSet* ds, const std::function<void(const Campos&, const Linha&)>& f) {
    if (ds) ForEachRowOfDataSet(*ds, f);
  };
  percorrer(dm.FindComponent(fld::cdsEstado), [&](const Campos& c, const Linha& l) {
    e.nomeEstado[Texto(l, Campo(c, fld::SIGLAESTADO))] = Texto(l, Campo(c, fld::NOMEESTADO));
  });
  percorrer(dm.FindComponent(fld::cdsFilial), [&](const Campos& c, const Linha& l) {
    DadosEmpresa::Filial& f = e.filiais[Inteiro(l, Campo(c, fld::CODIGOESTAB))];
    f.apelido = Texto(l, Campo(c, fld::APELIDOESTAB));
    f.nome = Texto(l, Campo(c, fld::NOMEESTAB));
  });
  percorrer(dm.FindComponent(fld::cdsOperacaoFis), [&](const Campos& c, const Linha& l) {
    e.descricaoOperacao[Inteiro(l, Campo(c, fld::CODIGOOPERACAOFIS))] =
        Texto(l, Campo(c, fld::DESCROPERACAOFIS));
  });
  int dChave = -1, dUF = -1, dEstab = -1;
  const Campos* camposDoc = nullptr;
  percorrer(dm.DataSetDocFiscal(), [&](const Campos& c, const Linha& l) {
    if (camposDoc != &c) {
      camposDoc = &c;
      dChave = Campo(c, fld::CHAVELCTOFIS);
      dUF = Campo(c, fld::SIGLAESTADOORIGEM);
      dEstab = Campo(c, fld::CODIGOESTAB);
    }
    e.documentos.Guardar(Chave(l, dChave), Texto(l, dUF), Inteiro(l, dEstab));
  });
  e.documentos.Concluir();
  TDataSet* impostos = dm.DataSetImposto();
  if (!impostos || Campo(impostos->FieldDefs(), fld::CODIGOOPERACAOFIS) < 0) return;
  int iChave = -1, iCfop = -1, iOp = -1;
  const Campos* camposImp = nullptr;
  percorrer(impostos, [&](const Campos& c, const Linha& l) {
    if (camposImp != &c) {
      camposImp = &c;
      iChave = Campo(c, fld::CHAVELCTOFIS);
      iCfop = Campo(c, fld::CODIGOCFOP);
      iOp = Campo(c, fld::CODIGOOPERACAOFIS);
    }
    if (const int op = Inteiro(l, iOp); op != 0)
      e.operacao.Guardar(Chave(l, iChave), Inteiro(l, iCfop), op);
  });
  e.operacao.Concluir();
}

// What both sources share: the summary of their companies, the capture of a run and the
// names for the flat data, through one observer of the providers' runs.
class FonteComCaptura : public FonteDados {
 public:
  ~FonteComCaptura() override { DefinirObservadorProcessar({}); }
  const ResumoLivro& Resumo() const override { return resumo_; }
  void CapturarEm(const std::string& path) override {
    captura_ = std::make_unique<Captura>(path, resumo_);
    Observar();
  }
  std::unique_ptr<ArquivoSaida> PrepararCaptura() override {
    DefinirObservadorProcessar({});
    std::unique_ptr<ArquivoSaida> saida;
    if (captura_) saida = captura_->Preparar();
    captura_.reset();
    return saida;
  }
  void ColetarDados(DadosComplementares& destino) override {
    coleta_ = &destino;
    ColetarNomes(destino);
    Observar();
  }

 protected:
  // Drops a capture that was not concluded (nothing is written); for the destructors of
  // the sources, which must do it before they undo their set-up.
  void DescartarCaptura() {
    DefinirObservadorProcessar({});
    captura_.reset();
    coleta_ = nullptr;
  }
  // The names the source itself has (the tax book's); nothing by default.
  virtual void ColetarNomes(DadosComplementares&) {}

  ResumoLivro resumo_;

 private:
  void Observar() {
    DefinirObservadorProcessar([this](TzDMPowerParam& dm) {
      if (captura_) captura_->Registrar(dm);
      if (coleta_) ColetarDoProvedor(dm, *coleta_);
    });
  }

  std::unique_ptr<Captura> captura_;
  DadosComplementares* coleta_ = nullptr;
};

// The companies', establishments' and persons' names and tax numbers of a tax book.
void LerNomesLivro(const std::string& caminho, DadosComplementares& destino) {
  std::unique_ptr<LivroFiscal> livro = LivroFiscal::AbrirLeitura(caminho);
  banco::Conexao& db = livro->Banco();
  const std::string contexto = "Livro fiscal '" + banco::AlvoSemSenha(caminho) + "'";
  auto consultar = [&](const char* sql, const std::function<void(banco::Comando&)>& linha) {
    auto c = db.Preparar(sql, contexto);
    while (c->Step()) linha(*c);
  };
  consultar("SELECT codigo_empresa, nome, cnpj FROM empresa", [&](banco::Comando& c) {
    DadosEmpresa& e = destino.empresas[static_cast<int>(c.Int(0))];
    e.nome = c.Text(1);
    e.cnpj = c.Text(2);
  });
  consultar(
      "SELECT codigo_empresa, codigo_estab, cnpj FROM estabelecimento", [&](banco::Comando& c) {
        destino.empresas[static_cast<int>(c.Int(0))].filiais[static_cast<int>(c.Int(1))].cnpj =
            c.Text(2);
      });
  consultar("SELECT codigo_pessoa, nome, coalesce(nullif(cnpj, ''), cpf) FROM pessoa",
            [&](banco::Comando& c) {
              destino.pessoas[std::to_string(c.Int(0))] = {c.Text(1), c.Text(2)};
            });
}

// Restores the provider configuration that was in force before the source was opened.
class FonteLivro : public FonteComCaptura {
 public:
  FonteLivro(const std::string& livro, const std::string& armazenamento)
      : livro_(livro), anterior_(ConfiguracaoAtualProvedor()) {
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

 protected:
  void ColetarNomes(DadosComplementares& destino) override { LerNomesLivro(livro_, destino); }

 private:
  std::string livro_;
  ConfiguracaoProvedor anterior_;
};

// The companies of a datasets file by code (names as the file gives them, empty when
// absent) and the period of each (the file's DATAINICIAL/DATAFINAL, else the first and last
// launch dates of its documents), and of them all.
ResumoLivro ResumoDoArquivo(const std::vector<CompanyDataSets>& empresas) {
  ResumoLivro r;
  for (const auto& e : empresas) {
    EmpresaLivro empresa{e.CodigoEmpresa, e.NomeEmpresa};
    empresa.primeiraData = e.DataInicial;
    empresa.ultimaData = e.DataFinal;
    const DataSetContent* doc = e.Find(fld::cdsDocFiscal);
    if (e.DataInicial == 0 && e.DataFinal == 0 && doc) {
      for (std::size_t i = 0; i < doc->fields.size(); ++i) {
        if (!SameText(doc->fields[i].Name, fld::DATALCTOFIS) ||
            doc->fields[i].DataType != TFieldType::ftDate)
          continue;
        for (const auto& linha : doc->rows) {
          if (linha[i].IsNull()) continue;
          const TDateTime d = linha[i].AsDateTime();
          if (d == 0) continue;
          if (empresa.primeiraData == 0 || d < empresa.primeiraData) empresa.primeiraData = d;
          if (empresa.ultimaData == 0 || d > empresa.ultimaData) empresa.ultimaData = d;
        }
      }
    }
    if (empresa.primeiraData != 0 && (r.primeiraData == 0 || empresa.primeiraData < r.primeiraData))
      r.primeiraData = empresa.primeiraData;
    if (empresa.ultimaData > r.ultimaData) r.ultimaData = empresa.ultimaData;
    r.empresas.push_back(std::move(empresa));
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
    std::vector<CompanyDataSets> empresas = ReadDataSetsFile(arquivo);
    resumo_ = ResumoDoArquivo(empresas);
    auto dados = PrepararReproducao(std::move(empresas), arquivo);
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
