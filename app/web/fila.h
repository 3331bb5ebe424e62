#pragma once
// The work of one book, one task at a time: print runs (each in a child process of this
// executable) and EFD imports (in this process, each file in its own transaction). Tasks
// wait in order; their state is kept for the page until it is too old.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace zfis::app::web {

class ProcessoFilho;

struct ArquivoEnviado {
  std::string nome;     // as the user named it (shown, never used as a path)
  std::string caminho;  // where the server stored it
};

class Fila {
 public:
  // `executavel`: the zfis program that prints; `livro`: the book (absolute path);
  // `pasta`: a folder of this server's own, where each task gets a folder.
  Fila(std::string executavel, std::string livro, std::string pasta);
  // Ends the running print, waits for a running import, removes every task's folder.
  ~Fila();
  Fila(const Fila&) = delete;
  Fila& operator=(const Fila&) = delete;

  // A new task's folder (under the server's folder), for its files before it is queued.
  std::string NovaPasta();
  // Queues a print of `args` (the print command's arguments after the output options)
  // writing the formats `formatos` (the first is shown in the page). Returns its id.
  int Imprimir(std::vector<std::string> args, std::vector<std::string> formatos,
               const std::string& pasta);
  // Queues the import of uploaded files stored in `pasta`. Returns its id.
  int Importar(std::vector<ArquivoEnviado> arquivos, const std::string& pasta);
  // Queues `zfis conferir` (the book against its EFD assessment) with `args`, writing the
  // formats `formatos` as a print does. Returns its id.
  int Conferir(std::vector<std::string> args, std::vector<std::string> formatos,
               const std::string& pasta);

  // The task's state for the page; raises ErroPedido (404) for an unknown id.
  nlohmann::json Estado(int id) const;
  // Every task kept, oldest first.
  nlohmann::json Lista() const;
  // Ends a queued or running print, or drops a queued import. Raises ErroPedido: 404 for
  // an unknown id, 409 when the task has ended or is an import already started.
  void Cancelar(int id);
  // The file of a finished print in a format; raises ErroPedido (404) when there is none.
  std::string Resultado(int id, const std::string& formato) const;

  // Called after every import that wrote into the book (the panel's lists change).
  void AoImportar(std::function<void()> f) { aoImportar_ = std::move(f); }

 private:
  struct Tarefa;
  int Enfileirar(const char* tipo, std::vector<std::string> args, std::vector<std::string> formatos,
                 const std::string& pasta);
  void Trabalhar();
  void ExecutarImpressao(Tarefa& t);
  void ExecutarImportacao(Tarefa& t);
  void Concluir();
  Tarefa& Achar(int id) const;
  nlohmann::json EstadoDe(const Tarefa& t) const;

  const std::string executavel_, livro_, pasta_;
  mutable std::mutex mutex_;
  std::condition_variable sinal_;
  std::map<int, std::unique_ptr<Tarefa>> tarefas_;
  std::deque<int> esperando_;
  int proximoId_ = 1;
  int proximaPasta_ = 1;
  bool parar_ = false;
  ProcessoFilho* emExecucao_ = nullptr;  // the running print's child, for Cancelar
  std::function<void()> aoImportar_;
  std::thread trabalhador_;
};

}  // namespace zfis::app::web
