#pragma once
// A report object with this report's layout, an instance of the report class on it, small
// memory datasets and SQLite tables in the provider's field layout, and a recorder of the
// sections printed with the variables and label positions each one showed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/dataset_json.h"
#include "host/data/hostdata.h"
#include "host/framework/layout.h"
#include "host/framework/report.h"
#include "host/provider_datasets.h"
#include "report/zFisORTotalImpostoEstado.h"
#include "tests/support/test_provider.h"

namespace zfis::test {

// A provider that only announces its storage kind and orders datasets.
class ProvedorTeste : public TzDMPowerParam {
 public:
  explicit ProvedorTeste(bool sqlite) : sqlite_(sqlite) {}
  void Processar() override {}
  bool UsaSQLite() const override { return sqlite_; }

 private:
  bool sqlite_;
};

// The provider's layouts (host/provider_datasets.h).
using fld::CamposDocFiscal;
using fld::CamposImposto;
using fld::CamposTotal;

// The eight amounts of a row, in the order of the fields of CamposTotal from VALORCONTABIL.
struct Valores {
  double vc = 0, base = 0, valor = 0, isentas = 0, outras = 0, fcp = 0, stded = 0, adicional = 0;
};

inline std::vector<Variant> LinhaTotal(const std::string& origem, int estab,
                                       const std::string& sigla, Variant operacao, int tipoImposto,
                                       int tipoRegistro, Valores v) {
  return {origem, estab,   sigla,     operacao, tipoImposto, tipoRegistro, v.vc,
          v.base, v.valor, v.isentas, v.outras, v.fcp,       v.stded,      v.adicional};
}

// A tax row with the named values and the eight amounts of `v`; other fields null.
inline std::vector<Variant> LinhaImposto(
    std::initializer_list<std::pair<std::string_view, Variant>> campos, const Valores& v) {
  std::vector<Variant> r = RowOf(CamposImposto(), campos);
  const std::vector<Variant> valores =
      RowOf(CamposImposto(), {{fld::VALORCONTABIL, v.vc},
                              {fld::BASEIMPOSTO, v.base},
                              {fld::VALORIMPOSTO, v.valor},
                              {fld::ISENTASIMPOSTO, v.isentas},
                              {fld::OUTRASIMPOSTO, v.outras},
                              {fld::VALORFCPST, v.fcp},
                              {fld::VALORSTDEDUZIDO, v.stded},
                              {fld::ValorExValorAdicional, v.adicional}});
  for (size_t i = 0; i < r.size(); ++i)
    if (!valores[i].IsNull()) r[i] = valores[i];
  return r;
}

inline std::unique_ptr<TzClientDataSetMem> Memoria(const std::vector<TFieldDef>& campos,
                                                   const std::vector<std::vector<Variant>>& linhas,
                                                   const std::string& nome = "") {
  auto ds = std::make_unique<TzClientDataSetMem>();
  ds->Name = nome;
  LoadDataSet(*ds, DataSetContent{campos, linhas});
  ds->First();
  return ds;
}

// Removes the SQLite files that this test process made, when it ends.
struct ArquivosTemporarios {
  std::vector<std::filesystem::path> caminhos;
  ~ArquivosTemporarios() {
    std::error_code ec;
    for (const auto& c : caminhos) std::filesystem::remove(c, ec);
  }
};
inline ArquivosTemporarios& Temporarios() {
  static ArquivosTemporarios t;
  return t;
}

// An SQLite table in its own file under the test's temporary folder; the file name holds
// "temp", as the provider's files do, so that its copies land beside it.
inline std::unique_ptr<TzFDTableSQLite> TabelaSQLite(
    const std::string& arquivo, const std::vector<TFieldDef>& campos,
    const std::vector<std::vector<Variant>>& linhas) {
  namespace fs = std::filesystem;
  const fs::path pasta = fs::temp_directory_path() / "zfis_totals";
  fs::create_directories(pasta);
  const fs::path caminho = pasta / (arquivo + "_temp.db");
  fs::remove(caminho);
  Temporarios().caminhos.push_back(caminho);
  auto t = std::make_unique<TzFDTableSQLite>();
  t->Connection().Params["Database"] = caminho.string();
  t->Connection().Params["OpenMode"] = "CreateUTF8";
  t->Connection().Open();
  t->TableName = "IMPOSTO";
  t->CreateTable(campos);
  t->AppendRecords(linhas);
  t->First();
  return t;
}

// Every stored row of a dataset in index order, as text, one line per row.
inline std::vector<std::string> Linhas(TDataSet& ds, const std::vector<std::string>& campos) {
  std::vector<std::string> out;
  ds.First();
  while (!ds.Eof()) {
    std::string s;
    for (size_t i = 0; i < campos.size(); ++i) {
      if (i) s += "|";
      s += ds.FieldByName(campos[i]).AsString();
    }
    out.push_back(s);
    ds.Next();
  }
  return out;
}

// One printed section as the report showed it.
struct Secao {
  int numero = 0;
  int left = 0;                      // etiQuebra (8) or etiTotal (10)
  std::string texto;                 // RQuebra (8) or RTotal (10)
  std::vector<std::string> valores;  // the nine value variables (10)
};

inline const std::vector<std::string>& VariaveisValor() {
  static const std::vector<std::string> v = {
      "RValorContabil",  "RBaseImposto",   "RValorImposto",
      "RIsentasImposto", "ROutrasImposto", "RBaseCalculoSubTribut",
      "RValorSubTribut", "RValorFCPST",    "RValorSTDeduzido"};
  return v;
}

class RelatorioTeste : public ::testing::Test {
 protected:
  void SetUp() override {
    report = std::make_unique<TzrwReport>(ReportLayout::Default());
    rel = std::make_unique<TzFisORTotalImpostoEstado>(report.get());
    report->SetOnImprimirSecao([this](TObject*, int n) { Gravar(n); });
  }
  void TearDown() override {
    report->SetOnImprimirSecao(nullptr);
    rel.reset();
    report.reset();
  }

  void Gravar(int n) {
    Secao s;
    s.numero = n;
    if (n == 8) {
      s.left = report->LabelByName("etiQuebra").Left;
      s.texto = report->Variable("RQuebra");
    } else if (n == 10) {
      s.left = report->LabelByName("etiTotal").Left;
      s.texto = report->Variable("RTotal");
      for (const auto& v : VariaveisValor()) s.valores.push_back(report->Variable(v));
    } else {
      return;
    }
    secoes.push_back(s);
  }

  // Wires a cdsTotal of these rows (sorted by `indice`) and loads the caches.
  void Total(const std::vector<std::vector<Variant>>& linhas,
             const std::string& indice = "Origem;SiglaEstadoOrigem;CodigoEstab") {
    total = Memoria(CamposTotal(), linhas, "cdsTotal");
    total->SetIndexFieldNames(indice);
    total->First();
    rel->cdsTotal = total.get();
  }

  void NomesVazios() {
    using T = TFieldType;
    filial = Memoria(
        {{"CODIGOESTAB", T::ftInteger}, {"APELIDOESTAB", T::ftString}, {"NOMEESTAB", T::ftString}},
        {}, "cdsFilial");
    estado = Memoria({{"SIGLAESTADO", T::ftString}, {"NOMEESTADO", T::ftString}}, {}, "cdsEstado");
    operacao = Memoria({{"CODIGOOPERACAOFIS", T::ftInteger}, {"DESCROPERACAOFIS", T::ftString}}, {},
                       "cdsOperacaoFis");
    filial->SetIndexFieldNames("CODIGOESTAB");
    estado->SetIndexFieldNames("SIGLAESTADO");
    operacao->SetIndexFieldNames("CODIGOOPERACAOFIS");
    rel->cdsFilial = filial.get();
    rel->cdsEstado = estado.get();
    rel->cdsOperacao = operacao.get();
  }

  std::unique_ptr<TzrwReport> report;
  std::unique_ptr<TzFisORTotalImpostoEstado> rel;
  std::unique_ptr<TzClientDataSetMem> total, filial, estado, operacao;
  std::vector<Secao> secoes;
};

}  // namespace zfis::test
