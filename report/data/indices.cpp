// Sort orders of the totals rows, the tax rows and the documents, and the field-position
// caches through which the printing code reads its fields.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {
int Posicao(TDataSet* ds, const char* campo) {
  return ds->FieldByName(campo).Index();
}
}  // namespace

std::string TzFisORTotalImpostoEstado::MontarIndiceTotal() {
  // The movement always leads and the initial break by operation comes right after it,
  // so that the walk meets each break's rows together.
  std::string lista = FQuebraInicialPorOperacao ? "CodigoOperacaoFis;" : "";
  lista += FQuebra == 2 ? "CodigoEstab;SiglaEstadoOrigem" : "SiglaEstadoOrigem;CodigoEstab";
  lista = "Origem;" + lista;
  if (FDetalharOperacao) lista += ";CodigoOperacaoFis";
  if (FListarTotalContribuinte) lista += ";TipoRegistro";
  return lista;
}

void TzFisORTotalImpostoEstado::DefinirIndiceDocumentos() {
  if (FTipoImposto == kImpostoSubTribut) {
    if (FOrdenar == 1) {
      AtualizarIndiceDataSet(cdsImposto, "DATALCTOFIS;CHAVELCTOFIS;CODIGOCFOP;ALIQIMPOSTO");
    } else if (FOrdenar == 2) {
      AtualizarIndiceDataSet(cdsImposto, "CHAVELCTOFIS;CODIGOCFOP;ALIQIMPOSTO");
    }
  } else {
    switch (FOrdenar) {
      case 1:
        AtualizarIndiceDataSet(cdsImposto, "DATALCTOFIS");
        break;
      case 2:
        AtualizarIndiceDataSet(cdsImposto, "CHAVELCTOFIS");
        break;
      case 3:
        AtualizarIndiceDataSet(cdsImposto, "ALIQIMPOSTO");
        break;
      default:
        AtualizarIndiceDataSet(cdsImposto, "NUMERONF");
        break;
    }
  }
  AtualizarIndiceDataSet(cdsDocFiscal, "CHAVELCTOFIS");
}

void TzFisORTotalImpostoEstado::CarregarIndicesCampos() {
  const bool detalhado = FModelo == 1;
  const bool operacao = FDetalharOperacao || FQuebraInicialPorOperacao;

  ixFIL_APELIDOESTAB = Posicao(cdsFilial, "APELIDOESTAB");
  ixFIL_NOMEESTAB = Posicao(cdsFilial, "NOMEESTAB");
  ixEST_NOMEESTADO = Posicao(cdsEstado, "NOMEESTADO");

  ixTOT_ORIGEM = Posicao(cdsTotal, "ORIGEM");
  ixTOT_CODIGOESTAB = Posicao(cdsTotal, "CODIGOESTAB");
  ixTOT_SIGLAESTADOORIGEM = Posicao(cdsTotal, "SIGLAESTADOORIGEM");
  ixTOT_VALORCONTABIL = Posicao(cdsTotal, "VALORCONTABIL");
  ixTOT_BASEIMPOSTO = Posicao(cdsTotal, "BASEIMPOSTO");
  ixTOT_VALORIMPOSTO = Posicao(cdsTotal, "VALORIMPOSTO");
  ixTOT_VALORFCPST = Posicao(cdsTotal, "VALORFCPST");
  ixTOT_VALORSTDEDUZIDO = Posicao(cdsTotal, "VALORSTDEDUZIDO");

  if (FListarTotalContribuinte) ixTOT_TIPOREGISTRO = Posicao(cdsTotal, "TIPOREGISTRO");

  if (TemIsentasOutras(FTipoImposto)) {
    ixTOT_ISENTASIMPOSTO = Posicao(cdsTotal, "ISENTASIMPOSTO");
    ixTOT_OUTRASIMPOSTO = Posicao(cdsTotal, "OUTRASIMPOSTO");
    if (detalhado) {
      ixIMP_ISENTASIMPOSTO = Posicao(cdsImposto, "ISENTASIMPOSTO");
      ixIMP_OUTRASIMPOSTO = Posicao(cdsImposto, "OUTRASIMPOSTO");
    }
  }

  if (operacao) {
    ixTOT_CODIGOOPERACAOFIS = Posicao(cdsTotal, "CODIGOOPERACAOFIS");
    ixOPE_DESCROPERACAOFIS = Posicao(cdsOperacao, "DESCROPERACAOFIS");
  }

  if (detalhado) {
    ixDOC_DATALCTOFIS = Posicao(cdsDocFiscal, "DATALCTOFIS");
    ixDOC_NUMERONF = Posicao(cdsDocFiscal, "NUMERONF");
    ixDOC_ESPECIENF = Posicao(cdsDocFiscal, "ESPECIENF");
    ixDOC_SERIENF = Posicao(cdsDocFiscal, "SERIENF");
    ixDOC_CODIGOPESSOA = Posicao(cdsDocFiscal, "CODIGOPESSOA");

    ixIMP_CHAVELCTOFIS = Posicao(cdsImposto, "CHAVELCTOFIS");
    ixIMP_CODIGOCFOP = Posicao(cdsImposto, "CODIGOCFOP");
    ixIMP_VALORCONTABIL = Posicao(cdsImposto, "VALORCONTABIL");
    ixIMP_BASEIMPOSTO = Posicao(cdsImposto, "BASEIMPOSTO");
    ixIMP_VALORIMPOSTO = Posicao(cdsImposto, "VALORIMPOSTO");
    ixIMP_ALIQIMPOSTO = Posicao(cdsImposto, "ALIQIMPOSTO");
  }
}

}  // namespace zfis
