// Group headers and breaks: the movement, the fiscal operation, the main group (a state or
// an establishment) and its sub-group, for both print modes.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {

bool EhEntrada(const std::string& tipo) {
  return tipo == "A";
}

}  // namespace

void TzFisORTotalImpostoEstado::IniciarMovimento() {
  LimparTotal(FTotalPeriodo);
  LimparTotal(FTotalBrasil);
  LimparTotal(FTotalExterior);
  // Past the last row the dataset still shows the last row's fields.
  FTipo = cdsTotal->Fields(ixTOT_ORIGEM).AsString();
  FBaseICMS = 0.0;
  FValorICMS = 0.0;

  if (!FQuebraPorMovimento && !cdsTotal->Eof()) {
    RepParam("RTipo", "");
    Relatorio->SetObjCaption("etiPessoa", "Pessoa");
    Relatorio->MarcarCabecalhoGrupo(kGrupoMovimento);
    ImprimirQuebra(0, EhEntrada(FTipo) ? "- Entradas" : "- Saídas");
    ImprimirLinhaEmBranco();
    return;
  }
  // One movement per page (or nothing left to print): the movement goes to the page
  // heading through "RTipo" instead of a heading line.
  if (EhEntrada(FTipo)) {
    RepParam("RTipo", " - Entrada");
    Relatorio->SetObjCaption("etiPessoa", "Fornecedor");
  } else {
    RepParam("RTipo", " - Saída");
    Relatorio->SetObjCaption("etiPessoa", "Cliente");
  }
}

void TzFisORTotalImpostoEstado::QuebraOperacao() {
  if (!FQuebraInicialPorOperacao) return;
  const std::string codigo = cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsString();
  if (codigo == FOldCodigoOperacaoFis) return;

  LimparTotal(FTotalOperacao);
  FOldDescricaoOperacaoFis = DescricaoOperacao(codigo);
  FOldCodigoOperacaoFis = codigo;
  FDescrQuebra = codigo + "  " + FOldDescricaoOperacaoFis;
  Relatorio->MarcarCabecalhoGrupo(kGrupoOperacao);
  ImprimirQuebra(0, FDescrQuebra);
  // A new operation reopens the main group even when its key is unchanged.
  FOldValor.clear();
  if (!(FModelo == 2 && !FMultiplaSelecaoFilial)) ImprimirLinhaEmBranco();
}

std::string TzFisORTotalImpostoEstado::ChaveQuebra() {
  if (FQuebra == 2) return cdsTotal->Fields(ixTOT_CODIGOESTAB).AsString();
  return cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString();
}

void TzFisORTotalImpostoEstado::QuebraGrupo() {
  const std::string codigoEstab =
      FormatFloat("0000", cdsTotal->Fields(ixTOT_CODIGOESTAB).AsInteger());
  const std::string sigla = cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString();

  const std::string chave = ChaveQuebra();
  if (chave != FOldValor) {
    if (FMultiplaSelecaoFilial || FQuebra == 1) {
      if (FQuebra == 2) {
        const TRecFilial filial = DadosFilial(codigoEstab);
        FDescrQuebra =
            "Filial: " + codigoEstab + "  " + filial.NomeEstab + " - " + filial.ApelidoEstab;
        FDescrTotal = "Total Filial: " + codigoEstab + "  " + filial.ApelidoEstab;
      } else {
        FDescrQuebra = NomeEstado(sigla);
        FDescrTotal = "Total " + FDescrQuebra;
      }
      Relatorio->MarcarCabecalhoGrupo(kGrupoPrincipal);
      ImprimirQuebra(1, FDescrQuebra);
    }
    FOldValor = chave;
    LimparTotal(FTotalQuebra);
  }

  if (FQuebra == 2) {
    FDescrSubQuebra = NomeEstado(sigla);
  } else {
    FDescrSubQuebra = codigoEstab + "  " + DadosFilial(codigoEstab).ApelidoEstab;
  }
}

void TzFisORTotalImpostoEstado::ImprimirSubQuebra() {
  if (FMultiplaSelecaoFilial || FQuebra == 2) {
    Relatorio->MarcarCabecalhoGrupo(kGrupoSubQuebra);
    ImprimirQuebra(2, FDescrSubQuebra);
  }
}

void TzFisORTotalImpostoEstado::FimGrupo() {
  // Judged on the row now current; past the last row its fields are the last row's.
  bool terminou = ChaveQuebra() != FOldValor || MudouMovimento();
  if (!terminou && FQuebraInicialPorOperacao) {
    terminou = cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsString() != FOldCodigoOperacaoFis;
  }

  if (terminou && (FMultiplaSelecaoFilial || FQuebra == 1)) {
    ImprimirTotal(1, FDescrTotal, FTotalQuebra);
    Relatorio->FecharGrupos(kGrupoPrincipal);
    ImprimirLinhaEmBranco();
    return;
  }
  if (terminou) Relatorio->FecharGrupos(kGrupoPrincipal);
  if (FModelo == 1) ImprimirLinhaEmBranco();
}

}  // namespace zfis
