// zfis: the host's front end for the report of taxes by state.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/conferir.h"
#include "app/copiar.h"
#include "app/executar.h"
#include "app/iniciar_livro.h"
#include "app/linha_comando.h"
#include "app/lote.h"
#include "app/parametros.h"
#include "app/plugin_loader.h"
#include "app/sinais.h"
#include "app/validacao.h"
#include "app/web/servidor.h"
#include "host/rtl/rtl.h"
#include "livro/schema.h"

namespace fs = std::filesystem;
using namespace zfis;
using namespace zfis::app;

namespace {

// An empty text means the option was not given, and MontarParametros then leaves the default
// alone. print and lote fill the same object, while demo offers none of these options and leaves
// it as constructed.
struct OpcoesImpressao {
  std::string dataInicial, dataFinal, modelo, quebra, ordenar, imposto, estab, movimento, uf, cfop,
      agropecuario;
  bool detalharOperacao = false, quebraInicialOperacao = false, quebraMovimento = false,
       totalContribuinte = false;
  std::vector<int> empresas;
  std::vector<std::string> params;
  std::vector<std::string> saidasAdicionais;  // formato=arquivo
};

// How the outputs look (also for the demo).
void AdicionarOpcoesSaida(CLI::App* cmd, PedidoImpressao& p) {
  // The option is negative but the field is positive, so the callback stores false. It keeps a
  // reference to the request, which must still exist when the arguments are parsed.
  cmd->add_flag(
      "--sem-resumo", [&p](std::int64_t) { p.resumo = false; },
      "sem o resumo por UF no fim de cada empresa (pdf, html)");
  cmd->add_option("--largura", p.largura,
                  "largura do texto em colunas (padrão: a do terminal, ou 132)")
      ->check(CLI::Range(40, 1000));
}

// Called once for print and once for lote with the same two objects. The bindings do not clash
// because exactly one top-level subcommand is accepted per run.
void AdicionarOpcoesImpressao(CLI::App* cmd, OpcoesImpressao& o, PedidoImpressao& p) {
  cmd->add_option("--data-inicial", o.dataInicial, "início do período (dd/mm/aaaa)");
  cmd->add_option("--data-final", o.dataFinal, "fim do período (dd/mm/aaaa)");
  cmd->add_option("--modelo", o.modelo, "detalhado | totais (padrão: totais)");
  cmd->add_option("--quebra", o.quebra, "estado | filial (padrão: estado)");
  cmd->add_option("--ordenar", o.ordenar, "ordem dos documentos no modelo detalhado (1 a 4)");
  cmd->add_option("--imposto", o.imposto, "icms | iss | ipi | funrural | complementar | st");
  cmd->add_flag("--detalhar-operacao", o.detalharOperacao, "detalha a operação fiscal");
  cmd->add_flag("--quebra-inicial-operacao", o.quebraInicialOperacao,
                "quebra primeiro por operação fiscal");
  cmd->add_flag("--quebra-movimento", o.quebraMovimento, "cada movimento termina a página");
  cmd->add_flag("--total-contribuinte", o.totalContribuinte,
                "totais de contribuintes e não contribuintes (modelo totais)");
  // Kept as one text, commas included, since it goes whole into a report parameter. The companies
  // below are split into numbers instead.
  cmd->add_option("--estab", o.estab, "filial: um código ou uma lista (1,3)");
  cmd->add_option("--movimento", o.movimento, "entradas,saidas (padrão: ambos)");
  cmd->add_option("--uf", o.uf, "só a UF indicada");
  cmd->add_option("--agropecuario", o.agropecuario, "1: só produtores rurais");
  cmd->add_option("--cfop", o.cfop, "só o CFOP indicado");
  cmd->add_option("--empresa", o.empresas, "empresas (padrão: todas)")->delimiter(',');
  cmd->add_option("--param", o.params, "parâmetro do relatório: pNome=valor");
  cmd->add_option("--storage", p.armazenamento, "memoria | sqlite | auto")
      ->transform(Escolha({"memoria", "sqlite", "auto"}));
  // transform stores the accepted spelling in place of the one typed, so PDF arrives as pdf and
  // later code can compare formats exactly.
  cmd->add_option("--format", p.formato, "log | text | pdf | html | csv | csv-dados | xlsx")
      ->transform(Escolha({"log", "text", "pdf", "html", "csv", "csv-dados", "xlsx"}));
  cmd->add_option("-o,--output", p.saida, "arquivo de saída (padrão: a saída padrão)");
  AdicionarOpcoesSaida(cmd, p);
  cmd->add_option("--saida-adicional", o.saidasAdicionais,
                  "também grava a mesma execução: formato=arquivo (pdf=relatorio.pdf)");
}

// Options, then --param pairs over them, then defaults for what is still missing.
void MontarParametros(const OpcoesImpressao& o, PedidoImpressao& p) {
  auto& m = p.params;
  // The defaults go in first and each later assignment overwrites them, so an option beats a
  // default and a --param pair beats both: --uf SP with --param pSiglaEstado=RJ ends as RJ.
  m = ValoresPadrao();
  if (!o.dataInicial.empty()) m["pDataInicial"] = o.dataInicial;
  if (!o.dataFinal.empty()) m["pDataFinal"] = o.dataFinal;
  // Model, break, tax and movement are typed as words and pass through a conversion to the
  // parameter's value; the dates, state and CFOP go in as typed.
  if (!o.modelo.empty()) m["pModelo"] = ValorModelo(o.modelo);
  if (!o.quebra.empty()) m["pQuebra"] = ValorQuebra(o.quebra);
  if (!o.ordenar.empty()) m["pOrdenar"] = o.ordenar;
  if (!o.imposto.empty()) m["pTipoImposto"] = ValorImposto(o.imposto);
  // A flag can only switch its parameter on. When it is absent the default stays, and no "0" is
  // written over it.
  if (o.detalharOperacao) m["pDetalharOperacao"] = "1";
  if (o.quebraInicialOperacao) m["pQuebraInicialPorOperacao"] = "1";
  if (o.quebraMovimento) m["pQuebraPorMovimento"] = "1";
  if (o.totalContribuinte) m["pListarTotalContribuinte"] = "1";
  if (!o.estab.empty()) m["pCodigoEstab"] = o.estab;
  if (!o.movimento.empty()) m["pTipoMovimento"] = ValorMovimento(o.movimento);
  if (!o.uf.empty()) m["pSiglaEstado"] = o.uf;
  if (!o.agropecuario.empty()) m["pListarAgropecuario"] = o.agropecuario;
  if (!o.cfop.empty()) m["pCodigoCFOP"] = o.cfop;
  for (const auto& texto : o.params) {
    auto [nome, valor] = ParDeParametro(texto);
    m[nome] = valor;
  }
  p.empresas = o.empresas;
  for (const auto& texto : o.saidasAdicionais) {
    // Splits at the first equals sign, so a file name may contain others: pdf=a=b.pdf means format
    // pdf and file a=b.pdf. A missing sign, an empty format or an empty file is refused.
    auto eq = texto.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == texto.size()) {
      throw Exception("Saída adicional inválida: \"" + texto + "\". Use formato=arquivo.");
    }
    p.outrasSaidas.emplace_back(texto.substr(0, eq), texto.substr(eq + 1));
  }
  // Read after the --param pairs, so the request is noticed whether it came from the flag or from
  // a pair.
  p.pediuTotalContribuinte = m["pListarTotalContribuinte"] == "1";
}

// A variable that is set but empty counts as unset. With no XDG_CACHE_HOME and HOME=/home/ana the
// result is /home/ana/.cache/zfis; with neither, a folder under the system's temporary one.
std::string PastaCache() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return std::string(x) + "/zfis";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.cache/zfis";
  return (fs::temp_directory_path() / "zfis-cache").string();
}

}  // namespace

int GerarAmostra(const std::string& caminho, int escala, int empresas);  // comandos.cpp
int ImportarEfd(const std::vector<std::string>& arquivos, const std::string& livro);
int AtualizarLivro(const std::string& livro);
// Declared by hand and not through a header, so the signature has to match the definition exactly.
// A difference in parameter types would show only at link time.
int ImportarNfeCmd(const std::vector<std::string>& entradas, const std::string& livro,
                   const std::string& cnpj);  // importar_nfe.cpp

int main(int argc, char** argv) {
  TratarSinais();
  CLI::App app{"zfis: impostos por estado (relatório fiscal)"};
  PrepararLinhaDeComando(app);
  app.require_subcommand(1);

  // The subcommands below bind their options to this request and to the other locals of main by
  // reference. Parsing writes into them, so they all have to be declared in a scope that lasts
  // until then.
  PedidoImpressao pedido;
  pedido.pluginPath = PluginLoader::DefaultPath(argv[0]);
  OpcoesImpressao opcoes;

  auto* print = app.add_subcommand("print", "imprime o relatório de um livro fiscal");
  print->add_option("--db", pedido.livro,
                    "livro fiscal (arquivo SQLite, ou postgresql://… no servidor)");
  print->add_option("--datasets", pedido.datasets, "reimprime a partir de um arquivo de datasets");
  print->add_option("--save-datasets", pedido.salvarDatasets,
                    "grava os datasets entregues pelo provedor");
  AdicionarOpcoesImpressao(print, opcoes, pedido);

  auto* demo = app.add_subcommand("demo", "imprime o relatório do livro de exemplo");
  std::string pdfDemo = "zfis-demo.pdf";
  demo->add_option("--pdf", pdfDemo, "onde gravar o PDF (padrão: zfis-demo.pdf)");
  demo->add_option("--storage", pedido.armazenamento, "memoria | sqlite | auto")
      ->transform(Escolha({"memoria", "sqlite", "auto"}));
  AdicionarOpcoesSaida(demo, pedido);

  auto* params = app.add_subcommand("params", "lista os parâmetros do relatório");

  auto* sample = app.add_subcommand("sample", "gera um livro fiscal de exemplo");
  std::string sampleDb;
  int escala = 1;
  sample->add_option("--db", sampleDb, "arquivo a gerar, ou livro vazio num servidor PostgreSQL")
      ->required();
  sample->add_option("--scale", escala, "fator de tamanho (1: pequeno)")
      ->check(InteiroAPartirDe(1));
  int empresasAmostra = 2;
  sample->add_option("--empresas", empresasAmostra, "número de empresas (padrão: 2)")
      ->check(CLI::Range(1, 999));

  auto* imp = app.add_subcommand("import-efd", "importa arquivos EFD ICMS/IPI para um livro");
  std::vector<std::string> arquivosEfd;
  std::string livroEfd;
  imp->add_option("arquivos", arquivosEfd, "arquivos EFD ICMS/IPI")->required();
  imp->add_option("--db", livroEfd, "livro fiscal: arquivo (criado se não existir) ou servidor")
      ->required();

  auto* nfe = app.add_subcommand("import-nfe", "importa NF-e e NFC-e (XML) para um livro");
  std::vector<std::string> entradasNfe;
  std::string livroNfe, cnpjNfe;
  nfe->add_option("arquivos", entradasNfe, "arquivos XML, pastas ou arquivos .zip")->required();
  nfe->add_option("--db", livroNfe, "livro fiscal: arquivo (criado se não existir) ou servidor")
      ->required();
  nfe->add_option("--cnpj", cnpjNfe, "o estabelecimento (padrão: os do livro)");

  auto* serve = app.add_subcommand("serve", "painel do relatório no navegador (servidor local)");
  web::OpcoesServidor servidor;
  // Held in megabytes as typed and converted to bytes only when the server starts.
  long limiteMb = 200;
  serve->add_option("--db", servidor.livro, "livro fiscal (criado pela primeira importação)")
      ->required();
  serve->add_option("--porta", servidor.porta, "porta (padrão: 8080; 0: uma livre)")
      ->check(CLI::Range(0, 65535));
  serve->add_option("--endereco", servidor.endereco,
                    "endereço de escuta (padrão: 127.0.0.1, só esta máquina)");
  serve->add_option("--limite-envio", limiteMb, "MB de arquivos EFD por envio (padrão: 200)")
      ->check(CLI::Range(1, 4096));

  auto* upgrade = app.add_subcommand("upgrade-db", "atualiza um livro fiscal para esta versão");
  std::string livroUpgrade;
  upgrade->add_option("--db", livroUpgrade, "livro fiscal")->required();

  auto* conferir = app.add_subcommand(
      "conferir", "confere o ICMS do livro com a apuração das EFD importadas (bloco E)");
  OpcoesConferir opConferir;
  conferir->add_option("--db", opConferir.livro, "livro fiscal")->required();
  conferir->add_option("--empresa", opConferir.empresas, "empresas (padrão: todas)")
      ->delimiter(',');
  conferir->add_option("--estab", opConferir.estabs, "estabelecimentos (padrão: todos)")
      ->delimiter(',');
  conferir->add_option("--data-inicial", opConferir.dataInicial, "início (dd/mm/aaaa)");
  conferir->add_option("--data-final", opConferir.dataFinal, "fim (dd/mm/aaaa)");
  // check only accepts or refuses, so the spelling must match exactly here: pdf passes and PDF
  // does not, unlike the format option of print.
  conferir->add_option("--format", opConferir.formato, "text | csv | pdf | html | xlsx")
      ->check(CLI::IsMember({"log", "text", "pdf", "html", "csv", "xlsx"}));
  conferir->add_option("--saida-adicional", opConferir.outrasSaidas,
                       "também grava a mesma conferência: formato=arquivo");
  conferir->add_option("-o,--output", opConferir.saida,
                       "arquivo de saída (padrão: a saída padrão)");

  // The report options of print, passed on to one print per company.
  auto* lote = app.add_subcommand("lote", "imprime o relatório de cada empresa em seu arquivo");
  OpcoesLote opLote;
  AdicionarOpcoesImpressao(lote, opcoes, pedido);
  // Comes after the report options because it takes two of them away again and adds the folder
  // option in their place.
  AdicionarOpcoesLote(lote, opLote);

  // The book's own tools: a book on a server, moving it between engines.
  auto* db = app.add_subcommand("db", "ferramentas do livro fiscal");
  // db does nothing by itself, so one of its own subcommands must follow it.
  db->require_subcommand(1);
  OpcoesIniciarLivro opIniciar;
  auto* iniciar = AdicionarIniciarLivro(db, opIniciar);
  OpcoesCopiar opCopiar;
  auto* copiar = AdicionarCopiar(db, opCopiar);

  // A status of 0 or more means that help or an error has already been written, so the program
  // ends with it; -1 goes on to the command.
  if (const int status = InterpretarLinhaDeComando(app, argc, argv); status >= 0) return status;

  try {
    // A subcommand converts to true when it was the one given on the command line, so the tests
    // below pick the command to run.
    if (*params) {
      for (const auto& p : ParametrosRelatorio()) {
        // A parameter with no option of its own is listed as reachable through --param.
        std::printf("%-27s %-27s %s (padrão: %s)\n", p.nome.c_str(),
                    p.opcao.empty() ? "--param" : p.opcao.c_str(), p.sentido.c_str(),
                    p.padrao.empty() ? "vazio" : p.padrao.c_str());
      }
      return 0;
    }
    if (*sample) return GerarAmostra(sampleDb, escala, empresasAmostra);
    if (*lote) {
      // The parameters are also needed here, not only in the children, because Lote derives the
      // period in the file names from them.
      MontarParametros(opcoes, pedido);
      ConferirParametros(pedido);  // once for all, before any company starts
      opLote.empresas = opcoes.empresas;
      opLote.formato = pedido.formato;
      return Lote(opLote, *lote, pedido.params);
    }
    if (*serve) {
      servidor.plugin = pedido.pluginPath;
      // Shifting by 20 multiplies by 1048576: the default of 200 becomes 209715200 bytes. The
      // range check on the option keeps the value between 1 and 4096 before the shift.
      servidor.limiteEnvio = static_cast<std::size_t>(limiteMb) << 20;
      return web::Servir(servidor);
    }
    if (*imp) return ImportarEfd(arquivosEfd, livroEfd);
    if (*upgrade) return AtualizarLivro(livroUpgrade);
    if (*conferir) {
      opConferir.pluginPath = pedido.pluginPath;
      return Conferir(opConferir);
    }
    // These two belong to db, and the inner commands are tested directly, as they tell which tool
    // was asked for.
    if (*iniciar) return IniciarLivro(opIniciar);
    if (*copiar) return Copiar(opCopiar);
    if (*nfe) return ImportarNfeCmd(entradasNfe, livroNfe, cnpjNfe);
    if (*demo) {
      std::string pasta = PastaCache();
      fs::create_directories(pasta);
      std::string livro = pasta + "/amostra.db";
      // The sample book is a cache: one this program cannot read (an older schema, a
      // damaged file) is made again.
      if (fs::exists(livro)) {
        try {
          // Called only to see whether the book can be read; the summary is discarded. Removing
          // the file on failure makes the next test generate it again.
          LerResumoLivro(livro);
        } catch (const Exception&) {
          fs::remove(livro);
        }
      }
      // Runs both on the first use and after a damaged copy was removed. The sample has scale 1
      // and two companies.
      if (!fs::exists(livro)) GerarAmostra(livro, 1, 2);
      MontarParametros(opcoes, pedido);
      // Set after MontarParametros, which may add to the extra outputs; the assignment below
      // replaces that list with the PDF alone. One run then writes both the text and the PDF.
      pedido.livro = livro;
      pedido.formato = "text";
      pedido.resumoNoTerminal = true;
      pedido.outrasSaidas = {{"pdf", pdfDemo}};
      ExecutarImpressao(pedido);
      std::fprintf(stderr, "PDF gravado em %s\n", fs::absolute(pdfDemo).c_str());
      return 0;
    }
    if (*print) {
      // Equal means both are empty or both were given, and either case is refused. With only --db
      // the comparison is false against true, and the print goes on.
      if (pedido.livro.empty() == pedido.datasets.empty()) {
        throw Exception(
            "Indique o livro fiscal com --db ou um arquivo de datasets com --datasets.");
      }
      MontarParametros(opcoes, pedido);
      // Checked before the run, so that wrong parameters are reported before any output is
      // produced.
      ConferirParametros(pedido);
      ExecutarImpressao(pedido);
      return 0;
    }
  } catch (const std::exception& e) {
    // The request is declared outside the try block, so the parameters gathered before the failure
    // are still available to complete the message.
    std::fprintf(stderr, "zfis: %s\n", MensagemParaUsuario(e.what(), pedido.params).c_str());
    return 1;
  }
  return 0;
}
