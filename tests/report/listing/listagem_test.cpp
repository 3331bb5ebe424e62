// The listing's behaviour that the printed report does not show: what it leaves on the
// shared datasets, and the movement announcement that goes to the page heading.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {
namespace {

class ProvedorMemoria : public TzDMPowerParam {
 public:
  void Processar() override {}
};

TFieldDef Campo(const char* nome, TFieldType tipo) {
  return {nome, tipo};
}

class ListagemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.reset();
    relatorio_ = std::make_unique<TzrwReport>(ReportLayout::Default());
    r_ = std::make_unique<TzFisORTotalImpostoEstado>(relatorio_.get());
    r_->ADM = std::make_unique<ProvedorMemoria>();
    r_->FLstChave = std::make_unique<TStringList>();
    r_->FModelo = 1;
    r_->FQuebra = 1;
    r_->FOrdenar = 2;
    r_->FTipoImposto = 1;
    r_->FMultiplaSelecaoFilial = true;

    const auto F = TFieldType::ftFloat;
    const auto I = TFieldType::ftInteger;
    const auto S = TFieldType::ftString;
    total_.CreateDataSet(
        {Campo("ORIGEM", S), Campo("CODIGOESTAB", I), Campo("SIGLAESTADOORIGEM", S),
         Campo("CODIGOOPERACAOFIS", I), Campo("TIPOIMPOSTO", I), Campo("TIPOREGISTRO", I),
         Campo("VALORCONTABIL", F), Campo("BASEIMPOSTO", F), Campo("VALORIMPOSTO", F),
         Campo("ISENTASIMPOSTO", F), Campo("OUTRASIMPOSTO", F), Campo("VALORFCPST", F),
         Campo("VALORSTDEDUZIDO", F)});
    total_.AppendRecord({"A", 1, "SP", 0, 1, 0, 100.0, 100.0, 18.0, 0.0, 0.0, 0.0, 0.0});
    total_.SetIndexFieldNames("Origem;SiglaEstadoOrigem;CodigoEstab");

    imposto_.CreateDataSet(
        {Campo("CHAVELCTOFIS", F), Campo("CODIGOCFOP", I), Campo("ALIQIMPOSTO", F),
         Campo("TIPOIMPOSTO", I), Campo("CODIGOOPERACAOFIS", I), Campo("ORIGEM", S),
         Campo("DATALCTOFIS", TFieldType::ftDate), Campo("NUMERONF", I), Campo("VALORCONTABIL", F),
         Campo("BASEIMPOSTO", F), Campo("VALORIMPOSTO", F), Campo("ISENTASIMPOSTO", F),
         Campo("OUTRASIMPOSTO", F), Campo("VALORFCPST", F), Campo("VALORSTDEDUZIDO", F)});
    imposto_.AppendRecord({10.0, 1102, 18.0, 1, 0, "A", Variant::Date(45352), 5, 100.0, 100.0, 18.0,
                           0.0, 0.0, 0.0, 0.0});
    imposto_.AppendRecord({11.0, 5102, 18.0, 1, 0, "B", Variant::Date(45353), 6, 50.0, 50.0, 9.0,
                           0.0, 0.0, 0.0, 0.0});
    imposto_.SetIndexFieldNames("NUMERONF");

    doc_.CreateDataSet({Campo("CHAVELCTOFIS", F), Campo("ORIGEM", S), Campo("SIGLAESTADOORIGEM", S),
                        Campo("CODIGOESTAB", I), Campo("DATALCTOFIS", TFieldType::ftDate),
                        Campo("NUMERONF", I), Campo("ESPECIENF", S), Campo("SERIENF", S),
                        Campo("CODIGOPESSOA", I)});
    doc_.AppendRecord({10.0, "A", "SP", 1, Variant::Date(45352), 5, "NF", "1", 77});
    doc_.AppendRecord({11.0, "B", "SP", 1, Variant::Date(45353), 6, "NF", "1", 78});
    doc_.SetIndexFieldNames("CHAVELCTOFIS");

    filial_.CreateDataSet(
        {Campo("CODIGOESTAB", I), Campo("APELIDOESTAB", S), Campo("NOMEESTAB", S)});
    filial_.AppendRecord({1, "Matriz", "Matriz Ltda"});
    filial_.SetIndexFieldNames("CODIGOESTAB");
    estado_.CreateDataSet({Campo("SIGLAESTADO", S), Campo("NOMEESTADO", S)});
    estado_.AppendRecord({"SP", "São Paulo"});
    estado_.SetIndexFieldNames("SIGLAESTADO");

    r_->cdsTotal = &total_;
    r_->cdsImposto = &imposto_;
    r_->cdsDocFiscal = &doc_;
    r_->cdsFilial = &filial_;
    r_->cdsEstado = &estado_;
  }

  void Preparar() {
    r_->CarregarIndicesCampos();
    total_.First();
  }

  // The report's own lines (group, document and totals lines), without the page heading.
  std::vector<const PrintedSection*> Linhas() const {
    std::vector<const PrintedSection*> out;
    for (const PrintedSection* s : relatorio_->Engine().Sections()) {
      if (s->Section >= 8) out.push_back(s);
    }
    return out;
  }

  std::unique_ptr<TzrwReport> relatorio_;
  std::unique_ptr<TzFisORTotalImpostoEstado> r_;
  TzClientDataSetMem total_, imposto_, doc_, filial_, estado_;
};

// The walk orders the tax rows for itself and gives them their order back, also when it
// fails; its filters stay in force until the next totals row sets its own.
TEST_F(ListagemTest, DocumentosDevolvemOrdemDosImpostos) {
  imposto_.SetFilter("ORIGEM = 'B'");  // present but off
  Preparar();

  r_->ImprimirDocumentos();

  EXPECT_EQ(imposto_.IndexFieldNames(), "NUMERONF");
  EXPECT_EQ(r_->FFiltro, "ORIGEM = 'A'");
  EXPECT_EQ(imposto_.Filter(), r_->FFiltro);
  EXPECT_TRUE(imposto_.Filtered());
  EXPECT_TRUE(doc_.Filtered());
  EXPECT_EQ(r_->FTotalQuebra.ValorContabil, 100.0);
}

TEST_F(ListagemTest, DocumentosDevolvemOrdemQuandoFalham) {
  Preparar();
  r_->ixDOC_DATALCTOFIS = 99;  // the first document found cannot be read

  EXPECT_THROW(r_->ImprimirDocumentos(), Exception);

  EXPECT_EQ(imposto_.IndexFieldNames(), "NUMERONF");
  EXPECT_TRUE(Linhas().empty());
}

TEST_F(ListagemTest, CopiaICMSFiltradaPelaOrigemDoTotal) {
  r_->FTipoImposto = 13;
  auto copia = std::make_unique<TzClientDataSetMem>();
  copia->CreateDataSet(imposto_.FieldDefs());
  copia->AppendRecord(
      {10.0, 1102, 18.0, 1, 0, "A", Variant::Date(45352), 5, 100.0, 40.0, 7.2, 0.0, 0.0, 0.0, 0.0});
  copia->SetIndexFieldNames("Origem;TipoImposto;CodigoCFOP;ChaveLctoFis;AliqImposto;");
  r_->cdsImpostoICMS = std::move(copia);
  Preparar();

  r_->ImprimirDocumentos();

  EXPECT_TRUE(r_->cdsImpostoICMS->Filtered());
  EXPECT_EQ(r_->cdsImpostoICMS->Filter(), "ORIGEM = 'A' and TipoImposto = 1");
  EXPECT_EQ(imposto_.IndexFieldNames(), "NUMERONF");
}

// How a movement is announced: a heading line, or only the page heading's variable.
TEST_F(ListagemTest, IniciarMovimentoAnunciaOMovimento) {
  struct Caso {
    bool porMovimento;
    const char* origem;
    bool passouDoFim;
    const char* rTipo;
    const char* pessoa;
    bool linhas;  // a heading line and a blank line, or nothing
  };
  const Caso casos[] = {
      {false, "A", false, "", "Pessoa", true},
      {false, "B", false, "", "Pessoa", true},
      {true, "A", false, " - Entrada", "Fornecedor", false},
      {true, "B", false, " - Saída", "Cliente", false},
      {false, "A", true, " - Entrada", "Fornecedor", false},
      {false, "X", true, " - Saída", "Cliente", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.origem) + (c.porMovimento ? " por movimento" : "") +
                 (c.passouDoFim ? " depois do fim" : ""));
    SetUp();
    total_.First();
    total_.Edit();
    total_.FieldByName("ORIGEM").SetAsString(c.origem);
    total_.Post();
    r_->FQuebraPorMovimento = c.porMovimento;
    r_->FBaseICMS = 5.0;
    r_->FTotalPeriodo.ValorContabil = 1.0;
    Preparar();
    if (c.passouDoFim) total_.Next();

    r_->IniciarMovimento();
    relatorio_->Engine().Concluir();  // the heading waits for a line after it

    EXPECT_EQ(r_->FTipo, c.origem);
    EXPECT_EQ(relatorio_->Variable("RTipo"), c.rTipo);
    EXPECT_EQ(relatorio_->LabelByName("etiPessoa").Caption, c.pessoa);
    EXPECT_EQ(r_->FBaseICMS, 0.0);
    EXPECT_EQ(r_->FTotalPeriodo.ValorContabil, 0.0);
    const auto linhas = Linhas();
    if (!c.linhas) {
      EXPECT_TRUE(linhas.empty());
      continue;
    }
    ASSERT_EQ(linhas.size(), 2u);
    EXPECT_EQ(linhas[0]->Section, 8);
    EXPECT_EQ(*linhas[0]->Variable("RQuebra"),
              std::string(c.origem) == "A" ? "- Entradas" : "- Saídas");
    EXPECT_EQ(*linhas[1]->Variable("RQuebra"), "");
  }
}

}  // namespace
}  // namespace zfis
