#pragma once
// The summary by state: per company and movement, the states with their accounting value,
// base, tax and substitution tax, taken from the report's own state totals (with the state
// as the main group, its group totals; with the establishment as the main group, the
// state lines of each establishment added up), so that it always agrees with the report.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/framework/report.h"

namespace zfis {

// A state of the tile map of Brazil: its place on a grid of 7 columns and 8 rows.
struct UFMapa {
  const char* sigla;
  const char* nome;
  int coluna, linha;
};
// The 27 states and "EX" (abroad, beside the map).
ZFIS_EXPORT const std::vector<UFMapa>& UFsDoMapa();
// The abbreviation of a state's name ("São Paulo" -> "SP", "Exterior" -> "EX"); "" when
// unknown. Letter case and accents are ignored.
ZFIS_EXPORT std::string SiglaDoEstado(const std::string& nome);

struct EstadoResumo {
  std::string sigla;  // "" when the name is not a known state
  std::string nome;
  int64_t valorContabil = 0, base = 0, imposto = 0, st = 0;  // cents
  // What the bars, the map and the order show: the tax, or the substitution tax in a report
  // of it (its movement has no tax value of its own).
  int64_t medida = 0;
};

struct MovimentoResumo {
  std::string movimento;              // "Entradas" or "Saídas"
  std::vector<EstadoResumo> estados;  // by tax value, largest first
  EstadoResumo total;                 // the sum of the states
};

struct EmpresaResumo {
  int empresa = 0;
  std::string nomeEmpresa;  // the heading's "1 - Nome"
  std::string titulo, periodo, estabelecimento;
  std::vector<MovimentoResumo> movimentos;  // in print order
  int ultimaPagina = 0;                     // the company's last printed page
};

ZFIS_EXPORT std::vector<EmpresaResumo> ResumoPorEstado(const TzrwReport& report);

// The shade of a tile of the map for a value up to the largest (0 to 1 each); states
// without figures are grey.
struct CorMapa {
  double r, g, b;
  bool textoClaro;  // white text reads better on it
};
ZFIS_EXPORT CorMapa CorDoMapa(int64_t valor, int64_t maior);
// The top of the map's scale: the largest tax of a state in Brazil, so that a large figure
// abroad does not wash the states out (abroad then takes the darkest shade); abroad's when
// nothing else has one.
ZFIS_EXPORT int64_t MaiorDoMapa(const MovimentoResumo& m);
ZFIS_EXPORT CorMapa CorSemValor();
// The colour of the bars.
inline constexpr CorMapa kCorBarra = {0.23, 0.43, 0.66, true};

// The summary as text for the terminal: per company and movement a table of the states
// with a bar of the tax value, `largura` characters wide at most where the numbers allow.
ZFIS_EXPORT void RenderizarResumoTexto(const TzrwReport& report, std::ostream& out,
                                       int largura = 100);

}  // namespace zfis
