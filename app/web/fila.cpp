/*
 * Runs queued print, check and import tasks one at a time on a single worker thread. Callers make
 * a folder with NovaPasta, queue a task that uses it, and then ask for its state by id. Trabalhar
 * takes the front id, runs a child process or an import without holding the lock, and then trims
 * old tasks. mutex_ guards the task map, the queue and the task fields that change during a run,
 * as well as the pointer through which Cancelar and the destructor reach the running child. A
 * finished print keeps its folder for Resultado, while an import's folder goes when it ends.
 */
#include "app/web/fila.h"

#include <sys/wait.h>

#include <filesystem>

#include "app/web/painel.h"
#include "app/web/processo.h"
#include "livro/efd/efd_import.h"

namespace zfis::app::web {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr size_t kTarefasGuardadas = 20;  // ended tasks kept with their files

bool Terminou(const std::string& estado) {
  return estado != "fila" && estado != "executando";
}

// Errors are swallowed and a folder already gone is no error, so the same folder can be removed
// again by Concluir or the destructor.
void Remover(const std::string& pasta) {
  std::error_code ec;
  fs::remove_all(pasta, ec);
}

std::string SubstituirTodos(std::string texto, const std::string& de, const std::string& para) {
  if (de.empty()) return texto;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again: "a" to "aa" turns "ba" into "baa" and stops.
  for (size_t p = 0; (p = texto.find(de, p)) != std::string::npos; p += para.size()) {
    texto.replace(p, de.size(), para);
  }
  return texto;
}

json ResumoJson(const ResumoImportacaoEfd& r, const std::string& nome) {
  json ignorados = json::object();
  for (const auto& [registro, n] : r.ignorados) ignorados[registro] = n;
  return {{"arquivo", nome},
          {"dataInicial", DateToStr(r.dtIni)},
          {"dataFinal", DateToStr(r.dtFin)},
          {"empresa", r.codigoEmpresa},
          {"empresaNova", r.empresaNova},
          {"filial", r.codigoEstab},
          {"filialNova", r.estabNovo},
          {"documentos", r.documentos},
          {"cancelados", r.cancelados},
          {"analiticos", r.analiticos},
          {"impostos", r.impostos},
          {"participantes", r.participantes},
          {"pessoasNovas", r.pessoasNovas},
          {"substituidos", r.substituidos},
          {"ignorados", ignorados}};
}

}  // namespace

// A task is held by unique_ptr in tarefas_, so its address stays put while the map changes. What
// is set before queuing (kind, folder, arguments, files) is not changed afterwards, so the worker
// reads it without the lock; state, progress, messages and results change only under mutex_.
struct Fila::Tarefa {
  int id = 0;
  std::string tipo;             // "impressao" | "conferencia" | "importacao"
  std::string estado = "fila";  // fila, executando, concluida, recusada, cancelada, falhou
  std::string pasta;
  std::string etapa, mensagem;
  std::vector<std::string> avisos;
  long feito = 0, total = 0;
  bool cancelada = false;
  std::vector<std::string> args, formatos, prontos;  // print
  std::vector<ArquivoEnviado> arquivos;              // import
  json resumo = json::array();
};

Fila::Fila(std::string executavel, std::string livro, std::string pasta)
    : executavel_(std::move(executavel)), livro_(std::move(livro)), pasta_(std::move(pasta)) {
  trabalhador_ = std::thread([this] { Trabalhar(); });
}

Fila::~Fila() {
  {
    // Set under the mutex so that the worker cannot miss it between testing its wait condition and
    // going to sleep.
    std::lock_guard<std::mutex> trava(mutex_);
    parar_ = true;
    if (emExecucao_) emExecucao_->Encerrar();
  }
  sinal_.notify_all();
  trabalhador_.join();
  for (const auto& [id, t] : tarefas_) Remover(t->pasta);
}

std::string Fila::NovaPasta() {
  std::lock_guard<std::mutex> trava(mutex_);
  fs::path p = fs::path(pasta_) / ("tarefa-" + std::to_string(proximaPasta_++));
  fs::create_directories(p);
  return p.string();
}

int Fila::Imprimir(std::vector<std::string> args, std::vector<std::string> formatos,
                   const std::string& pasta) {
  return Enfileirar("impressao", std::move(args), std::move(formatos), pasta);
}

int Fila::Conferir(std::vector<std::string> args, std::vector<std::string> formatos,
                   const std::string& pasta) {
  return Enfileirar("conferencia", std::move(args), std::move(formatos), pasta);
}

// The kind is set before the task is queued: the worker may take it the moment it is in.
int Fila::Enfileirar(const char* tipo, std::vector<std::string> args,
                     std::vector<std::string> formatos, const std::string& pasta) {
  auto t = std::make_unique<Tarefa>();
  t->tipo = tipo;
  t->args = std::move(args);
  t->formatos = std::move(formatos);
  t->pasta = pasta;
  std::lock_guard<std::mutex> trava(mutex_);
  // Ids only grow, so the order of the map is the order of queuing, on which Lista and Concluir
  // rely.
  int id = t->id = proximoId_++;
  tarefas_[id] = std::move(t);
  esperando_.push_back(id);
  sinal_.notify_all();
  return id;
}

int Fila::Importar(std::vector<ArquivoEnviado> arquivos, const std::string& pasta) {
  auto t = std::make_unique<Tarefa>();
  t->tipo = "importacao";
  t->arquivos = std::move(arquivos);
  t->pasta = pasta;
  std::lock_guard<std::mutex> trava(mutex_);
  int id = t->id = proximoId_++;
  tarefas_[id] = std::move(t);
  esperando_.push_back(id);
  sinal_.notify_all();
  return id;
}

// The caller must hold mutex_ and keep it while using the reference: Concluir can erase an ended
// task as soon as the lock is free.
Fila::Tarefa& Fila::Achar(int id) const {
  auto it = tarefas_.find(id);
  if (it == tarefas_.end()) {
    throw ErroPedido(404, "A tarefa " + std::to_string(id) + " não existe (ou já foi descartada).");
  }
  return *it->second;
}

json Fila::EstadoDe(const Tarefa& t) const {
  int posicao = 0;
  for (size_t i = 0; i < esperando_.size(); ++i) {
    // Places count from 1, and 0 means not waiting: with 7 and 9 queued, task 9 gets 2.
    if (esperando_[i] == t.id) posicao = static_cast<int>(i) + 1;
  }
  json arquivos = json::array();
  for (const auto& a : t.arquivos) arquivos.push_back(a.nome);
  return {{"id", t.id},           {"tipo", t.tipo},
          {"estado", t.estado},   {"posicao", posicao},
          {"etapa", t.etapa},     {"feito", t.feito},
          {"total", t.total},     {"mensagem", t.mensagem},
          {"avisos", t.avisos},   {"formatos", t.prontos},
          {"arquivos", arquivos}, {"resumo", t.resumo}};
}

json Fila::Estado(int id) const {
  std::lock_guard<std::mutex> trava(mutex_);
  return EstadoDe(Achar(id));
}

json Fila::Lista() const {
  std::lock_guard<std::mutex> trava(mutex_);
  json lista = json::array();
  for (const auto& [id, t] : tarefas_) lista.push_back(EstadoDe(*t));
  return lista;
}

void Fila::Cancelar(int id) {
  std::lock_guard<std::mutex> trava(mutex_);
  Tarefa& t = Achar(id);
  if (Terminou(t.estado)) {
    throw ErroPedido(409, "A tarefa " + std::to_string(id) + " já terminou.");
  }
  if (t.estado == "fila") {
    // Taken out of the queue so that the worker never starts it; the task stays in the map, so
    // that the page can show how it ended.
    std::erase(esperando_, id);
    t.estado = "cancelada";
    t.mensagem = "Cancelada antes de começar.";
    Remover(t.pasta);
    return;
  }
  if (t.tipo == "importacao") {
    throw ErroPedido(409,
                     "A importação já começou e não pode ser interrompida: cada arquivo "
                     "entra inteiro ou não entra.");
  }
  // The flag covers the moment when the task is running but its child is not yet in emExecucao_;
  // ExecutarImpressao tests it on registering the child. The state changes to "cancelada" only
  // once the child has ended.
  t.cancelada = true;
  if (emExecucao_) emExecucao_->Encerrar();
}

std::string Fila::Resultado(int id, const std::string& formato) const {
  std::lock_guard<std::mutex> trava(mutex_);
  const Tarefa& t = Achar(id);
  for (const auto& f : t.prontos) {
    if (f == formato) return (fs::path(t.pasta) / ("resultado." + f)).string();
  }
  if (t.tipo != "impressao" || t.estado != "concluida") {
    throw ErroPedido(404, "A impressão " + std::to_string(id) + " não tem resultado.");
  }
  throw ErroPedido(404, "Não há resultado no formato \"" + formato + "\".");
}

void Fila::Trabalhar() {
  for (;;) {
    std::unique_lock<std::mutex> trava(mutex_);
    sinal_.wait(trava, [this] { return parar_ || !esperando_.empty(); });
    if (parar_) return;
    // The reference stays valid after the unlock because only Concluir erases tasks, on this same
    // thread, and it skips running ones.
    Tarefa& t = *tarefas_.at(esperando_.front());
    esperando_.pop_front();
    t.estado = "executando";
    trava.unlock();
    try {
      if (t.tipo == "impressao" || t.tipo == "conferencia") {
        ExecutarImpressao(t);
      } else {
        ExecutarImportacao(t);
      }
    } catch (const std::exception& e) {
      std::lock_guard<std::mutex> l(mutex_);
      t.estado = "falhou";
      t.mensagem = e.what();
      Remover(t.pasta);
    }
    Concluir();
  }
}

void Fila::ExecutarImpressao(Tarefa& t) {
  const fs::path pasta(t.pasta);
  const fs::path temporaria = pasta / "tmp";
  fs::create_directories(temporaria);
  auto arquivo = [&](const std::string& f) { return (pasta / ("resultado." + f)).string(); };
  // The first format goes in --format and --output, the others in --saida-adicional. For html and
  // pdf this gives --format html --output PASTA/resultado.html --saida-adicional
  // pdf=PASTA/resultado.pdf. With no formats, at(0) throws and Trabalhar marks the task as failed.
  std::vector<std::string> args = {t.tipo == "conferencia" ? "conferir" : "print",
                                   "--db",
                                   livro_,
                                   "--format",
                                   t.formatos.at(0),
                                   "--output",
                                   arquivo(t.formatos[0])};
  for (size_t i = 1; i < t.formatos.size(); ++i) {
    args.push_back("--saida-adicional");
    args.push_back(t.formatos[i] + "=" + arquivo(t.formatos[i]));
  }
  args.insert(args.end(), t.args.begin(), t.args.end());

  // Everything the run makes on the side (the provider's SQLite copies) goes under the
  // task's folder, so that a killed run leaves nothing behind once the folder goes.
  ProcessoFilho filho(executavel_, args,
                      {"TMPDIR=" + temporaria.string(), "ZFIS_PROGRESSO=linhas"});
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // Registering the child and testing for an earlier cancellation share one lock, so a cancel
    // request either finds the child or leaves a flag that is seen here.
    emExecucao_ = &filho;
    t.etapa = "Iniciando";
    if (t.cancelada || parar_) filho.Encerrar();
  }
  std::string mensagem, outras;
  filho.LerLinhas([&](const std::string& linha) {
    std::lock_guard<std::mutex> trava(mutex_);
    long feito = 0, total = 0;
    char titulo[64] = "";
    // Two numbers are enough for a match, and the title may be missing; %63 leaves room for the
    // terminator in the 64 bytes. "@progresso 2 5 Alfa" shows 2 of 5, and "@progresso 5 5"
    // switches to the rendering step with both counts at 0.
    if (std::sscanf(linha.c_str(), "@progresso %ld %ld %63[^\n]", &feito, &total, titulo) >= 2) {
      // Companies printed so far; after the last one the outputs are rendered, which has
      // no count of its own.
      const bool renderizando = feito >= total;
      t.feito = renderizando ? 0 : feito;
      t.total = renderizando ? 0 : total;
      t.etapa = renderizando ? "Gerando os arquivos" : titulo;
    } else if (linha.rfind("zfis conferir: ", 0) == 0) {
      t.avisos.push_back(linha.substr(15));  // the verdict per establishment
    } else if (linha.rfind("zfis: aviso: ", 0) == 0) {
      t.avisos.push_back(linha.substr(13));
    } else if (linha.rfind("zfis: ", 0) == 0) {
      // Tested after the warning prefix, which starts with the same characters and would otherwise
      // be taken for the error. The last such line wins.
      mensagem = linha.substr(6);
    } else if (!linha.empty()) {
      // The end of whatever else it said (a sanitizer's report can be long).
      outras += (outras.empty() ? "" : "\n") + linha;
      if (outras.size() > 4000) outras.erase(0, outras.size() - 2000);
    }
  });
  int status = filho.Esperar();

  std::lock_guard<std::mutex> trava(mutex_);
  // Cleared under the lock before filho is destroyed at the end of this method, so Cancelar cannot
  // reach a dead object.
  emExecucao_ = nullptr;
  Remover(temporaria.string());
  t.etapa.clear();
  // Cancellation is tested before the exit status, since a child ended on request would otherwise
  // be reported as an unexpected end.
  if (t.cancelada || parar_) {
    t.estado = "cancelada";
    t.mensagem = "Impressão cancelada.";
  } else if (WIFEXITED(status) &&
             (WEXITSTATUS(status) == 0 || (t.tipo == "conferencia" && WEXITSTATUS(status) == 3))) {
    // A check that found differences has done its job: its table shows them.
    t.estado = "concluida";
    for (const auto& f : t.formatos) {
      if (fs::exists(arquivo(f))) t.prontos.push_back(f);
    }
    return;
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !mensagem.empty()) {
    t.estado = "recusada";  // the report's (or the book's) own message
    t.mensagem = mensagem;
  } else if (WIFSIGNALED(status)) {
    t.estado = "falhou";
    t.mensagem = "A impressão terminou de forma inesperada (sinal " +
                 std::to_string(WTERMSIG(status)) + "). O painel continua disponível.";
  } else {
    t.estado = "falhou";
    t.mensagem = "A impressão terminou com o código " + std::to_string(WEXITSTATUS(status)) +
                 (mensagem.empty() && outras.empty() ? "." : ": " + mensagem + outras);
  }
  Remover(t.pasta);
}

void Fila::ExecutarImportacao(Tarefa& t) {
  const size_t n = t.arquivos.size();
  bool gravou = false;
  for (size_t i = 0; i < n; ++i) {
    const ArquivoEnviado& a = t.arquivos[i];
    {
      std::lock_guard<std::mutex> trava(mutex_);
      t.etapa =
          "Importando " + a.nome + " (" + std::to_string(i + 1) + " de " + std::to_string(n) + ")";
      t.feito = t.total = 0;
    }
    OpcoesImportacaoEfd opcoes;
    opcoes.progresso = [&](long feito, long total) {
      std::lock_guard<std::mutex> trava(mutex_);
      t.feito = feito;
      t.total = total;
    };
    try {
      // Called without the lock: the progress callback takes mutex_, which is not recursive, and
      // would otherwise block on itself.
      ResumoImportacaoEfd r = ImportarArquivoEfd(livro_, a.caminho, opcoes);
      gravou = true;
      std::lock_guard<std::mutex> trava(mutex_);
      t.resumo.push_back(ResumoJson(r, a.nome));
    } catch (const Exception& e) {
      // The file's message names the file: the user's name for it, not the server's.
      std::lock_guard<std::mutex> trava(mutex_);
      t.estado = "recusada";
      t.mensagem = SubstituirTodos(e.what(), a.caminho, a.nome);
      if (i > 0) t.mensagem += " Os arquivos anteriores a ele foram importados.";
      break;
    }
  }
  // The book is read again before the task shows as ended, so that a page that sees the
  // end also sees the imported companies.
  if (gravou && aoImportar_) aoImportar_();
  {
    std::lock_guard<std::mutex> trava(mutex_);
    // A refusal has already set the state, and it must not be overwritten with success.
    if (t.estado == "executando") t.estado = "concluida";
    t.etapa.clear();
    Remover(t.pasta);
  }
}

// Drops the oldest ended tasks, with their files, beyond the ones kept for the page.
void Fila::Concluir() {
  std::lock_guard<std::mutex> trava(mutex_);
  size_t terminadas = 0;
  for (const auto& [id, x] : tarefas_) terminadas += Terminou(x->estado);
  // Walks from the lowest id and passes over waiting and running tasks: with 22 ended tasks the
  // two oldest go, and their ids then raise 404.
  for (auto it = tarefas_.begin(); it != tarefas_.end() && terminadas > kTarefasGuardadas;) {
    if (Terminou(it->second->estado)) {
      Remover(it->second->pasta);
      it = tarefas_.erase(it);
      --terminadas;
    } else {
      ++it;
    }
  }
}

}  // namespace zfis::app::web
