#include "host/framework/cabecalho.h"

#include <algorithm>

#include "host/framework/engine.h"
#include "host/framework/layout.h"

namespace zfis {

TzCabecalhoRelatorio::TzCabecalhoRelatorio(TzrwReport* report, bool f1, bool f2, bool f3, bool f4,
                                           bool f5, std::vector<Variant> colunas, int i1, int i2,
                                           int i3, std::string estabelecimento, std::string texto,
                                           bool flag)
    : report_(report), args_{f1,
                             f2,
                             f3,
                             f4,
                             f5,
                             std::move(colunas),
                             i1,
                             i2,
                             i3,
                             std::move(estabelecimento),
                             std::move(texto),
                             flag} {
  if (report_ == nullptr) throw Exception("Cabeçalho de relatório sem relatório.");
}

void TzCabecalhoRelatorio::Executar(int codigoEmpresa) {
  empresa_ = codigoEmpresa;
}

// The heading variables of section 1:
//   RTitulo          the layout's title
//   REmpresa         "<code> - <name>" (the name from the report's NomeEmpresa; the code
//                    alone when there is no name)
//   REstabelecimento the establishment text given to the constructor; "Todos" when empty
//   RPeriodo         "<pDataInicial> a <pDataFinal>", the report parameters as text
//   RPagina          the number of the page being laid out
//   REmissao         today's date (DateToStr)
void TzCabecalhoRelatorio::ImpressaoCabecalho() {
  TzrwReport& r = *report_;
  r.RepParam("RTitulo", r.Layout().Title());
  std::string empresa = IntToStr(empresa_);
  if (r.NomeEmpresa) {
    std::string nome = r.NomeEmpresa(empresa_);
    if (!nome.empty()) empresa += " - " + nome;
  }
  r.RepParam("REmpresa", empresa);
  std::string estab = Trim(args_.estabelecimento);
  r.RepParam("REstabelecimento", estab.empty() ? "Todos" : estab);
  std::string inicio = r.RepParam("pDataInicial");
  std::string fim = r.RepParam("pDataFinal");
  r.RepParam("RPeriodo", inicio.empty() && fim.empty() ? "" : inicio + " a " + fim);
  r.RepParam("RPagina", IntToStr(std::max(1, r.Engine().CurrentPage())));
  r.RepParam("REmissao", DateToStr(Date()));
}

}  // namespace zfis
