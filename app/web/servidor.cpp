/*
 * Serves the tax book's web panel over HTTP: it answers the page, runs the parameter reactions,
 * and hands prints, checks and imports to a queue whose task states the page reads back. Servir
 * prepares a private folder, builds a Painel, registers its routes, binds the address and blocks
 * until an interrupt stops the server. A request first passes the token check, then its handler,
 * which validates the input against a copy of the book's information and answers JSON, a page or a
 * result file. Handlers may run at the same time, so the book's information and the report class's
 * reactions each have a mutex. On the way out the panel must end before the folder it works in is
 * removed.
 */
#include "app/web/servidor.h"

#include <httplib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/plugin_loader.h"
#include "app/sinais.h"
#include "app/web/fila.h"
#include "app/web/painel.h"
#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "host/render/render.h"

namespace zfis::app::web {

std::string_view ArquivoPagina(std::string_view nome);  // generated from app/web/pagina

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using httplib::Request;
using httplib::Response;

constexpr const char* kCabecalhoToken = "X-Zfis-Token";

// Builds the access token from the kernel's random bytes, two hex digits for each byte, so 16
// bytes give 32 characters. A byte 0xA7 becomes "a7". The digits need no escaping in an address, a
// header or the page.
std::string NovoToken() {
  unsigned char bytes[16];  // 128 bits
  size_t lidos = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop goes on from
  // `lidos` until all 16 are filled. Any other error raises, so that no token is made from
  // unfilled bytes.
  while (lidos < sizeof bytes) {
    ssize_t n = getrandom(bytes + lidos, sizeof bytes - lidos, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception("Não foi possível gerar o código de acesso do painel.");
    lidos += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += hex[b >> 4];
    t += hex[b & 15];
  }
  return t;
}

// Compares in a time that does not depend on where the texts differ.
bool MesmoToken(const std::string& a, const std::string& b) {
  // The early return reveals only the length, which is the same 32 for every token. It also keeps
  // the loop below within both texts; an absent token arrives empty and fails here.
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  // Each differing pair leaves some bit set in `d` and no later pair can clear it, so the loop
  // runs to the end wherever the difference is.
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

void Responder(Response& res, int status, const json& j) {
  res.status = status;
  res.set_content(j.dump(), "application/json; charset=utf-8");
}

void Recusar(Response& res, int status, const std::string& mensagem) {
  Responder(res, status, {{"erro", mensagem}});
}

json Corpo(const Request& req) {
  // With exceptions turned off, parse gives a discarded value for bad JSON. An empty body
  // therefore ends in the same 400 as a valid body that is not an object, such as [1], and callers
  // can look up keys in the result directly.
  json j = json::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    throw ErroPedido(400, "Pedido inválido: o corpo deve ser um objeto JSON.");
  }
  return j;
}

// The user's name of an uploaded file, for messages only: its last component, without
// control characters, not longer than a line.
std::string NomeExibido(const std::string& enviado, size_t indice) {
  // Both separators count, since browsers on different systems may send either: "C:\efd\jan.txt"
  // gives "jan.txt". Without a separator find_last_of returns npos, and npos + 1 wraps to 0, which
  // keeps the whole name.
  std::string nome = enviado.substr(enviado.find_last_of("/\\") + 1);
  std::string limpo;
  for (unsigned char c : nome) {
    if (c >= 0x20 && c != 0x7f) limpo += static_cast<char>(c);
  }
  if (limpo.size() > 120) {
    // limpo[corte] is the first byte to be dropped. While it is a UTF-8 continuation byte
    // (10xxxxxx) the cut moves back, so no character is split: a two-byte letter at 119 and 120
    // moves the cut to 119 and goes out whole. Half a character would make the text invalid for
    // the JSON answer.
    size_t corte = 120;
    while (corte > 0 && (static_cast<unsigned char>(limpo[corte]) & 0xC0) == 0x80) --corte;
    limpo = limpo.substr(0, corte) + "...";
  }
  // Nothing may be left after the filtering, for example from a name ending in a slash. The
  // message then uses the file's position counted from 1, so index 0 is "arquivo 1".
  return limpo.empty() ? "arquivo " + std::to_string(indice + 1) : limpo;
}

// Removes a folder when the work that filled it does not go on.
struct PastaProvisoria {
  std::string caminho;
  // Starts false so that each early return or exception removes the folder; only code that has
  // handed the folder on sets it. The removal takes an error_code because a destructor that throws
  // while another exception unwinds would end the process.
  bool manter = false;
  ~PastaProvisoria() {
    std::error_code ec;
    if (!manter) fs::remove_all(caminho, ec);
  }
};

// The server's own folder. The report names the provider's copies by replacing "temp" in
// their paths, so the folder's name must not hold one.
std::string CriarPastaServidor() {
  // mkdtemp replaces the six X in place with characters of its choice, which could happen to spell
  // "temp". Such a folder is removed and another name tried, up to 20 times. Only the last
  // component is tested, not the path of the system's temporary folder above it.
  for (int tentativa = 0; tentativa < 20; ++tentativa) {
    std::string modelo = (fs::temp_directory_path() / "zfis-painel-XXXXXX").string();
    if (!mkdtemp(modelo.data())) {
      throw Exception("Não foi possível criar a pasta de trabalho do painel em " +
                      fs::temp_directory_path().string() + ".");
    }
    if (fs::path(modelo).filename().string().find("temp") == std::string::npos) return modelo;
    std::error_code ec;
    fs::remove(modelo, ec);
  }
  throw Exception("Não foi possível criar a pasta de trabalho do painel.");
}

// Probes by asking for the renderer and taking the exception as a no. The constructor uses it to
// build the list of formats that the page is offered and that prints are asked to produce.
bool FormatoDisponivel(const std::string& nome) {
  try {
    FormatoSaida(nome);
    return true;
  } catch (const Exception&) {
    return false;  // this build has no renderer of that name
  }
}

const char* TipoConteudo(const std::string& formato) {
  if (formato == "html") return "text/html; charset=utf-8";
  if (formato == "pdf") return "application/pdf";
  if (formato == "csv" || formato == "csv-dados") return "text/csv; charset=utf-8";
  if (formato == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "text/plain; charset=utf-8";
}

std::string LerArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened leaves `in` failed and becomes a 404. An empty file marks only
  // `ss` as failed, so it is still returned as an empty text.
  if (!in) throw ErroPedido(404, "O resultado não está mais disponível.");
  return ss.str();
}

// Holds what the requests share. The order of the members matters: livro_ must be built before
// info_ and fila_, whose initializers read it, and fila_ comes last so that it is destroyed first,
// while the information and the mutex that its callback uses still exist.
class Painel {
 public:
  Painel(const OpcoesServidor& opcoes, std::string livro, std::string pasta, std::string exe)
      : opcoes_(opcoes),
        livro_(std::move(livro)),
        token_(NovoToken()),
        plugin_(opcoes.plugin),
        info_(LerInfoLivro(livro_)),
        fila_(std::move(exe), livro_, std::move(pasta)) {
    for (const char* f : {"html", "pdf", "xlsx", "csv", "csv-dados", "log"}) {
      if (FormatoDisponivel(f)) formatos_.push_back(f);
    }
    fila_.AoImportar([this] { RelerLivro(); });
  }

  const std::string& Token() const { return token_; }
  void Rotas(httplib::Server& svr);

 private:
  // Returns a copy, so that a handler checks its whole request against one state of the book, even
  // if an import replaces info_ meanwhile, and holds the lock only while copying.
  InfoLivro Info() const {
    std::lock_guard<std::mutex> trava(mutexLivro_);
    return info_;
  }
  void RelerLivro() {
    // Reads the book before taking the lock, so requests do not wait for the reading. If
    // LerInfoLivro raises, the previous information stays in place.
    InfoLivro novo = LerInfoLivro(livro_);
    std::lock_guard<std::mutex> trava(mutexLivro_);
    info_ = std::move(novo);
  }
  bool Autorizado(const Request& req, Response& res) const;
  void Pagina(const Request& req, Response& res) const;
  void Reacao(const Request& req, Response& res);
  void NovaImpressao(const Request& req, Response& res);
  void NovaConferencia(const Request& req, Response& res);
  void Resultado(const Request& req, Response& res) const;
  void Envio(const Request& req, Response& res, const httplib::ContentReader& leitor);

  const OpcoesServidor opcoes_;
  const std::string livro_;
  const std::string token_;
  PluginLoader plugin_;
  std::mutex mutexPainel_;  // the report class's reactions, one at a time
  mutable std::mutex mutexLivro_;
  InfoLivro info_;
  std::vector<std::string> formatos_;  // html first: the page shows it
  Fila fila_;
};

// Every request carries the token; one that changes something carries it in a header,
// which another site's page cannot add to a request it makes the browser send.
bool Painel::Autorizado(const Request& req, Response& res) const {
  const bool leitura = req.method == "GET" || req.method == "HEAD";
  std::string dado = req.get_header_value(kCabecalhoToken);
  // The query's token counts only for reads and only when the header is absent. A wrong header is
  // not rescued by a right query parameter.
  if (dado.empty() && leitura) dado = req.get_param_value("token");
  if (MesmoToken(dado, token_)) return true;
  if (!leitura && req.get_header_value(kCabecalhoToken).empty() && req.has_param("token")) {
    Recusar(res, 403,
            "Acesso negado: pedidos que alteram algo precisam do código de acesso no cabeçalho " +
                std::string(kCabecalhoToken) + ".");
  } else {
    Recusar(res, 403,
            "Acesso negado: abra o painel pelo endereço completo que o zfis serve mostrou, com o "
            "código de acesso.");
  }
  return false;
}

void Painel::Pagina(const Request& req, Response& res) const {
  std::string nome = req.path == "/" ? "index.html" : req.path.substr(1);
  std::string_view conteudo = ArquivoPagina(nome);
  if (conteudo.empty()) throw ErroPedido(404, "Página não encontrada: " + req.path);
  std::string texto(conteudo);
  if (nome == "index.html") {
    // The 9 is the length of "{{TOKEN}}". The loop ends because the token, made of hex digits, can
    // never bring the marker back. The request has already passed the token check, so the page
    // gives the token only to a caller that had it.
    for (size_t p; (p = texto.find("{{TOKEN}}")) != std::string::npos;) {
      texto.replace(p, 9, token_);
    }
  }
  const char* tipo = nome.ends_with(".js")    ? "text/javascript; charset=utf-8"
                     : nome.ends_with(".css") ? "text/css; charset=utf-8"
                                              : "text/html; charset=utf-8";
  res.set_content(texto, tipo);
}

void Painel::Reacao(const Request& req, Response& res) {
  json corpo = Corpo(req);
  if (!corpo.contains("parametro") || !corpo["parametro"].is_string()) {
    throw ErroPedido(400, "Pedido inválido: falta o nome do parâmetro alterado (\"parametro\").");
  }
  auto valores = LerValores(corpo.value("valores", json()), Info());
  std::map<std::string, bool> habilitados;
  if (corpo.contains("habilitados")) {
    if (!corpo["habilitados"].is_object()) {
      throw ErroPedido(400, "Pedido inválido: \"habilitados\" deve ser um objeto.");
    }
    for (const auto& [nome, v] : corpo["habilitados"].items()) {
      if (!v.is_boolean()) {
        throw ErroPedido(400, "Pedido inválido: \"habilitados\" leva true ou false por parâmetro.");
      }
      habilitados[nome] = v.get<bool>();
    }
  }
  // Taken only after the request has been parsed and checked, so a malformed one never holds up
  // the others. It must cover the whole AplicarReacao call, which is not thread-safe.
  std::lock_guard<std::mutex> trava(mutexPainel_);
  Responder(res, 200,
            AplicarReacao(plugin_, corpo["parametro"].get<std::string>(), valores, habilitados));
}

void Painel::NovaImpressao(const Request& req, Response& res) {
  json corpo = Corpo(req);
  InfoLivro info = Info();
  auto valores = LerValores(corpo.value("parametros", json()), info);
  auto empresas = LerEmpresas(corpo, info);
  // An empty book is a conflict with the server's present state, hence 409 and not 400. The values
  // and companies are checked first, so a mistake in them is reported before this one.
  if (info.resumo.empresas.empty()) {
    throw ErroPedido(409, "O livro fiscal ainda não tem empresas: importe arquivos EFD primeiro.");
  }
  std::vector<std::string> args;
  if (!empresas.empty()) {
    std::string lista;
    // The comma goes before each code but the first: companies 1 and 3 give "--empresa=1,3". With
    // no company in the list the argument is left out altogether.
    for (int c : empresas) lista += (lista.empty() ? "" : ",") + std::to_string(c);
    args.push_back("--empresa=" + lista);
  }
  // Each parameter is an element of its own in the vector, so spaces or further "=" signs in a
  // value do not split it.
  for (const auto& [nome, valor] : valores) args.push_back("--param=" + nome + "=" + valor);
  int id = fila_.Imprimir(std::move(args), formatos_, fila_.NovaPasta());
  Responder(res, 202, fila_.Estado(id));
}

// The check of the chosen companies' books against their EFD assessment, shown as a print.
void Painel::NovaConferencia(const Request& req, Response& res) {
  json corpo = Corpo(req);
  InfoLivro info = Info();
  auto empresas = LerEmpresas(corpo, info);
  if (info.resumo.empresas.empty()) {
    throw ErroPedido(409, "O livro fiscal ainda não tem empresas: importe arquivos EFD primeiro.");
  }
  std::vector<std::string> args;
  if (!empresas.empty()) {
    std::string lista;
    for (int c : empresas) lista += (lista.empty() ? "" : ",") + std::to_string(c);
    args.push_back("--empresa=" + lista);
  }
  // The formats are fixed here and do not come from formatos_. As with a print, the answer is 202
  // with the task's state: the work is only queued, and the page follows it by its id.
  const int id = fila_.Conferir(std::move(args), {"html", "pdf", "csv"}, fila_.NovaPasta());
  Responder(res, 202, fila_.Estado(id));
}

void Painel::Resultado(const Request& req, Response& res) const {
  // The route admits one to nine digits, so the largest id is 999999999, which fits an int, and
  // stoi cannot fail. The format is limited there to lowercase letters and hyphens, so it can hold
  // neither a dot nor a slash.
  int id = std::stoi(req.matches[1].str());
  std::string formato = req.matches[2].str();
  std::string conteudo = LerArquivo(fila_.Resultado(id, formato));
  if (req.get_param_value("baixar") == "1") {
    // The data variant needs a real extension: task 7 downloads as
    // "impostos-por-estado-7-dados.csv" for csv-dados and "impostos-por-estado-7.pdf" for pdf. The
    // file is read before this header is set, so a missing result is not answered as an
    // attachment.
    const std::string nome = formato == "csv-dados" ? "-dados.csv" : "." + formato;
    res.set_header("Content-Disposition", "attachment; filename=\"impostos-por-estado-" +
                                              std::to_string(id) + nome + "\"");
  }
  res.set_content(std::move(conteudo), TipoConteudo(formato));
}

// Writes the uploaded files to a fresh folder as they arrive, so the upload is never held whole in
// memory, and queues one import for all of them. A single bad file refuses the entire upload, and
// the folder is removed unless the import was queued.
void Painel::Envio(const Request& req, Response& res, const httplib::ContentReader& leitor) {
  if (!req.is_multipart_form_data()) {
    throw ErroPedido(415, "Envie os arquivos EFD como formulário (multipart/form-data).");
  }
  const std::string limite = std::to_string(opcoes_.limiteEnvio >> 20) + " MB";
  PastaProvisoria pasta{fila_.NovaPasta()};
  std::vector<ArquivoEnviado> arquivos;
  std::vector<std::string> inicios;
  std::ofstream atual;
  bool emArquivo = false, excedeu = false, falhaEscrita = false;
  size_t total = 0;
  bool lido = leitor(
      [&](const httplib::MultipartFormData& parte) {
        if (atual.is_open()) atual.close();
        // Form fields without a file name are read and ignored. `emArquivo` tells the data
        // callback below which kind of part its bytes belong to.
        emArquivo = !parte.filename.empty();
        if (!emArquivo) return true;
        // The name on disk comes from the index (efd-1.txt, efd-2.txt); the user's own name is
        // kept for messages only. `arquivos` and `inicios` grow together, so one index serves
        // both.
        const size_t i = arquivos.size();
        arquivos.push_back({NomeExibido(parte.filename, i),
                            pasta.caminho + "/efd-" + std::to_string(i + 1) + ".txt"});
        inicios.emplace_back();
        atual.open(arquivos.back().caminho, std::ios::binary | std::ios::trunc);
        falhaEscrita = falhaEscrita || !atual;
        return !falhaEscrita;
      },
      [&](const char* dados, size_t n) {
        if (!emArquivo || excedeu) return true;
        // Counts the bytes of all files together, because the limit is for the upload and not for
        // each file.
        total += n;
        if (total > opcoes_.limiteEnvio) {
          // Read the rest without keeping it: a connection closed in the middle of an upload
          // would lose the answer, and the user would not see why.
          excedeu = true;
          atual.close();
          return true;
        }
        std::string& inicio = inicios.back();
        // A part's data comes in pieces of any size, so the first six bytes are gathered across
        // them: after "|00" the next piece adds at most three more. They are compared with
        // "|0000|" once everything has been read.
        if (inicio.size() < 6) inicio.append(dados, std::min(n, 6 - inicio.size()));
        atual.write(dados, static_cast<std::streamsize>(n));
        falhaEscrita = falhaEscrita || !atual;
        return !falhaEscrita;
      });
  if (atual.is_open()) atual.close();
  // The order of these checks matters. Going over the library's own limit or a failed write also
  // makes `lido` false, so the specific causes must come before the general 400. With a limit of
  // 100 MB, an upload between 100 and 201 MB sets `excedeu`, and a larger one gets the library's
  // 413.
  if (excedeu || res.status == 413) {
    throw ErroPedido(413, "O envio passa do limite de " + limite +
                              " por vez. Envie menos arquivos de cada vez.");
  }
  if (falhaEscrita) throw Exception("Não foi possível guardar o arquivo enviado no servidor.");
  if (!lido) throw ErroPedido(400, "O envio dos arquivos foi interrompido ou está malformado.");
  if (arquivos.empty()) throw ErroPedido(400, "Nenhum arquivo foi enviado.");
  for (size_t i = 0; i < arquivos.size(); ++i) {
    if (inicios[i] != "|0000|") {
      throw ErroPedido(422, "O arquivo \"" + arquivos[i].nome +
                                "\" não é um arquivo da EFD ICMS/IPI: a primeira linha deve ser "
                                "o registro 0000. Nada foi importado.");
    }
  }
  int id = fila_.Importar(std::move(arquivos), pasta.caminho);
  // Set only after Importar has returned, so if it raises, the folder is still removed. From here
  // on the files belong to the queue.
  pasta.manter = true;
  Responder(res, 202, fila_.Estado(id));
}

void Painel::Rotas(httplib::Server& svr) {
  // Handlers answer a user's mistake with its 4xx and message; anything else is a 500
  // with the message, and the server goes on.
  auto h = [](auto corpo) {
    return [corpo](const Request& req, Response& res) {
      try {
        corpo(req, res);
      } catch (const ErroPedido& e) {
        Recusar(res, e.status, e.what());
      }
    };
  };
  // Receives what the wrapper above lets through, that is, exceptions other than ErroPedido.
  svr.set_exception_handler([](const Request&, Response& res, std::exception_ptr ep) {
    std::string mensagem = "Erro interno do painel.";
    try {
      std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      mensagem = e.what();
    }
    Recusar(res, 500, mensagem);
  });
  // The library calls this for error statuses, including those the handlers set themselves. A body
  // already there is a message from Recusar and must stay; only the library's bare errors get a
  // text here.
  svr.set_error_handler([](const Request& req, Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 404) {
      Recusar(res, 404, "Endereço desconhecido no painel: " + req.path);
    } else if (res.status == 413) {
      Recusar(res, 413, "O envio passa do limite de tamanho do painel.");
    } else if (res.status == 405) {
      Recusar(res, 405, "Método não aceito neste endereço.");
    } else {
      Recusar(res, res.status, "Pedido inválido.");
    }
  });
  // Runs before any route is looked up, so an unknown address without the token also gets 403 and
  // not 404. Handled ends the request with the refusal that Autorizado has already written.
  svr.set_pre_routing_handler([this](const Request& req, Response& res) {
    return Autorizado(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
  });
  // The panel's address carries the token in its query, so no-referrer keeps it out of the Referer
  // header, and no-store keeps the page that contains it out of caches.
  svr.set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy",
       "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
  });

  auto pagina = h([this](const Request& q, Response& r) { Pagina(q, r); });
  svr.Get("/", pagina);
  svr.Get(R"(/(index\.html|app\.js|app\.css))", pagina);
  svr.Get("/api/painel", h([this](const Request&, Response& res) {
            json j = DescreverPainel(Info());
            // For a book in a file only the last component is shown, so the page does not learn
            // the server's folders.
            j["livro"]["arquivo"] = banco::EAlvoPostgreSQL(livro_)
                                        ? banco::AlvoSemSenha(livro_)
                                        : fs::path(livro_).filename().string();
            j["formatos"] = formatos_;
            j["limiteEnvio"] = opcoes_.limiteEnvio;
            Responder(res, 200, j);
          }));
  svr.Post("/api/reacao", h([this](const Request& q, Response& r) { Reacao(q, r); }));
  svr.Post("/api/execucoes", h([this](const Request& q, Response& r) { NovaImpressao(q, r); }));
  svr.Post("/api/conferencias",
           h([this](const Request& q, Response& r) { NovaConferencia(q, r); }));
  svr.Get("/api/fila", h([this](const Request&, Response& res) {
            Responder(res, 200, {{"tarefas", fila_.Lista()}});
          }));
  svr.Get(R"(/api/tarefas/(\d{1,9}))", h([this](const Request& req, Response& res) {
            Responder(res, 200, fila_.Estado(std::stoi(req.matches[1].str())));
          }));
  svr.Post(R"(/api/tarefas/(\d{1,9})/cancelar)", h([this](const Request& req, Response& res) {
             int id = std::stoi(req.matches[1].str());
             fila_.Cancelar(id);
             Responder(res, 200, fila_.Estado(id));
           }));
  svr.Get(R"(/api/tarefas/(\d{1,9})/resultado\.([a-z-]{1,12}))",
          h([this](const Request& q, Response& r) { Resultado(q, r); }));
  // Uses the library's form with a content reader, which leaves the body unread until Envio asks
  // for it. The wrapper `h` takes handlers of two arguments, so the ErroPedido catch is repeated
  // here.
  svr.Post("/api/importacoes",
           [this](const Request& req, Response& res, const httplib::ContentReader& leitor) {
             try {
               Envio(req, res, leitor);
             } catch (const ErroPedido& e) {
               Recusar(res, e.status, e.what());
             }
           });
}

bool Loopback(const std::string& endereco) {
  return endereco == "localhost" || endereco == "::1" || endereco.rfind("127.", 0) == 0;
}

}  // namespace

int Servir(const OpcoesServidor& opcoes) {
  // A PostgreSQL target is not a path and must stay as given; a file path is made absolute against
  // the current folder.
  const std::string livro =
      banco::EAlvoPostgreSQL(opcoes.livro) ? opcoes.livro : fs::absolute(opcoes.livro).string();
  std::error_code ec;
  std::string exe = fs::read_symlink("/proc/self/exe", ec).string();
  if (ec) throw Exception("Não foi possível localizar o executável do zfis.");

  // A browser that closed its socket is no reason to end the server.
  signal(SIGPIPE, SIG_IGN);

  // Declared outside the block below so that it outlives the panel: the queue ends its work first
  // and the folder goes afterwards, also when the bind fails. `manter` stays false, so it is
  // always removed.
  PastaProvisoria pasta{CriarPastaServidor()};
  int porta = -1;
  {
    Painel painel(opcoes, livro, pasta.caminho, exe);
    httplib::Server svr;
    // Uploads up to twice the limit are read to their end to answer why they are refused.
    svr.set_payload_max_length(2 * opcoes.limiteEnvio + (1u << 20));
    // The library's default also sets SO_REUSEPORT, which would let a second server share
    // the port and take half of this one's requests: the address alone is reused.
    svr.set_socket_options([](socket_t sock) {
      int sim = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
    });
    painel.Rotas(svr);
    // Port 0 lets the system choose, and bind_to_any_port returns the port it got. Binding apart
    // from listening makes the real number known in time for the address printed below.
    porta = opcoes.porta == 0
                ? svr.bind_to_any_port(opcoes.endereco)
                : (svr.bind_to_port(opcoes.endereco, opcoes.porta) ? opcoes.porta : -1);
    if (porta < 0) {
      throw Exception("Não foi possível escutar em " + opcoes.endereco + ":" +
                      std::to_string(opcoes.porta) + " (a porta está em uso?). Use --porta.");
    }
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    const std::string host = opcoes.endereco.find(':') != std::string::npos
                                 ? "[" + opcoes.endereco + "]"
                                 : opcoes.endereco;
    // The address on a line of its own, short enough for an 80-column terminal.
    std::printf(
        "Painel do livro %s\nAbra no navegador:\n  http://%s:%d/?token=%s\nCtrl-C encerra.\n",
        livro.c_str(), host.c_str(), porta, painel.Token().c_str());
    // listen_after_bind blocks until the end, so with stdout going to a pipe or file the address
    // would otherwise sit in the buffer all that time.
    std::fflush(stdout);
    if (!Loopback(opcoes.endereco)) {
      std::fprintf(stderr,
                   "zfis: aviso: o painel aceita conexões de outras máquinas em %s; quem tiver o "
                   "endereço com o código de acesso pode usá-lo.\n",
                   opcoes.endereco.c_str());
    }

    // Ctrl-C and SIGTERM stop the server; the panel below then ends the running print.
    AoInterromper([&svr] { svr.stop(); });
    svr.listen_after_bind();
    // The callback refers to `svr`, which is destroyed at the end of this block, so it must be
    // withdrawn before then or a late Ctrl-C would reach a dead object.
    AoInterromper(nullptr);
    std::fputs("Encerrando o painel...\n", stderr);
  }  // the running print ends and every task's files go with the panel
  std::fputs("Painel encerrado.\n", stderr);
  return 0;
}

}  // namespace zfis::app::web
