// Names of states, establishments and fiscal operations, looked up in the provider's
// name tables by their one-field index. A missing key gives empty text.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

std::string TzFisORTotalImpostoEstado::NomeEstado(const std::string& sigla) {
  std::string nome;
  if (cdsEstado->FindKey({Variant(sigla)})) nome = cdsEstado->Fields(ixEST_NOMEESTADO).AsString();
  return nome;
}

TRecFilial TzFisORTotalImpostoEstado::DadosFilial(const std::string& codigo) {
  // The code comes as text ("0007"); the key search converts it to the index field's type.
  TRecFilial filial;
  if (cdsFilial->FindKey({Variant(codigo)})) {
    filial.ApelidoEstab = cdsFilial->Fields(ixFIL_APELIDOESTAB).AsString();
    filial.NomeEstab = cdsFilial->Fields(ixFIL_NOMEESTAB).AsString();
  }
  return filial;
}

std::string TzFisORTotalImpostoEstado::DescricaoOperacao(const std::string& codigo) {
  std::string descricao;
  if (cdsOperacao->FindKey({Variant(codigo)}))
    descricao = cdsOperacao->Fields(ixOPE_DESCROPERACAOFIS).AsString();
  return descricao;
}

}  // namespace zfis
