#include "app/executar.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "app/fonte.h"
#include "app/plugin_loader.h"
#include "app/progresso.h"
#include "app/renderizar.h"
#include "app/validacao.h"
#include "host/data/hostdata.h"
#include "host/fields.h"
#include "host/framework/arena.h"
#include "host/framework/cabecalho.h"
#include "host/framework/engine.h"
#include "host/framework/layout.h"
#include "host/provider/provider.h"
#include "host/render/dados.h"
#include "host/render/render.h"
#include "livro/schema.h"

namespace zfis::app {

namespace {

// Keeps the report's parameters bound into new data modules for the length of a run.
struct VinculoParametros {
  explicit VinculoParametros(const TzpqPowerParam& p) { VincularParametrosHost(&p); }
  ~VinculoParametros() { VincularParametrosHost(nullptr); }
};

// The default period is that of the chosen companies' launches (all of the source's when
// none is chosen). A book without any launch falls back to today, so that the run prints
// its empty report instead of refusing a missing date; a datasets file without dates has
// no period to offer (its rows were selected for one), so the date must be given.
void PreencherParametros(TzrwReport& rel, const PedidoImpressao& pedido,
                         const ResumoLivro& resumo) {
  auto params = pedido.params;
  if (!resumo.dataInvalida.empty() &&
      (!params.count("pDataInicial") || !params.count("pDataFinal"))) {
    throw Exception("O livro fiscal tem um lançamento com a data inválida \"" +
                    resumo.dataInvalida.substr(0, 80) +
                    "\", de onde viria o período padrão: indique o período com --data-inicial e "
                    "--data-final.");
  }
  TDateTime inicio = 0, fim = 0;
  for (const auto& e : resumo.empresas) {
    const bool escolhida = pedido.empresas.empty() ||
                           std::find(pedido.empresas.begin(), pedido.empresas.end(), e.codigo) !=
                               pedido.empresas.end();
    if (!escolhida) continue;
    if (e.primeiraData != 0 && (inicio == 0 || e.primeiraData < inicio)) inicio = e.primeiraData;
    if (e.ultimaData > fim) fim = e.ultimaData;
  }
  if (inicio == 0) inicio = resumo.primeiraData;
  if (fim == 0) fim = resumo.ultimaData;
  if (pedido.datasets.empty()) {
    if (inicio == 0) inicio = Date();
    if (fim == 0) fim = Date();
  }
  if (!params.count("pDataInicial") && inicio != 0) params["pDataInicial"] = DateToStr(inicio);
  if (!params.count("pDataFinal") && fim != 0) params["pDataFinal"] = DateToStr(fim);
  for (const auto& [nome, valor] : params) rel.GetParams().Add(nome).SetAsString(valor);
}

// The panel's reaction to the print mode, as the host's panel runs it when the user sets
// "pModelo": an instance of the report class made through its class reference.
void AplicarReacoesPainel(TzrwReport& rel, const PluginLoader& plugin, bool pediuContribuinte) {
  TzrwBaseDllClassRef classe = plugin.ClassDll();
  TzpqParamItem* modelo = rel.GetParams().ParamUnCheck("pModelo");
  if (!classe || !modelo) return;
  auto instancia = classe->Create(&rel);
  instancia->DoParamChange(&rel, modelo);
  TzpqParamItem* contrib = rel.GetParams().ParamUnCheck("pListarTotalContribuinte");
  if (pediuContribuinte && contrib && contrib->AsString() != "1") {
    std::fprintf(stderr,
                 "zfis: aviso: os totais de contribuintes e não contribuintes só existem no "
                 "modelo totais; a opção foi desligada.\n");
  }
}

void PreencherEmpresas(TzrwReport& rel, const std::vector<int>& pedidas,
                       const std::vector<int>& existentes) {
  auto& ds = rel.DataSetEmpresas();
  std::vector<int> codigos = pedidas.empty() ? existentes : pedidas;
  for (int c : pedidas) {
    bool ha = false;
    for (int e : existentes) ha = ha || e == c;
    if (!ha) throw Exception("Empresa " + std::to_string(c) + " não existe no livro fiscal.");
  }
  std::string lista;
  for (int c : codigos) {
    ds.AppendRecord({Variant(c)});
    lista += (lista.empty() ? "" : ",") + std::to_string(c);
  }
  ds.First();
  // The provider reads each company's rows ahead of the report in the order printed.
  rel.GetParams().Add(kParametroEmpresasDaImpressao).SetAsString(lista);
}

// A run that printed nothing still shows what was asked for: the page heading and one line
// saying so, in every output format, and the same on standard error.
void ImprimirVazio(TzrwReport& rel, const std::vector<int>& empresas) {
  const char* const mensagem = "Nenhum lançamento encontrado para os filtros escolhidos.";
  TzCabecalhoRelatorio cabecalho(&rel, false, false, false, false, false, {}, 0, 0, 0,
                                 Trim(rel.RepParam("pCodigoEstab")), "", false);
  cabecalho.Executar(empresas);
  rel.SetOnImprimirSecao([&cabecalho](TObject*, int secao) {
    if (secao == 1) cabecalho.ImpressaoCabecalho();
  });
  struct Desligar {
    TzrwReport& r;
    ~Desligar() { r.SetOnImprimirSecao(nullptr); }
  } desligar{rel};
  // A totals line, so that the CSV, which lists value lines, carries it too.
  rel.RepParam("RTotal", mensagem);
  for (const char* v :
       {"RValorContabil", "RBaseImposto", "RValorImposto", "RIsentasImposto", "ROutrasImposto",
        "RBaseCalculoSubTribut", "RValorSubTribut", "RValorFCPST", "RValorSTDeduzido"})
    rel.RepParam(v, "");
  rel.RepPrintSection(10);
  std::fprintf(stderr, "zfis: %s\n", mensagem);
}

}  // namespace

void ExecutarImpressao(const PedidoImpressao& pedido) {
  ConferirSaidas(pedido);
  PluginLoader plugin(pedido.pluginPath);
  auto rel = CriarRelatorioEnderecoBaixo(ReportLayout::Default());

  ResumoLivro resumo;
  std::unique_ptr<FonteDados> fonte;
  if (!pedido.datasets.empty()) {
    fonte = AbrirFonteDatasets(pedido.datasets, pedido.armazenamento);
  } else {
    fonte = AbrirFonteLivro(pedido.livro, pedido.armazenamento);
  }
  resumo = fonte->Resumo();
  std::vector<int> existentes;
  for (const auto& e : resumo.empresas) existentes.push_back(e.codigo);
  rel->NomeEmpresa = [resumo](int codigo) {
    for (const auto& e : resumo.empresas)
      if (e.codigo == codigo) return e.nome;
    return std::string();
  };
  rel->ApelidoEstabelecimento = [resumo](int empresa, int estab) {
    for (const auto& e : resumo.empresas)
      if (e.codigo == empresa)
        for (const auto& f : e.estabelecimentos)
          if (f.codigo == estab) return f.apelido;
    return std::string();
  };

  PreencherParametros(*rel, pedido, resumo);
  AplicarReacoesPainel(*rel, plugin, pedido.pediuTotalContribuinte);
  fonte->ConferirEmpresas(pedido.empresas);
  PreencherEmpresas(*rel, pedido.empresas, existentes);

  BarraProgresso barra("Imprimindo");
  if (pedido.progresso) {
    rel->SetOnProgress([&barra](int feito, int total) { barra.Atualizar(feito, total); });
  }
  if (!pedido.salvarDatasets.empty()) fonte->CapturarEm(pedido.salvarDatasets);
  // The flat data's names and codes, only for the outputs that show them.
  DadosComplementares dados;
  bool precisaDados = false;
  auto comDados = [](const std::string& f) {
    const TFormatoSaida x = FormatoSaida(f);
    return x == TFormatoSaida::Xlsx || x == TFormatoSaida::CsvDados;
  };
  precisaDados = comDados(pedido.formato);
  for (const auto& s : pedido.outrasSaidas) precisaDados = precisaDados || comDados(s.first);
  if (precisaDados) fonte->ColetarDados(dados);

  {
    VinculoParametros vinculo(rel->GetParams());
    plugin.Imprimir(EnderecoRelatorio(rel.get()));
  }
  // The provider's datasets and the report's state are gone; the renderers' threads take
  // room of their own, so the heap's free room would otherwise stay beside theirs.
  malloc_trim(0);
  barra.Terminar();
  if (rel->Engine().Pages().empty() && !pedido.aoImprimir)
    ImprimirVazio(*rel, pedido.empresas.empty() ? existentes : pedido.empresas);
  rel->Engine().Concluir();
  if (pedido.aoImprimir) {
    pedido.aoImprimir(*rel);
    return;
  }

  OpcoesSaida opcoes;
  opcoes.resumo = pedido.resumo;
  opcoes.largura = pedido.largura;
  opcoes.dados = &dados;
  // Every output is written under its temporary name before any is put in place: a run
  // that fails leaves none of them, and only a run that printed completely leaves its
  // datasets file.
  std::vector<std::unique_ptr<ArquivoSaida>> saidas;
  if (!pedido.resumoNoTerminal)
    saidas.push_back(PrepararSaida(*rel, pedido.formato, pedido.saida, opcoes));
  for (const auto& [formato, saida] : pedido.outrasSaidas)
    saidas.push_back(PrepararSaida(*rel, formato, saida, opcoes));
  if (auto captura = fonte->PrepararCaptura()) saidas.push_back(std::move(captura));
  if (pedido.resumoNoTerminal) RenderizarResumoNoTerminal(*rel, opcoes);
  for (auto& s : saidas) s->Confirmar();
  // A parent running one print per company (zfis lote) reads the page count.
  if (const char* v = std::getenv("ZFIS_PAGINAS"); v && *v == '1')
    std::fprintf(stderr, "@paginas %zu\n", rel->Engine().Pages().size());
}

}  // namespace zfis::app
