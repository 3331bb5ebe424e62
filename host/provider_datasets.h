#pragma once
// The provider's six datasets, their fields in the provider's order and types, and the
// provider's parameters: defined once for the provider, the replay, the test provider, the
// tests' fixtures and the benchmarks.

#include <string>
#include <vector>

#include "host/data/dataset.h"
#include "host/fields.h"

namespace zfis::fld {

inline const std::vector<TFieldDef>& CamposTotal() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {
      {ORIGEM, T::ftString},
      {CODIGOESTAB, T::ftInteger},
      {SIGLAESTADOORIGEM, T::ftString},
      {CODIGOOPERACAOFIS, T::ftInteger},
      {TIPOIMPOSTO, T::ftInteger},
      {TIPOREGISTRO, T::ftInteger},
      {VALORCONTABIL, T::ftFloat},
      {BASEIMPOSTO, T::ftFloat},
      {VALORIMPOSTO, T::ftFloat},
      {ISENTASIMPOSTO, T::ftFloat},
      {OUTRASIMPOSTO, T::ftFloat},
      {VALORFCPST, T::ftFloat},
      {VALORSTDEDUZIDO, T::ftFloat},
      {ValorExValorAdicional, T::ftFloat},
  };
  return d;
}

inline const std::vector<TFieldDef>& CamposFilial() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {
      {CODIGOESTAB, T::ftInteger}, {APELIDOESTAB, T::ftString}, {NOMEESTAB, T::ftString}};
  return d;
}

inline const std::vector<TFieldDef>& CamposEstado() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {{SIGLAESTADO, T::ftString}, {NOMEESTADO, T::ftString}};
  return d;
}

inline const std::vector<TFieldDef>& CamposOperacao() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {{CODIGOOPERACAOFIS, T::ftInteger},
                                           {DESCROPERACAOFIS, T::ftString}};
  return d;
}

inline const std::vector<TFieldDef>& CamposImposto() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {
      {CHAVELCTOFIS, T::ftFloat},
      {ORIGEM, T::ftString},
      {CODIGOESTAB, T::ftInteger},
      {SIGLAESTADOORIGEM, T::ftString},
      {CODIGOOPERACAOFIS, T::ftInteger},
      {TIPOIMPOSTO, T::ftInteger},
      {CODIGOCFOP, T::ftInteger},
      {ALIQIMPOSTO, T::ftFloat},
      {DATALCTOFIS, T::ftDate},
      {NUMERONF, T::ftInteger},
      {SiglaEstadoSubst, T::ftString},
      {VALORCONTABIL, T::ftFloat},
      {BASEIMPOSTO, T::ftFloat},
      {VALORIMPOSTO, T::ftFloat},
      {ISENTASIMPOSTO, T::ftFloat},
      {OUTRASIMPOSTO, T::ftFloat},
      {VALORFCPST, T::ftFloat},
      {VALORSTDEDUZIDO, T::ftFloat},
      {ValorExValorAdicional, T::ftFloat},
  };
  return d;
}

inline const std::vector<TFieldDef>& CamposDocFiscal() {
  using T = TFieldType;
  static const std::vector<TFieldDef> d = {
      {CHAVELCTOFIS, T::ftFloat},  {ORIGEM, T::ftString},    {SIGLAESTADOORIGEM, T::ftString},
      {CODIGOESTAB, T::ftInteger}, {DATALCTOFIS, T::ftDate}, {NUMERONF, T::ftInteger},
      {ESPECIENF, T::ftString},    {SERIENF, T::ftString},   {CODIGOPESSOA, T::ftInteger},
  };
  return d;
}

// The six datasets in the order the provider creates them.
struct DataSetProvedor {
  const char* nome;
  const std::vector<TFieldDef>& campos;
};
inline const std::vector<DataSetProvedor>& DataSetsProvedor() {
  static const std::vector<DataSetProvedor> d = {
      {cdsTotal, CamposTotal()},     {cdsFilial, CamposFilial()},
      {cdsEstado, CamposEstado()},   {cdsOperacaoFis, CamposOperacao()},
      {cdsImposto, CamposImposto()}, {cdsDocFiscal, CamposDocFiscal()},
  };
  return d;
}

// The fields of the dataset named `nome` (without regard to case); none for another name.
inline const std::vector<TFieldDef>& CamposDe(const std::string& nome) {
  for (const DataSetProvedor& d : DataSetsProvedor())
    if (SameText(d.nome, nome)) return d.campos;
  static const std::vector<TFieldDef> nenhum;
  return nenhum;
}

// The provider's parameters, created empty so that a run's Param(name) finds them.
inline const std::vector<std::string>& ParametrosProvedor() {
  static const std::vector<std::string> p = {
      "pDataInicial",   "pDataFinal",      "pTipoTotal",          "pListarICMS",      "pListarISS",
      "pListarIPI",     "pListarFunRural", "pListarComplementar", "pListarSubTribut", "pSaida",
      "pEntrada",       "pSiglaEstado",    "pListarAgropecuario", "pDetalharOrigem",  "pCodigoCFOP",
      "pControleDados", "pCodigoEmpresa",  "pCodigoEstab"};
  return p;
}

}  // namespace zfis::fld
