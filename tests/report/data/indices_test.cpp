// Sort orders of the totals, tax rows and documents; field-position caches; name look-ups.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/report/totals/relatorio_teste.h"

namespace zfis::test {
namespace {

using Indices = RelatorioTeste;

// The expected key starts with Origem, then has the operation if q is set, state and establishment
// in the order chosen by quebra, the operation if only d is set, and TipoRegistro last if t is
// set. For d, t and quebra 2 this gives
// Origem;CodigoEstab;SiglaEstadoOrigem;CodigoOperacaoFis;TipoRegistro.
TEST_F(Indices, MontarIndiceTotalPelasOpcoes) {
  // q and d both place the operation in the key, one near the front and one near the end; no row
  // sets them together.
  struct {
    bool q, d, t;
    int quebra;
    const char* lista;
  } casos[] = {
      {false, false, false, 1, "Origem;SiglaEstadoOrigem;CodigoEstab"},
      {false, false, false, 2, "Origem;CodigoEstab;SiglaEstadoOrigem"},
      {false, false, true, 1, "Origem;SiglaEstadoOrigem;CodigoEstab;TipoRegistro"},
      {false, false, true, 2, "Origem;CodigoEstab;SiglaEstadoOrigem;TipoRegistro"},
      {false, true, false, 1, "Origem;SiglaEstadoOrigem;CodigoEstab;CodigoOperacaoFis"},
      {false, true, false, 2, "Origem;CodigoEstab;SiglaEstadoOrigem;CodigoOperacaoFis"},
      {false, true, true, 1, "Origem;SiglaEstadoOrigem;CodigoEstab;CodigoOperacaoFis;TipoRegistro"},
      {false, true, true, 2, "Origem;CodigoEstab;SiglaEstadoOrigem;CodigoOperacaoFis;TipoRegistro"},
      {true, false, false, 1, "Origem;CodigoOperacaoFis;SiglaEstadoOrigem;CodigoEstab"},
      {true, false, false, 2, "Origem;CodigoOperacaoFis;CodigoEstab;SiglaEstadoOrigem"},
      {true, false, true, 1, "Origem;CodigoOperacaoFis;SiglaEstadoOrigem;CodigoEstab;TipoRegistro"},
      {true, false, true, 2, "Origem;CodigoOperacaoFis;CodigoEstab;SiglaEstadoOrigem;TipoRegistro"},
      // Any main group other than 2 is the state.
      {false, false, false, 3, "Origem;SiglaEstadoOrigem;CodigoEstab"},
      {false, false, false, 0, "Origem;SiglaEstadoOrigem;CodigoEstab"},
  };
  for (const auto& c : casos) {
    // All four options are assigned in each round because the same report object serves the whole
    // table.
    rel->FQuebraInicialPorOperacao = c.q;
    rel->FDetalharOperacao = c.d;
    rel->FListarTotalContribuinte = c.t;
    rel->FQuebra = c.quebra;
    EXPECT_EQ(c.lista, rel->MontarIndiceTotal())
        << "Q=" << c.q << " D=" << c.d << " T=" << c.t << " quebra=" << c.quebra;
  }
}

// Tax type 13 has its own sort lists for orders 1 and 2, while the other types in the table sort
// by a single field. The documents end up ordered by CHAVELCTOFIS in each case, whatever order is
// chosen for the tax rows.
TEST_F(Indices, DefinirIndiceDocumentosPeloTipoEOrdem) {
  struct {
    int tipoImposto, ordenar;
    const char* lista;
  } casos[] = {
      {13, 1, "DATALCTOFIS;CHAVELCTOFIS;CODIGOCFOP;ALIQIMPOSTO"},
      {13, 2, "CHAVELCTOFIS;CODIGOCFOP;ALIQIMPOSTO"},
      {13, 3, "ORIGEM"},  // not changed
      {1, 1, "DATALCTOFIS"},
      {2, 2, "CHAVELCTOFIS"},
      {10, 3, "ALIQIMPOSTO"},
      {1, 4, "NUMERONF"},
      {12, 0, "NUMERONF"},
  };
  rel->ADM = std::make_unique<ProvedorTeste>(false);
  for (const auto& c : casos) {
    auto imposto = Memoria(CamposImposto(), {});
    auto documentos = Memoria(CamposDocFiscal(), {});
    // Both datasets start in an order that tells a change from no change: ORIGEM must survive for
    // type 13 with order 3, and NUMERONF on the documents must be replaced in each case.
    imposto->SetIndexFieldNames("ORIGEM");
    documentos->SetIndexFieldNames("NUMERONF");
    rel->cdsImposto = imposto.get();
    rel->cdsDocFiscal = documentos.get();
    rel->FTipoImposto = c.tipoImposto;
    rel->FOrdenar = c.ordenar;
    rel->DefinirIndiceDocumentos();
    EXPECT_EQ(c.lista, imposto->IndexFieldNames()) << c.tipoImposto << "/" << c.ordenar;
    EXPECT_EQ("CHAVELCTOFIS", documentos->IndexFieldNames());
  }
}

// Checks both halves of the rule: a cache whose option is on holds the field's position, and one
// whose option is off is not written at all.
TEST_F(Indices, CarregarIndicesCamposPelasOpcoes) {
  // Fields in an order of their own, so that a position is not its place in CamposTotal.
  std::vector<TFieldDef> campos = CamposTotal();
  std::reverse(campos.begin(), campos.end());
  total = Memoria(campos, {}, "cdsTotal");
  rel->cdsTotal = total.get();
  NomesVazios();
  auto imposto = Memoria(CamposImposto(), {});
  auto documentos = Memoria(CamposDocFiscal(), {});
  rel->cdsImposto = imposto.get();
  rel->cdsDocFiscal = documentos.get();

  // Finds the position by name in the dataset itself, so the expected value does not come from the
  // caches under test.
  auto pos = [&](TDataSet& ds, const char* nome) { return ds.FieldByName(nome).Index(); };
  // A field position is never negative, so a cache that still holds this value was not touched by
  // the call.
  constexpr int kNaoCarregado = -7;

  // The third case loads all the optional caches and the second none of them. The first loads the
  // exempt and other columns of the totals only, and the last loads the detail caches without
  // those columns.
  struct {
    const char* nome;
    int tipoImposto, modelo;
    bool operacao, contribuinte;
  } casos[] = {
      {"totais, ICMS, sem opcoes", 1, 2, false, false},
      {"totais, tipo 3", 3, 2, false, false},
      {"detalhado, ISS, operacao e contribuinte", 2, 1, true, true},
      {"detalhado, ST", 13, 1, false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    int* caches[] = {
        &rel->ixOPE_DESCROPERACAOFIS, &rel->ixTOT_CODIGOOPERACAOFIS, &rel->ixTOT_TIPOREGISTRO,
        &rel->ixTOT_ISENTASIMPOSTO,   &rel->ixTOT_OUTRASIMPOSTO,     &rel->ixIMP_ISENTASIMPOSTO,
        &rel->ixIMP_OUTRASIMPOSTO,    &rel->ixDOC_DATALCTOFIS,       &rel->ixDOC_CODIGOPESSOA,
        &rel->ixIMP_CHAVELCTOFIS,     &rel->ixIMP_ALIQIMPOSTO};
    // The report object is reused, so without this reset a position left by an earlier case would
    // look like one loaded now.
    for (int* ix : caches) *ix = kNaoCarregado;
    rel->FTipoImposto = c.tipoImposto;
    rel->FModelo = c.modelo;
    rel->FDetalharOperacao = c.operacao;
    rel->FListarTotalContribuinte = c.contribuinte;
    rel->CarregarIndicesCampos();

    // Exempt and other values are expected only for tax types 1, 2 and 10, which leaves out type 3
    // and the substitution tax, 13.
    const bool isentas = c.tipoImposto == 1 || c.tipoImposto == 2 || c.tipoImposto == 10;
    const bool detalhado = c.modelo == 1;
    // Expects the real position when the cache should be loaded and the marker otherwise, so a
    // needless load fails as well as a missing one.
    auto esperar = [&](bool carregado, int valor, TDataSet& ds, const char* campo) {
      EXPECT_EQ(carregado ? pos(ds, campo) : kNaoCarregado, valor) << campo;
    };
    // These four are loaded whatever the options are, so they are compared directly and need no
    // marker.
    EXPECT_EQ(pos(*total, "ORIGEM"), rel->ixTOT_ORIGEM);
    EXPECT_EQ(pos(*total, "VALORSTDEDUZIDO"), rel->ixTOT_VALORSTDEDUZIDO);
    EXPECT_EQ(pos(*filial, "NOMEESTAB"), rel->ixFIL_NOMEESTAB);
    EXPECT_EQ(pos(*estado, "NOMEESTADO"), rel->ixEST_NOMEESTADO);
    esperar(c.operacao, rel->ixTOT_CODIGOOPERACAOFIS, *total, "CODIGOOPERACAOFIS");
    esperar(c.operacao, rel->ixOPE_DESCROPERACAOFIS, *operacao, "DESCROPERACAOFIS");
    esperar(c.contribuinte, rel->ixTOT_TIPOREGISTRO, *total, "TIPOREGISTRO");
    esperar(isentas, rel->ixTOT_ISENTASIMPOSTO, *total, "ISENTASIMPOSTO");
    esperar(isentas, rel->ixTOT_OUTRASIMPOSTO, *total, "OUTRASIMPOSTO");
    // The tax-row columns need both conditions. Type 1 with model 2 loads the columns of the
    // totals but not these, and type 13 with model 1 loads neither.
    esperar(isentas && detalhado, rel->ixIMP_ISENTASIMPOSTO, *imposto, "ISENTASIMPOSTO");
    esperar(isentas && detalhado, rel->ixIMP_OUTRASIMPOSTO, *imposto, "OUTRASIMPOSTO");
    esperar(detalhado, rel->ixDOC_DATALCTOFIS, *documentos, "DATALCTOFIS");
    esperar(detalhado, rel->ixDOC_CODIGOPESSOA, *documentos, "CODIGOPESSOA");
    esperar(detalhado, rel->ixIMP_CHAVELCTOFIS, *imposto, "CHAVELCTOFIS");
    esperar(detalhado, rel->ixIMP_ALIQIMPOSTO, *imposto, "ALIQIMPOSTO");
  }
}

TEST_F(Indices, CarregarIndicesCamposFalhaComCampoAusente) {
  using T = TFieldType;
  // The totals have only ORIGEM, so fields that are loaded under any options, such as
  // VALORSTDEDUZIDO, cannot be found.
  total = Memoria({{"ORIGEM", T::ftString}}, {}, "cdsTotal");
  rel->cdsTotal = total.get();
  NomesVazios();
  // Model 2 does not load the caches of the tax rows and documents, so this test needs neither
  // dataset and the failure comes from the totals.
  rel->FModelo = 2;
  EXPECT_THROW(rel->CarregarIndicesCampos(), std::exception);
}

TEST_F(Indices, ConsultasDeNomes) {
  using T = TFieldType;
  filial = Memoria(
      {{"CODIGOESTAB", T::ftInteger}, {"APELIDOESTAB", T::ftString}, {"NOMEESTAB", T::ftString}},
      {{7, "Loja 7", "Comercio Sete Ltda"}, {12345, "Deposito", "Deposito Central"}}, "cdsFilial");
  estado = Memoria({{"SIGLAESTADO", T::ftString}, {"NOMEESTADO", T::ftString}},
                   {{"SP", "São Paulo"}, {"EX", "Exterior"}}, "cdsEstado");
  operacao = Memoria({{"CODIGOOPERACAOFIS", T::ftInteger}, {"DESCROPERACAOFIS", T::ftString}},
                     {{11403, "Venda com ST"}}, "cdsOperacaoFis");
  filial->SetIndexFieldNames("CODIGOESTAB");
  estado->SetIndexFieldNames("SIGLAESTADO");
  operacao->SetIndexFieldNames("CODIGOOPERACAOFIS");
  rel->cdsFilial = filial.get();
  rel->cdsEstado = estado.get();
  rel->cdsOperacao = operacao.get();
  total = Memoria(CamposTotal(), {}, "cdsTotal");
  rel->cdsTotal = total.get();
  rel->FModelo = 2;
  // The position of DESCROPERACAOFIS is cached only with this option on, and DescricaoOperacao is
  // tested below.
  rel->FDetalharOperacao = true;
  // Has to run after the datasets are assigned and before the look-ups, since it stores the field
  // positions of these very tables.
  rel->CarregarIndicesCampos();

  EXPECT_EQ("São Paulo", rel->NomeEstado("SP"));
  // Asked right after a hit, so an answer left over from SP would show up here.
  EXPECT_EQ("", rel->NomeEstado("MG"));

  // The code arrives as text padded with zeros while the field is an integer: "0007" must find 7.
  // "12345" shows that codes longer than four digits work too.
  const TRecFilial f = rel->DadosFilial("0007");
  EXPECT_EQ("Loja 7", f.ApelidoEstab);
  EXPECT_EQ("Comercio Sete Ltda", f.NomeEstab);
  EXPECT_EQ("Deposito", rel->DadosFilial("12345").ApelidoEstab);
  // An unknown establishment gives two empty names and no error, not the names of the one found
  // just before.
  const TRecFilial nada = rel->DadosFilial("0008");
  EXPECT_EQ("", nada.ApelidoEstab);
  EXPECT_EQ("", nada.NomeEstab);

  EXPECT_EQ("Venda com ST", rel->DescricaoOperacao("11403"));
  // Code 0 has no row in the operations table, so its description is empty.
  EXPECT_EQ("", rel->DescricaoOperacao("0"));
}

}  // namespace
}  // namespace zfis::test
