#pragma once
// The page heading of the host's reports: title, tax type, company, establishments,
// filters in force, period, page number and emission date, printed as section 1.

#include <string>
#include <vector>

#include "host/framework/report.h"

namespace zfis {

class ZFIS_EXPORT TzCabecalhoRelatorio {
 public:
  TzCabecalhoRelatorio(TzrwReport* report, bool f1, bool f2, bool f3, bool f4, bool f5,
                       std::vector<Variant> colunas, int i1, int i2, int i3,
                       std::string estabelecimento, std::string texto, bool flag);
  // Prepares the heading of that company.
  void Executar(int codigoEmpresa);
  // Prepares one heading for several companies (a run that printed none of them).
  void Executar(const std::vector<int>& empresas);
  // Prints the heading: sets the heading variables for section 1 of the current page.
  void ImpressaoCabecalho();

  // The constructor's arguments, kept as given.
  struct Args {
    bool f1, f2, f3, f4, f5;
    std::vector<Variant> colunas;
    int i1, i2, i3;
    std::string estabelecimento, texto;
    bool flag;
  };
  const Args& Argumentos() const { return args_; }
  int CodigoEmpresa() const { return empresa_; }

  static std::string NomeImposto(int tipoImposto);

 private:
  std::string TextoEmpresas() const;
  std::string TextoEstabelecimentos() const;
  std::string TextoFiltros() const;

  TzrwReport* report_;
  Args args_;
  int empresa_ = 0;
  std::vector<int> empresas_;
};

}  // namespace zfis
