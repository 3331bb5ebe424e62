#include "host/framework/cabecalho.h"

#include <algorithm>

#include "host/data/hostdata.h"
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
  empresas_ = {codigoEmpresa};
}

void TzCabecalhoRelatorio::Executar(const std::vector<int>& empresas) {
  empresa_ = empresas.empty() ? 0 : empresas.front();
  empresas_ = empresas;
}

namespace {

std::string Juntar(const std::vector<std::string>& itens, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < itens.size(); ++i) out += (i ? sep : "") + itens[i];
  return out;
}

// A date parameter as the report reads it; the text itself when it is not a date.
std::string Data(const std::string& texto) {
  const TDateTime d = StrToDateDef(Trim(texto), 0);
  return d == 0 ? texto : DateToStr(d);
}

}  // namespace

std::string TzCabecalhoRelatorio::NomeImposto(int tipoImposto) {
  switch (tipoImposto) {
    case 1:
      return "ICMS";
    case 2:
      return "ISS";
    case 10:
      return "IPI";
    case 11:
      return "FunRural";
    case 12:
      return "Imposto Complementar";
    case 13:
      return "ICMS Substituição Tributária";
    default:
      return "Imposto " + IntToStr(tipoImposto);
  }
}

std::string TzCabecalhoRelatorio::TextoEmpresas() const {
  TzrwReport& r = *report_;
  std::vector<std::string> textos;
  for (int codigo : empresas_) {
    std::string empresa = IntToStr(codigo);
    if (r.NomeEmpresa) {
      std::string nome = r.NomeEmpresa(codigo);
      if (!nome.empty()) empresa += " - " + nome;
    }
    textos.push_back(empresa);
  }
  return Juntar(textos, ", ");
}

std::string TzCabecalhoRelatorio::TextoEstabelecimentos() const {
  TzrwReport& r = *report_;
  std::vector<std::string> textos;
  for (const std::string& item : SplitValueList(args_.estabelecimento)) {
    int codigo = 0;
    if (!TryStrToInt(item, codigo)) {
      textos.push_back(item);
      continue;
    }
    if (codigo == 0) continue;  // 0 stands for every establishment
    std::string texto = FormatFloat("0000", codigo);
    if (r.ApelidoEstabelecimento && empresas_.size() == 1) {
      const std::string apelido = r.ApelidoEstabelecimento(empresa_, codigo);
      if (!apelido.empty()) texto += " " + apelido;
    }
    textos.push_back(texto);
  }
  return textos.empty() ? "Todos" : Juntar(textos, ", ");
}

std::string TzCabecalhoRelatorio::TextoFiltros() const {
  TzrwReport& r = *report_;
  std::vector<std::string> filtros;
  std::vector<std::string> ufs;
  for (const std::string& uf : SplitValueList(r.RepParam("pSiglaEstado")))
    ufs.push_back(UpperCase(uf));
  if (!ufs.empty()) filtros.push_back("UF " + Juntar(ufs, ", "));
  std::vector<std::string> cfops;
  for (const std::string& c : SplitValueList(r.RepParam("pCodigoCFOP"))) {
    const std::string digitos = StringReplaceAll(c, ".", "");
    int codigo = 0;
    if (TryStrToInt(digitos, codigo) && codigo == 0) continue;  // 0: every CFOP
    cfops.push_back(digitos.size() == 4 ? FormatarCFOP(digitos) : c);
  }
  if (!cfops.empty()) filtros.push_back("CFOP " + Juntar(cfops, ", "));
  const std::string movimento = r.RepParam("pTipoMovimento");
  const bool entradas = movimento.find('1') != std::string::npos;
  const bool saidas = movimento.find('2') != std::string::npos;
  if (entradas != saidas) filtros.push_back(entradas ? "só entradas" : "só saídas");
  if (!entradas && !saidas) filtros.push_back("nenhum movimento");
  if (StrToIntDef(Trim(r.RepParam("pListarAgropecuario")), 0) == 1)
    filtros.push_back("só produtores rurais");
  return filtros.empty() ? "nenhum" : Juntar(filtros, "; ");
}

// The heading variables of section 1:
//   RTitulo          the layout's title
//   RImposto         the report's tax type in words ("ICMS", "ICMS Substituição Tributária")
//   REmpresa         "<code> - <name>" (the name from the report's NomeEmpresa; the code
//                    alone when there is no name); several companies joined by ", "
//   REstabelecimento the establishments given to the constructor, each as its code
//                    (0000) and nick-name; "Todos" when none
//   RFiltros         the selection in force: states, CFOPs, movement, rural producers
//   RPeriodo         "<pDataInicial> a <pDataFinal>", the dates as the report reads them
//   RPagina          the number of the page being laid out (RTotalPaginas: the engine's)
//   REmissao         today's date (DateToStr)
void TzCabecalhoRelatorio::ImpressaoCabecalho() {
  TzrwReport& r = *report_;
  r.RepParam("RTitulo", r.Layout().Title());
  r.RepParam("RImposto", NomeImposto(StrToIntDef(Trim(r.RepParam("pTipoImposto")), 0)));
  r.RepParam("REmpresa", TextoEmpresas());
  r.RepParam("REstabelecimento", TextoEstabelecimentos());
  r.RepParam("RFiltros", TextoFiltros());
  std::string inicio = r.RepParam("pDataInicial");
  std::string fim = r.RepParam("pDataFinal");
  r.RepParam("RPeriodo", inicio.empty() && fim.empty() ? "" : Data(inicio) + " a " + Data(fim));
  r.RepParam("RPagina", IntToStr(std::max(1, r.Engine().CurrentPage())));
  r.RepParam("REmissao", DateToStr(Date()));
}

}  // namespace zfis
