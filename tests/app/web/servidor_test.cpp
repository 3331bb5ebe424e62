// `zfis serve` over HTTP: the server runs as a user starts it, on a free port, and the
// tests talk to it as the page does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "tests/app/zfis_cli.h"

// Starts the real zfis executable as a child process, drives its web interface over HTTP and
// checks statuses, JSON bodies, result files and what is left on disk. Each test builds a
// Servidor, whose constructor spawns the program and reads the port and token from its first
// output; its request methods then use both. Work is asynchronous: a POST gives a task id, and the
// test polls that task until it leaves the queued and running states before looking at results.
// The sample books are shared by the tests of one process, while each server has a temporary
// folder of its own. Filhos and Arvore look past HTTP, at the process table and the folder, for
// what the answers can't show.
extern char** environ;

namespace zfis::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A sample book of the given scale, made once per process and scale.
const std::string& Livro(int escala) {
  // Both statics live until the process ends, so a book made for one test is still on disk for the
  // next. Inserting into a std::map leaves references to its other elements valid, so a path
  // returned for scale 1 survives a later call for scale 30.
  static std::map<int, std::string> livros;
  static PastaTeste pasta;
  // The lookup inserts an empty string for a scale not seen before, and the empty string is what
  // marks the book as still to be made.
  auto& l = livros[escala];
  if (l.empty()) {
    l = pasta / ("livro-" + std::to_string(escala) + ".db");
    Execucao r = Zfis({"sample", "--db", l, "--scale", std::to_string(escala)});
    if (r.status != 0) throw std::runtime_error("zfis sample failed: " + r.err);
  }
  return l;
}

// Every file under a folder, as paths relative to it.
std::vector<std::string> Arvore(const std::string& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::recursive_directory_iterator(pasta)) {
    // Folders are listed as well as files, so an empty result means nothing at all is left under
    // the folder. The order is whatever the iterator gives.
    nomes.push_back(fs::relative(e.path(), pasta).string());
  }
  return nomes;
}

// `zfis serve --db LIVRO --porta 0` with its own TMPDIR, stopped with SIGINT at the end.
class Servidor {
 public:
  // Returns only once the server has printed its address, so a test can send requests at once
  // without a retry loop. Extra options go after the fixed ones. Port 0 leaves the choice of a
  // free port to the system, which is why the real number has to be read back from the output.
  explicit Servidor(const std::string& livro, std::vector<std::string> extras = {}) {
    std::vector<std::string> textos = {ZFIS_EXE_PATH, "serve", "--db", livro, "--porta", "0"};
    textos.insert(textos.end(), extras.begin(), extras.end());
    std::vector<char*> argv;
    // These pointers refer into the strings of textos, so that vector must be complete before this
    // loop and must stay alive until the spawn. The same holds for env and envp below.
    for (auto& t : textos) argv.push_back(t.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"TMPDIR=" + tmp_.Caminho()};
    for (char** e = environ; *e; ++e) {
      // The inherited TMPDIR is dropped because the list already begins with the test's own; with
      // two entries, which one the child saw would depend on how it looks the name up.
      if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& t : env) envp.push_back(t.data());
    envp.push_back(nullptr);

    int tubo[2];
    if (pipe(tubo) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    // The child reads nothing from the terminal, writes its standard output into the pipe and
    // gives up the reading end. Standard error isn't redirected, so its messages show up in the
    // test's own output.
    posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&acoes, tubo[1], 1);
    posix_spawn_file_actions_addclose(&acoes, tubo[0]);
    int rc = posix_spawn(&pid_, argv[0], &acoes, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    // The parent must let go of the writing end: otherwise a server that dies before printing its
    // address would leave the read below waiting forever instead of seeing the end of the pipe.
    close(tubo[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");

    // The address line, read up to its end.
    const std::string inicio = "Abra no navegador:\n  http://127.0.0.1:";
    std::string saida;
    char c;
    // Reads one byte at a time and stops at the newline that follows the token. A newline alone
    // isn't enough, since the expected text has one before the address, and stopping at the
    // token's marker would cut the token short.
    while (read(tubo[0], &c, 1) == 1) {
      saida += c;
      if (c == '\n' && saida.find("/?token=") != std::string::npos) break;
    }
    close(tubo[0]);
    // If the opening text is missing, p is npos, the second search also finds nothing, and the
    // check below reports what was printed instead.
    const auto p = saida.find(inicio);
    const auto t = saida.find("/?token=", p);
    if (p == std::string::npos || t == std::string::npos) {
      throw std::runtime_error("zfis serve printed no address: " + saida);
    }
    porta_ = std::stoi(saida.substr(p + inicio.size(), t - p - inicio.size()));
    token_ = saida.substr(t + 8, saida.find('\n', t) - t - 8);
  }

  // Members are destroyed after this body, so the server has already ended when tmp_ goes. A test
  // that called Parar itself has left pid_ at -1, and no second signal is sent.
  ~Servidor() {
    if (pid_ > 0) Parar();
  }

  // Ctrl-C: the wait status of the server.
  int Parar() {
    kill(pid_, SIGINT);
    int estado = 0;
    // Waiting reaps the child and makes sure it has finished its own cleanup before the caller
    // inspects the folder. The raw wait status is returned: 0 means a normal exit with code 0,
    // while death by a signal gives a nonzero value.
    waitpid(pid_, &estado, 0);
    pid_ = -1;
    return estado;
  }

  pid_t Pid() const { return pid_; }
  int Porta() const { return porta_; }
  const std::string& Token() const { return token_; }
  const std::string& Tmp() const { return tmp_.Caminho(); }

  // Builds a new client on each call, so requests sent through Get and Post share no connection.
  httplib::Client Cliente() const {
    httplib::Client c("127.0.0.1", porta_);
    // Generous: a loaded machine runs the sanitized server slowly (the default write
    // timeout, 5 s, can end an upload).
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    return c;
  }
  // The token goes in a header because the server refuses a POST that carries it only in the
  // query.
  httplib::Headers ComToken() const { return {{"X-Zfis-Token", token_}}; }

  httplib::Result Get(const std::string& caminho) { return Cliente().Get(caminho, ComToken()); }
  httplib::Result Post(const std::string& caminho, const json& corpo) {
    return Cliente().Post(caminho, ComToken(), corpo.dump(), "application/json");
  }
  json Json(const httplib::Result& r) {
    // A failed connection or a timeout gives a result without a response; throwing here gives a
    // readable failure instead of dereferencing nothing.
    if (!r) throw std::runtime_error("no answer from the server");
    return json::parse(r->body);
  }

  // Queues a print; its id.
  int Imprimir(const json& pedido) {
    auto r = Post("/api/execucoes", pedido);
    // 202 means queued, not finished or even valid for the report: a run can still end as refused.
    // Anything else throws, so tests that expect a refusal at the request itself use Post
    // directly.
    if (!r || r->status != 202) throw std::runtime_error("print not queued: " + (r ? r->body : ""));
    return Json(r)["id"].get<int>();
  }
  json Estado(int id) { return Json(Get("/api/tarefas/" + std::to_string(id))); }
  // Polls the task until `pronto` holds of its state (or a minute passes).
  json Esperar(int id, const std::function<bool(const json&)>& pronto) {
    // The steady clock keeps a change of the system time from shortening or stretching the wait.
    for (auto fim = std::chrono::steady_clock::now() + 120s;
         std::chrono::steady_clock::now() < fim;) {
      json e = Estado(id);
      if (pronto(e)) return e;
      std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("task " + std::to_string(id) + " never got there");
  }
  json EsperarFim(int id) {
    // Any state other than queued or running counts as the end, so refused, failed and cancelled
    // tasks return too. Callers must check which one they got.
    return Esperar(
        id, [](const json& e) { return e["estado"] != "fila" && e["estado"] != "executando"; });
  }

 private:
  PastaTeste tmp_;
  // -1 means there is no server to stop; it is set before the spawn and again by Parar.
  pid_t pid_ = -1;
  int porta_ = 0;
  std::string token_;
};

// The print children of the server (their parent is the server).
std::vector<pid_t> Filhos(pid_t pai) {
  std::vector<pid_t> filhos;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string nome = e.path().filename().string();
    // Only the entries of /proc whose names are all digits are processes.
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string linha;
    std::getline(in, linha);
    // The second field of stat is the command name in parentheses, and it may itself hold spaces
    // or parentheses. Parsing therefore starts after the last one: "812 (a) b) S 77" gives state S
    // and parent 77.
    auto fecha = linha.rfind(')');
    // A process may end between the listing and the read; its line is then empty and it is
    // skipped.
    if (fecha == std::string::npos) continue;
    std::istringstream resto(linha.substr(fecha + 2));
    char estado;
    pid_t ppid = 0;
    resto >> estado >> ppid;
    if (ppid == pai) filhos.push_back(std::stoi(nome));
  }
  return filhos;
}

// "zfis-painel-X", "zfis-painel-X/tarefa-N" or "zfis-painel-X/tarefa-N/resultado.F": the
// server's folder, a task's folder, a finished run's output.
bool SoResultados(const std::string& nome) {
  // Checks each level by its prefix. "zfis-painel-x/tarefa-2/resultado.csv" passes,
  // "zfis-painel-x/tarefa-2/outro.db" fails on its third part, and a path of four parts fails on
  // its depth.
  std::vector<std::string> partes;
  std::istringstream in(nome);
  for (std::string p; std::getline(in, p, '/');) partes.push_back(p);
  if (partes.empty() || partes.size() > 3 || partes[0].rfind("zfis-painel-", 0) != 0) return false;
  if (partes.size() >= 2 && partes[1].rfind("tarefa-", 0) != 0) return false;
  return partes.size() < 3 || partes[2].rfind("resultado.", 0) == 0;
}

// Reads accept the token in the query or in the header, since a browser opening a link can't add a
// header; the two POST routes tried here demand the header.
TEST(ServidorWebTest, EveryRequestNeedsTheTokenAndChangesNeedItInAHeader) {
  Servidor s(Livro(1));
  auto c = s.Cliente();
  const std::string t = s.Token();
  struct Caso {
    const char* quem;
    std::function<httplib::Result()> pedido;
    int status;
  };
  const std::vector<Caso> casos = {
      {"page without token", [&] { return c.Get("/"); }, 403},
      {"page with a wrong token", [&] { return c.Get("/?token=" + std::string(t.size(), '0')); },
       403},
      {"page with a prefix of the token", [&] { return c.Get("/?token=" + t.substr(1)); }, 403},
      {"page", [&] { return c.Get("/?token=" + t); }, 200},
      {"script", [&] { return c.Get("/app.js?token=" + t); }, 200},
      {"panel without token", [&] { return c.Get("/api/painel"); }, 403},
      {"panel, token in the query", [&] { return c.Get("/api/painel?token=" + t); }, 200},
      {"panel, token in the header", [&] { return s.Get("/api/painel"); }, 200},
      {"reaction, token only in the query",
       [&] {
         return c.Post("/api/reacao?token=" + t, R"({"parametro":"pModelo"})", "application/json");
       },
       403},
      {"print, token only in the query",
       [&] { return c.Post("/api/execucoes?token=" + t, "{}", "application/json"); }, 403},
      {"reaction",
       [&] {
         return s.Post("/api/reacao", {{"parametro", "pModelo"}});
       },
       200},
  };
  for (const auto& caso : casos) {
    auto r = caso.pedido();
    ASSERT_TRUE(r) << caso.quem;
    EXPECT_EQ(r->status, caso.status) << caso.quem << ": " << r->body;
    if (caso.status == 403) {
      EXPECT_NE(r->body.find("Acesso negado"), std::string::npos) << caso.quem;
    }
  }
  // The script is itself requested with the token, so the page has to write it into the script's
  // address.
  auto pagina = c.Get("/?token=" + t);
  EXPECT_NE(pagina->body.find("app.js?token=" + t), std::string::npos);
  EXPECT_NE(pagina->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
}

// The port comes from the running first server, so the clash is certain. The last request shows
// that the failed start didn't disturb the server already there.
TEST(ServidorWebTest, ASecondServerCannotTakeThePortOfTheFirst) {
  Servidor s(Livro(1));
  Execucao segundo = Zfis({"serve", "--db", Livro(1), "--porta", std::to_string(s.Porta())});
  EXPECT_EQ(segundo.status, 1);
  EXPECT_NE(segundo.err.find("a porta está em uso"), std::string::npos) << segundo.err;
  EXPECT_EQ(s.Get("/api/painel")->status, 200);
}

TEST(ServidorWebTest, PanelListsTheReportParametersAndTheBooksChoices) {
  Servidor s(Livro(1));
  json p = s.Json(s.Get("/api/painel"));
  // The same parameters, in the same order, as `zfis params`.
  std::vector<std::string> esperados;
  // The name is the text before the first space of each line. Comparing whole vectors also catches
  // a missing, extra or reordered parameter.
  for (const auto& l : Linhas(Zfis({"params"}).out)) esperados.push_back(l.substr(0, l.find(' ')));
  std::vector<std::string> nomes;
  for (const auto& x : p["parametros"]) {
    nomes.push_back(x["nome"]);
    EXPECT_FALSE(x["rotulo"].get<std::string>().empty()) << x["nome"];
  }
  EXPECT_EQ(nomes, esperados);
  EXPECT_EQ(p["livro"]["empresas"].size(), 2u);
  EXPECT_EQ(p["livro"]["dataInicial"], "01/01/2024");
  EXPECT_EQ(p["livro"]["dataFinal"], "31/03/2024");
  EXPECT_EQ(p["livro"]["estados"].size(), 28u);  // 27 states and abroad
  EXPECT_FALSE(p["livro"]["filiais"].empty());
  EXPECT_EQ(p["formatos"][0], "html");
}

// Sends the form's current values and expects back the changed ones. Changing pModelo to "2"
// enables pListarTotalContribuinte and keeps its value; changing it to anything else, even an
// empty value, sets it to "0" and disables it. A change of another parameter passes both through.
TEST(ServidorWebTest, ModelReactionsComeFromTheReportClass) {
  Servidor s(Livro(1));
  struct Caso {
    const char* quem;
    std::string parametro, modelo, contribuinte;
    bool habilitado;
    std::string contribuinteDepois;
    bool habilitadoDepois;
  };
  const std::vector<Caso> casos = {
      {"detailed turns it off and disables it", "pModelo", "1", "1", true, "0", false},
      {"totals enables it with the value it has", "pModelo", "2", "0", false, "0", true},
      {"totals keeps a value that is on", "pModelo", "2", "1", true, "1", true},
      {"any other mode is not the totals mode", "pModelo", "", "1", true, "0", false},
      {"another parameter changes nothing", "pQuebra", "1", "1", false, "1", false},
  };
  for (const auto& c : casos) {
    json r = s.Json(
        s.Post("/api/reacao",
               {{"parametro", c.parametro},
                {"valores", {{"pModelo", c.modelo}, {"pListarTotalContribuinte", c.contribuinte}}},
                {"habilitados", {{"pListarTotalContribuinte", c.habilitado}}}}));
    EXPECT_EQ(r["valores"]["pListarTotalContribuinte"], c.contribuinteDepois) << c.quem;
    EXPECT_EQ(r["habilitados"]["pListarTotalContribuinte"], c.habilitadoDepois) << c.quem;
    EXPECT_EQ(r["valores"]["pModelo"], c.modelo) << c.quem;
  }
}

TEST(ServidorWebTest, BadInputGetsAPortugueseMessageAnd4xx) {
  Servidor s(Livro(1));
  struct Caso {
    const char* quem;
    std::function<httplib::Result()> pedido;
    int status;
    const char* mensagem;
  };
  // The request body is captured by copy because the function runs later, in the loop, when the
  // argument built for the table row is gone.
  auto exec = [&](const json& j) { return [&s, j] { return s.Post("/api/execucoes", j); }; };
  auto params = [&](const json& p) { return exec({{"parametros", p}}); };
  auto c = s.Cliente();
  const std::vector<Caso> casos = {
      {"body that is not JSON",
       [&] { return c.Post("/api/execucoes", s.ComToken(), "{modelo", "application/json"); }, 400,
       "objeto JSON"},
      {"unknown parameter", params({{"pNada", "1"}}), 400, "Parâmetro desconhecido: \"pNada\""},
      {"mode out of its choices", params({{"pModelo", "7"}}), 400, "Valor inválido para Modelo"},
      {"value of the wrong kind", params({{"pModelo", json::array({1})}}), 400,
       "esperado um texto"},
      {"switch that is not 0 or 1", params({{"pDetalharOperacao", "sim"}}), 400, "Use 0 ou 1"},
      {"movement code", params({{"pTipoMovimento", "1,3"}}), 400, "Movimentos"},
      {"CFOP that is not one", params({{"pCodigoCFOP", "51x2"}}), 400, "CFOP"},
      {"unknown state", params({{"pSiglaEstado", "ZZ"}}), 400, "Estado desconhecido: ZZ"},
      {"establishment not in the book", params({{"pCodigoEstab", "99"}}), 400,
       "A filial 99 não existe"},
      {"company not in the book", exec({{"empresas", {9}}}), 400, "Empresa 9 não existe"},
      {"no company chosen", exec({{"empresas", json::array()}}), 400, "Nenhuma empresa"},
      {"reaction without a parameter", [&] { return s.Post("/api/reacao", json::object()); }, 400,
       "falta o nome"},
      {"reaction of an unknown parameter",
       [&] {
         return s.Post("/api/reacao", {{"parametro", "pNada"}});
       },
       400, "desconhecido"},
      {"task that does not exist", [&] { return s.Get("/api/tarefas/999"); }, 404,
       "A tarefa 999 não existe"},
      {"result of a task that does not exist",
       [&] { return s.Get("/api/tarefas/999/resultado.pdf"); }, 404, "não existe"},
      {"cancel of a task that does not exist",
       [&] { return s.Post("/api/tarefas/999/cancelar", json::object()); }, 404, "não existe"},
      {"unknown address", [&] { return s.Get("/api/nada"); }, 404, "Endereço desconhecido"},
      {"upload that is not a form",
       [&] { return c.Post("/api/importacoes", s.ComToken(), "|0000|", "text/plain"); }, 415,
       "multipart/form-data"},
  };
  for (const auto& caso : casos) {
    auto r = caso.pedido();
    ASSERT_TRUE(r) << caso.quem;
    EXPECT_EQ(r->status, caso.status) << caso.quem << ": " << r->body;
    // With exceptions off, a body that isn't JSON parses to a discarded value. It contains no
    // "erro", so the assertion fails and prints the body instead of the test ending in an
    // exception.
    json j = json::parse(r->body, nullptr, false);
    ASSERT_TRUE(j.contains("erro")) << caso.quem << ": " << r->body;
    EXPECT_NE(j["erro"].get<std::string>().find(caso.mensagem), std::string::npos)
        << caso.quem << ": " << j["erro"];
  }
  // Validation comes before queueing: a refused request must not leave a task behind.
  EXPECT_EQ(s.Json(s.Get("/api/fila"))["tarefas"].size(), 0u) << "nothing refused was queued";
}

TEST(ServidorWebTest, APrintGivesWhatZfisPrintGivesInEveryFormat) {
  Servidor s(Livro(1));
  // One set of parameters feeds both sides, as the JSON of the request and as one --param
  // name=value pair each on the command line, so the two can't drift apart.
  const json params = {{"pModelo", "1"}, {"pTipoImposto", "13"}, {"pQuebra", "2"}};
  int id = s.Imprimir({{"parametros", params}, {"empresas", {1}}});
  json e = s.EsperarFim(id);
  ASSERT_EQ(e["estado"], "concluida") << e.dump();
  EXPECT_EQ(e["formatos"][0], "html");

  Args args = {"print", "--db", Livro(1), "--empresa", "1", "--format", "log"};
  for (const auto& [nome, valor] : params.items()) {
    args.push_back("--param");
    args.push_back(nome + "=" + valor.get<std::string>());
  }
  Execucao cli = Zfis(args);
  ASSERT_EQ(cli.status, 0) << cli.err;
  auto log = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.log");
  ASSERT_EQ(log->status, 200);
  // The log must match byte for byte, which ties the web run to the same report the command line
  // prints.
  EXPECT_EQ(log->body, cli.out);

  auto pdf = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.pdf?baixar=1");
  ASSERT_EQ(pdf->status, 200);
  EXPECT_EQ(pdf->body.rfind("%PDF", 0), 0u);
  EXPECT_EQ(pdf->get_header_value("Content-Type"), "application/pdf");
  EXPECT_NE(pdf->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  auto csv = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.csv");
  EXPECT_EQ(csv->status, 200);
  EXPECT_FALSE(csv->body.empty());
  auto html = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.html");
  EXPECT_NE(html->body.find("Total de Entradas do Período"), std::string::npos);
  // The task exists and has finished, so this 404 comes from the unknown format alone.
  EXPECT_EQ(s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.doc")->status, 404);
}

// These parameters pass the checks made on the request and are queued; the report itself turns
// them down. The task therefore ends as "recusada" with the report's message and offers no
// formats.
TEST(ServidorWebTest, TheReportsRefusalIsTheRunsMessage) {
  Servidor s(Livro(1));
  const std::vector<std::pair<json, std::string>> casos = {
      {{{"pDataInicial", "32/01/2024"}},
       "Data inicial inválida. Recebido: \"32/01/2024\"; use dd/mm/aaaa (por exemplo, "
       "01/03/2024)."},
      {{{"pDataInicial", "01/03/2024"}, {"pDataFinal", "01/02/2024"}},
       "Data inicial deve ser inferior a data final."},
      {{{"pModelo", ""}}, "Nenhum modelo foi selecionado."},
  };
  for (const auto& [params, mensagem] : casos) {
    json e = s.EsperarFim(s.Imprimir({{"parametros", params}}));
    EXPECT_EQ(e["estado"], "recusada") << params.dump();
    EXPECT_EQ(e["mensagem"], mensagem) << params.dump();
    EXPECT_TRUE(e["formatos"].empty());
  }
}

TEST(ServidorWebTest, RunsWaitInOrderAndACancelledRunLeavesNoFiles) {
  // The larger book makes the first run last long enough to be seen running, to hold back the
  // second and to be cancelled midway.
  Servidor s(Livro(30));
  const json longa = {{"parametros", {{"pModelo", "1"}}}};
  const json curta = {{"parametros", {{"pModelo", "2"}}}, {"empresas", {1}}};
  int a = s.Imprimir(longa);
  int b = s.Imprimir(curta);
  json eb = s.Estado(b);
  EXPECT_EQ(eb["estado"], "fila");

  // Waiting for a stage after the first one makes sure the cancellation hits a run already at
  // work, not one still starting.
  s.Esperar(a,
            [](const json& e) { return e["estado"] == "executando" && e["etapa"] != "Iniciando"; });
  // Gives the server time to start the second run wrongly, if it were going to; without the pause
  // the next check could pass too early.
  std::this_thread::sleep_for(300ms);
  eb = s.Estado(b);
  EXPECT_EQ(eb["estado"], "fila") << "one run of a book at a time";
  EXPECT_EQ(eb["posicao"], 1);
  auto r = s.Post("/api/tarefas/" + std::to_string(a) + "/cancelar", json::object());
  ASSERT_EQ(r->status, 200) << r->body;
  // The answer to the cancel request isn't the end of the run, so the test waits for the final
  // state before checking that the result is gone.
  json ea = s.EsperarFim(a);
  EXPECT_EQ(ea["estado"], "cancelada");
  EXPECT_EQ(s.Get("/api/tarefas/" + std::to_string(a) + "/resultado.html")->status, 404);

  eb = s.EsperarFim(b);
  EXPECT_EQ(eb["estado"], "concluida") << eb.dump();
  // A finished task exists but can no longer be cancelled, hence 409 and not 404.
  EXPECT_EQ(s.Post("/api/tarefas/" + std::to_string(b) + "/cancelar", json::object())->status, 409);

  // The cancelled run's folder went whole; the finished one keeps only its results.
  for (const auto& nome : Arvore(s.Tmp())) {
    EXPECT_TRUE(SoResultados(nome)) << nome;
  }
  EXPECT_EQ(s.Parar(), 0) << "Ctrl-C ends the server normally";
  // Parar has waited for the process to end, and s still holds the folder, so it can be listed
  // here.
  EXPECT_TRUE(Arvore(s.Tmp()).empty()) << "the server removes its folder when it stops";
}

TEST(ServidorWebTest, APrintThatCrashesLeavesTheServerRunning) {
  Servidor s(Livro(30));
  int a = s.Imprimir({{"parametros", {{"pModelo", "1"}}}});
  s.Esperar(a, [](const json& e) { return e["estado"] == "executando"; });
  std::vector<pid_t> filhos;
  // Looks for the child up to 200 times, 10 ms apart, so for about 2 seconds, and stops at the
  // first sighting.
  for (int i = 0; i < 200 && filhos.empty(); ++i) {
    filhos = Filhos(s.Pid());
    std::this_thread::sleep_for(10ms);
  }
  // Must be a fatal assertion: the next step signals the first entry, which doesn't exist if no
  // child was found.
  ASSERT_EQ(filhos.size(), 1u);
  // An abort, as a failed assertion or std::terminate gives (the sanitizers take SIGSEGV).
  kill(filhos[0], SIGABRT);
  json e = s.EsperarFim(a);
  EXPECT_EQ(e["estado"], "falhou");
  // SIGABRT is signal 6 on Linux, and the message must carry that number.
  EXPECT_NE(e["mensagem"].get<std::string>().find("sinal 6"), std::string::npos) << e["mensagem"];
  json b = s.EsperarFim(s.Imprimir({{"parametros", {{"pModelo", "2"}}}, {"empresas", {1}}}));
  EXPECT_EQ(b["estado"], "concluida");
}

TEST(ServidorWebTest, UploadedEfdFilesGoIntoTheBook) {
  PastaTeste pasta;
  // The book doesn't exist yet: the server starts without it, and the first accepted import
  // creates it.
  const std::string livro = pasta / "novo.db";
  Servidor s(livro, {"--limite-envio", "1"});
  const std::string efd =
      LerArquivo(std::string(ZFIS_SOURCE_DIR) + "/tests/livro/efd/efd_mapeamento.txt");
  auto enviar = [&](httplib::MultipartFormDataItems itens) {
    return s.Cliente().Post("/api/importacoes", s.ComToken(), itens);
  };

  // One unsuitable file refuses the whole upload, including the good one sent with it, and the
  // message names the culprit.
  auto recusado = enviar({{"arquivos", efd, "bom.txt", "text/plain"},
                          {"arquivos", "%PDF-1.4 ...", "nota.pdf", "application/pdf"}});
  ASSERT_TRUE(recusado);
  EXPECT_EQ(recusado->status, 422);
  EXPECT_NE(recusado->body.find("nota.pdf"), std::string::npos) << recusado->body;
  // The padding is 2 × 1,048,576 = 2,097,152 bytes, which takes the upload over the limit given
  // when the server was started.
  auto grande =
      enviar({{"arquivos", efd + std::string(2u << 20, 'x'), "grande.txt", "text/plain"}});
  ASSERT_TRUE(grande) << "the server answers an upload over its limit";
  EXPECT_EQ(grande->status, 413);
  EXPECT_FALSE(Existe(livro)) << "refused uploads write nothing";

  // A client may send a full Windows path as the file name; the summary must show just its last
  // part, "setembro.txt".
  auto r = enviar({{"arquivos", efd, "C:\\EFD\\setembro.txt", "text/plain"}});
  ASSERT_EQ(r->status, 202) << r->body;
  json e = s.EsperarFim(s.Json(r)["id"].get<int>());
  ASSERT_EQ(e["estado"], "concluida") << e.dump();
  ASSERT_EQ(e["resumo"].size(), 1u);
  EXPECT_EQ(e["resumo"][0]["arquivo"], "setembro.txt");
  EXPECT_GT(e["resumo"][0]["documentos"].get<int>(), 0);
  json painel = s.Json(s.Get("/api/painel"));
  EXPECT_EQ(painel["livro"]["empresas"].size(), 1u) << "the panel offers the imported company";

  // Several files in one upload, each in by itself: the same establishment and period again
  // replaces what the first import wrote.
  auto dois =
      enviar({{"arquivos", efd, "a.txt", "text/plain"}, {"arquivos", efd, "b.txt", "text/plain"}});
  ASSERT_EQ(dois->status, 202) << dois->body;
  json e2 = s.EsperarFim(s.Json(dois)["id"].get<int>());
  ASSERT_EQ(e2["estado"], "concluida") << e2.dump();
  ASSERT_EQ(e2["resumo"].size(), 2u);
  EXPECT_EQ(e2["resumo"][1]["arquivo"], "b.txt");
  // If the first import wrote N documents, a.txt replaces those N and writes N again, and b.txt
  // then replaces the N of a.txt. The count replaced by the second file thus equals the first
  // import's count.
  EXPECT_EQ(e2["resumo"][1]["substituidos"], e["resumo"][0]["documentos"]);

  // A file that breaks near its end: the message names the user's file, and the book keeps
  // what the earlier import wrote.
  std::string quebrado = efd.substr(0, efd.rfind("|9999|"));
  // The truncated file is accepted as an upload and refused only when the import reads it, so the
  // error arrives in the task's state, not in the HTTP status.
  auto q = enviar({{"arquivos", quebrado, "outubro.txt", "text/plain"}});
  ASSERT_EQ(q->status, 202);
  json eq = s.EsperarFim(s.Json(q)["id"].get<int>());
  EXPECT_EQ(eq["estado"], "recusada");
  EXPECT_NE(eq["mensagem"].get<std::string>().find("outubro.txt"), std::string::npos)
      << eq["mensagem"];
  // The server works on its own copy in the temporary folder; that path means nothing to the user
  // and must not show in the message.
  EXPECT_EQ(eq["mensagem"].get<std::string>().find(s.Tmp()), std::string::npos) << eq["mensagem"];
  EXPECT_EQ(s.Json(s.Get("/api/painel"))["livro"]["empresas"].size(), 1u);
}

}  // namespace
}  // namespace zfis::test

namespace zfis::test {
namespace {

// The panel's "Conferência": zfis conferir run as a print is, its table as the result and
// its verdict among the warnings; differences are a finished check, not a failure.
TEST(ServidorWebTest, TheCheckAgainstTheEfdAssessmentRunsAsAPrint) {
  const std::string efd = "/work/shared/efd-samples/efd-icms-ipi-mg-2020-09.txt";
  if (!std::filesystem::exists(efd)) GTEST_SKIP() << "sem " << efd;
  PastaTeste pasta;
  const std::string livro = pasta / "livro.db";
  // The book is filled from the command line before the server starts, so the check finds both the
  // launches and the assessment already there.
  ASSERT_EQ(Zfis({"import-efd", efd, "--db", livro}).status, 0);
  Servidor s(livro);
  auto r = s.Post("/api/conferencias", {{"empresas", {1}}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 202) << r->body;
  const int id = s.Json(r)["id"].get<int>();
  json e = s.EsperarFim(id);
  ASSERT_EQ(e["estado"], "concluida") << e.dump();
  EXPECT_EQ(e["tipo"], "conferencia");
  ASSERT_EQ(e["avisos"].size(), 1u) << e.dump();
  EXPECT_NE(e["avisos"][0].get<std::string>().find("confere com a apuração da EFD"),
            std::string::npos);
  auto html = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.html");
  ASSERT_EQ(html->status, 200);
  EXPECT_NE(html->body.find("ICMS das saídas x débitos (E110)"), std::string::npos);
  auto csv = s.Get("/api/tarefas/" + std::to_string(id) + "/resultado.csv");
  // Both amounts are 135,99, so the difference is 0,00 and the row's verdict is "confere".
  EXPECT_NE(csv->body.find("135,99;135,99;0,00;confere"), std::string::npos) << csv->body;
}

}  // namespace
}  // namespace zfis::test
