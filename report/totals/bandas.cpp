// The closing and detail totals bands: operation and contributor lines after a totals
// row, the sub-group total, the operation's end and the movement's end.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::ImprimirOperacoes() {
  if (!FDetalharOperacao) return;
  // Operation lines are not accumulated: the totals row before them already was.
  while (!cdsTotal->Eof() && cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsInteger() != 0) {
    const std::string codigo = cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsString();
    const std::string caption = codigo + "  " + DescricaoOperacao(codigo);
    Relatorio->LabelByName("etiTotal").Left = RecuoNivel(3);
    RepParam("RTotal", caption);
    RepParam("RValorContabil", FormatarValor(cdsTotal->Fields(ixTOT_VALORCONTABIL).AsFloat()));
    // The row's base and value are the substitution's only with that tax type; otherwise
    // they are the tax's own and go under its columns. Empty columns are emptied so that
    // the previous line's values do not show through.
    const std::string base = FormatarValor(cdsTotal->Fields(ixTOT_BASEIMPOSTO).AsFloat());
    const std::string valor = FormatarValor(cdsTotal->Fields(ixTOT_VALORIMPOSTO).AsFloat());
    const bool st = FTipoImposto == kImpostoSubTribut;
    RepParam("RBaseImposto", st ? "" : base);
    RepParam("RValorImposto", st ? "" : valor);
    RepParam("RIsentasImposto", "");
    RepParam("ROutrasImposto", "");
    RepParam("RBaseCalculoSubTribut", st ? base : "");
    RepParam("RValorSubTribut", st ? valor : "");
    RepParam("RValorFCPST", FormatarValor(cdsTotal->Fields(ixTOT_VALORFCPST).AsFloat()));
    RepParam("RValorSTDeduzido", FormatarValor(cdsTotal->Fields(ixTOT_VALORSTDEDUZIDO).AsFloat()));
    Relatorio->RepPrintSection(kSecaoTotal);
    cdsTotal->Next();
  }
  ImprimirLinhaEmBranco();
}

void TzFisORTotalImpostoEstado::ImprimirTotalContribuinte() {
  if (!FListarTotalContribuinte) return;
  const bool saidas = FTipo == "B";
  const bool isentasOutras = TemIsentasOutras(FTipoImposto);
  std::string caption;
  // Contributor lines are not accumulated; entries have none and are passed over.
  while (!cdsTotal->Eof() && cdsTotal->Fields(ixTOT_TIPOREGISTRO).AsInteger() > 0) {
    if (!saidas) {
      cdsTotal->Next();
      continue;
    }
    const int tipoRegistro = cdsTotal->Fields(ixTOT_TIPOREGISTRO).AsInteger();
    if (tipoRegistro == 1) {
      caption = "Contribuintes ";
    } else if (tipoRegistro == 2) {
      caption = "Não Contribuintes ";
    }
    TRecTotal r;
    r.ValorContabil = cdsTotal->Fields(ixTOT_VALORCONTABIL).AsFloat();
    r.BaseImposto = cdsTotal->Fields(ixTOT_BASEIMPOSTO).AsFloat();
    r.ValorImposto = cdsTotal->Fields(ixTOT_VALORIMPOSTO).AsFloat();
    if (isentasOutras) {
      r.IsentasImposto = cdsTotal->Fields(ixTOT_ISENTASIMPOSTO).AsFloat();
      r.OutrasImposto = cdsTotal->Fields(ixTOT_OUTRASIMPOSTO).AsFloat();
    }
    cdsTotal->Next();
    ImprimirTotal(nullptr, r, caption, 3);
  }
  if (saidas) ImprimirLinhaEmBranco();
}

void TzFisORTotalImpostoEstado::ImprimirTotalSubQuebra() {
  // With the substitution tax the row's values fill the substitution columns, and the ICMS
  // columns sum those of the lines printed above.
  if (FMultiplaSelecaoFilial || FQuebra == 2) {
    ImprimirTotal(cdsTotal, FTipoImposto == kImpostoSubTribut ? FTotalSubQuebra : FTotalNulo,
                  "Total " + FDescrSubQuebra, 2);
    Relatorio->FecharGrupos(kGrupoSubQuebra);
  }
}

void TzFisORTotalImpostoEstado::ImprimirTotalPeriodo() {
  if (TotalPreenchido(FTotalExterior)) {
    ImprimirTotal(nullptr, FTotalBrasil, "Total no Brasil", 0);
    ImprimirTotal(nullptr, FTotalExterior, "Total no Exterior", 0);
  }
  std::string movimento;
  if (!FQuebraPorMovimento) movimento = FTipo == "A" ? " de Entradas" : " de Saídas";
  const std::string caption = "Total" + movimento + " do Período de " + DateToStr(FDataInicial) +
                              " a " + DateToStr(FDataFinal);
  ImprimirTotal(nullptr, FTotalPeriodo, caption, 0);
}

void TzFisORTotalImpostoEstado::FimOperacao() {
  if (!FQuebraInicialPorOperacao) return;
  // The movement test first: past the last row it holds without reading the row.
  if (MudouMovimento() ||
      cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsString() != FOldCodigoOperacaoFis) {
    ImprimirTotal(nullptr, FTotalOperacao, "Total " + FOldDescricaoOperacaoFis, 0);
    Relatorio->FecharGrupos(kGrupoOperacao);
    ImprimirLinhaEmBranco();
  }
}

void TzFisORTotalImpostoEstado::FimMovimento() {
  if (!MudouMovimento()) return;
  if (FModelo == 2 && !FQuebraInicialPorOperacao && !FMultiplaSelecaoFilial && !FDetalharOperacao)
    ImprimirLinhaEmBranco();
  ImprimirTotalPeriodo();
  Relatorio->FecharGrupos(kGrupoMovimento);
  if (cdsTotal->Eof() || FQuebraPorMovimento) {
    RepEndOfPage(true);
  } else {
    ImprimirLinhaEmBranco();
  }
  IniciarMovimento();
  // The next movement opens its first operation and main group anew.
  FOldValor.clear();
  FOldCodigoOperacaoFis.clear();
}

}  // namespace zfis
