#pragma once
// The check an accountant does every month: the ICMS the book adds up against the
// assessment filed in the same EFD (block E, kept by import-efd). The book's side is the
// report's own figures, read from a run of it in the totals mode (its period totals), so
// that the check never disagrees with what the report prints; this layer reads the
// assessment from the book, the figures from the run's section log, and lines them up.
//
// Per establishment and assessment period:
//   ICMS on exits            against E110 VL_TOT_DEBITOS
//   ICMS on entries          against E110 VL_TOT_CREDITOS
//   adjustments, balance     E110, as information (no book figure)
//   substitution tax, per state    exits' substitution tax against E210 VL_RETENCAO_ST
//   destination state's share, per state (C101)   exits' complementary tax against E310
//                            VL_TOT_DEBITOS_DIFAL; its FCP (VL_TOT_DEB_FCP) as information,
//                            the report totalling no FCP of those rows
// A state that only one side has is compared with 0 on the other.

#include <map>
#include <string>
#include <vector>

#include "host/rtl/rtl.h"

namespace zfis {

// One establishment's assessment of one period, as imported.
struct ApuracaoLivro {
  int empresa = 0;
  int estab = 0;
  std::string nomeEmpresa;
  std::string apelido;  // of the establishment
  TDateTime dtIni = 0, dtFin = 0;
  double debitos = 0, creditos = 0;
  double ajustesDebito = 0, ajustesCredito = 0;  // from documents and of the assessment
  double estornosCredito = 0, estornosDebito = 0;
  double saldoApurado = 0, icmsRecolher = 0, saldoCredorTransportar = 0;
  std::map<std::string, double> stPorUf;     // E210 VL_RETENCAO_ST
  std::map<std::string, double> difalPorUf;  // E310 VL_TOT_DEBITOS_DIFAL
  std::map<std::string, double> fcpPorUf;    // E310 VL_TOT_DEB_FCP
};

struct FiltroConferencia {
  std::vector<int> empresas;       // empty: all
  std::vector<int> estabs;         // empty: all
  TDateTime dtIni = 0, dtFin = 0;  // 0: open; an assessment period must lie inside
};

// The assessments of the book that pass the filter, by company, establishment and date.
// Raises Exception for a book that cannot be read (AbrirLeitura's messages).
ZFIS_EXPORT std::vector<ApuracaoLivro> LerApuracoes(const std::string& livro,
                                                    const FiltroConferencia& filtro);

// The period totals of one report run, from its section log: per movement ("entradas",
// "saidas") the period line's value of `coluna` (RValorImposto, RValorSubTribut, ...),
// and the value of each state's line, by state. `ufPorNome` maps state names to codes.
struct TotaisRelatorio {
  std::map<std::string, double> periodo;
  std::map<std::string, std::map<std::string, double>> porEstado;
};
ZFIS_EXPORT TotaisRelatorio TotaisDoLog(const std::string& log, const std::string& coluna,
                                        const std::map<std::string, std::string>& ufPorNome);
// The state names of the book's state table, for TotaisDoLog.
ZFIS_EXPORT std::map<std::string, std::string> UfsPorNome(const std::string& livro);

struct LinhaConferencia {
  std::string verificacao;   // what is compared
  bool informativa = false;  // an assessment figure without a book figure
  double livro = 0, efd = 0, diferenca = 0;
  bool diverge = false;  // the difference is 0,01 or more
};

struct Conferencia {
  ApuracaoLivro apuracao;
  std::vector<LinhaConferencia> linhas;
  int Divergencias() const;
};

// The figures of the report's three runs for the assessment's establishment and period:
// ICMS (both movements, RValorImposto), substitution tax (exits, RValorSubTribut) and
// complementary tax (exits, RValorImposto).
struct FigurasLivro {
  TotaisRelatorio icms, st, complementar;
};
ZFIS_EXPORT Conferencia Comparar(const ApuracaoLivro& apuracao, const FigurasLivro& figuras);

}  // namespace zfis
