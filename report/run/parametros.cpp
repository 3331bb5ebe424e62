// The report parameters: read as text, converted into the run's options, refused with
// the user's message on the first missing or contradictory value.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

int TzFisORTotalImpostoEstado::ContemTipoMovimento(const std::string& Valor) {
  return ContainsText(RepParam("pTipoMovimento"), Valor) ? 1 : 0;
}

void TzFisORTotalImpostoEstado::ValidarParametros() {
  FDataInicial = StrToDateDef(RepParam("pDataInicial"), 0);
  if (FDataInicial == 0) throw Exception("Data inicial inválida.");
  FDataFinal = StrToDateDef(RepParam("pDataFinal"), 0);
  if (FDataFinal == 0) throw Exception("Data final inválida.");
  if (FDataInicial > FDataFinal) throw Exception("Data inicial deve ser inferior a data final.");

  FModelo = StrToIntDef(RepParam("pModelo"), 0);
  if (FModelo == 0) throw Exception("Nenhum modelo foi selecionado.");
  FQuebra = StrToIntDef(RepParam("pQuebra"), 0);
  if (FQuebra == 0) throw Exception("Nenhuma quebra foi selecionada.");
  FOrdenar = StrToIntDef(RepParam("pOrdenar"), 0);
  if (FOrdenar == 0) throw Exception("Nenhuma ordem foi definida.");
  FTipoImposto = StrToIntDef(RepParam("pTipoImposto"), 0);
  if (FTipoImposto == 0) throw Exception("O tipo de imposto não foi definido.");

  FDetalharOperacao = StrToIntDef(RepParam("pDetalharOperacao"), 0) == 1;
  FQuebraInicialPorOperacao = StrToIntDef(RepParam("pQuebraInicialPorOperacao"), 0) == 1;
  FQuebraPorMovimento = StrToIntDef(RepParam("pQuebraPorMovimento"), 0) == 1;
  // The contributor totals need the exits; the movements are read only when asked for.
  FListarTotalContribuinte =
      StrToIntDef(RepParam("pListarTotalContribuinte"), 0) == 1 && ContemTipoMovimento("2") == 1;

  if (FQuebraInicialPorOperacao && FDetalharOperacao)
    throw Exception(
        "Opções de inválidas. Não é possível Quebra Inicial Por Operação e Detalhar Operação, "
        "simultaneamente.");

  FListarComplementar = TextoSeIgual(12, FTipoImposto) == "1";
  // An empty text, 0 or a list of establishments: the run covers several of them.
  FMultiplaSelecaoFilial = StrToIntDef(RepParam("pCodigoEstab"), 0) == 0;
  // With one establishment the main group follows the print mode.
  if (!FMultiplaSelecaoFilial) {
    if (FModelo == 2)
      FQuebra = 2;
    else if (FModelo == 1)
      FQuebra = 1;
  }
}

}  // namespace zfis
