#pragma once
// Field names of the provider's datasets, as the provider spells them. Names match
// without regard to case, so index lists and filters may spell them in mixed case.

namespace zfis::fld {

// Selection of companies.
inline constexpr const char* CODIGOEMPRESA = "CODIGOEMPRESA";

// Totals (cdsTotal) and tax rows (cdsImposto) share most names.
inline constexpr const char* ORIGEM = "ORIGEM";
inline constexpr const char* CODIGOESTAB = "CODIGOESTAB";
inline constexpr const char* SIGLAESTADOORIGEM = "SIGLAESTADOORIGEM";
inline constexpr const char* CODIGOOPERACAOFIS = "CODIGOOPERACAOFIS";
inline constexpr const char* TIPOIMPOSTO = "TIPOIMPOSTO";
inline constexpr const char* TIPOREGISTRO = "TIPOREGISTRO";
inline constexpr const char* VALORCONTABIL = "VALORCONTABIL";
inline constexpr const char* BASEIMPOSTO = "BASEIMPOSTO";
inline constexpr const char* VALORIMPOSTO = "VALORIMPOSTO";
inline constexpr const char* ISENTASIMPOSTO = "ISENTASIMPOSTO";
inline constexpr const char* OUTRASIMPOSTO = "OUTRASIMPOSTO";
inline constexpr const char* VALORFCPST = "VALORFCPST";
inline constexpr const char* VALORSTDEDUZIDO = "VALORSTDEDUZIDO";
inline constexpr const char* ValorExValorAdicional = "ValorExValorAdicional";

// Establishments (cdsFilial), states (cdsEstado), operations (cdsOperacaoFis).
inline constexpr const char* APELIDOESTAB = "APELIDOESTAB";
inline constexpr const char* NOMEESTAB = "NOMEESTAB";
inline constexpr const char* SIGLAESTADO = "SIGLAESTADO";
inline constexpr const char* NOMEESTADO = "NOMEESTADO";
inline constexpr const char* DESCROPERACAOFIS = "DESCROPERACAOFIS";

// Tax rows (cdsImposto).
inline constexpr const char* CHAVELCTOFIS = "CHAVELCTOFIS";
inline constexpr const char* CODIGOCFOP = "CODIGOCFOP";
inline constexpr const char* ALIQIMPOSTO = "ALIQIMPOSTO";
inline constexpr const char* SiglaEstadoSubst = "SiglaEstadoSubst";
inline constexpr const char* DATALCTOFIS = "DATALCTOFIS";
inline constexpr const char* NUMERONF = "NUMERONF";

// Documents (cdsDocFiscal).
inline constexpr const char* ESPECIENF = "ESPECIENF";
inline constexpr const char* SERIENF = "SERIENF";
inline constexpr const char* CODIGOPESSOA = "CODIGOPESSOA";

// Dataset (component) names of the provider.
inline constexpr const char* cdsTotal = "cdsTotal";
inline constexpr const char* cdsFilial = "cdsFilial";
inline constexpr const char* cdsEstado = "cdsEstado";
inline constexpr const char* cdsOperacaoFis = "cdsOperacaoFis";
inline constexpr const char* cdsImposto = "cdsImposto";
inline constexpr const char* cdsDocFiscal = "cdsDocFiscal";

}  // namespace zfis::fld
