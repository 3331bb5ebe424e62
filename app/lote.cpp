#include "app/lote.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/sinais.h"
#include "app/web/processo.h"
#include "host/data/banco.h"
#include "host/render/partes.h"
#include "host/rtl/rtl.h"
#include "host/rtl/sobras.h"
#include "livro/schema.h"

namespace fs = std::filesystem;

namespace zfis::app {

void AdicionarOpcoesLote(CLI::App* cmd, OpcoesLote& o) {
  for (const char* nome : {"--output", "--saida-adicional"}) {
    if (CLI::Option* op = cmd->get_option_no_throw(nome)) cmd->remove_option(op);
  }
  cmd->add_option("--db", o.livro, "livro fiscal")->required();
  cmd->add_option("--saida", o.pasta, "pasta dos arquivos (criada se não existir)")->required();
  cmd->add_option("--jobs", o.tarefas, "impressões ao mesmo tempo (padrão: os núcleos)")
      ->check(CLI::Range(1, 256));
}

namespace {

// lote's own options; every other one given goes to each print as it was given.
bool OpcaoDoLote(const CLI::Option& op) {
  for (const std::string& n : op.get_lnames()) {
    if (n == "db" || n == "saida" || n == "jobs" || n == "empresa" || n == "format" || n == "help")
      return true;
  }
  return false;
}

std::vector<std::string> OpcoesRepassadas(const CLI::App& cmd) {
  std::vector<std::string> args;
  for (const CLI::Option* op : cmd.get_options()) {
    if (op->count() == 0 || OpcaoDoLote(*op)) continue;
    const std::string nome =
        op->get_lnames().empty() ? "-" + op->get_snames().front() : "--" + op->get_lnames().front();
    if (op->get_type_size() == 0) {
      args.push_back(nome);
      continue;
    }
    for (const std::string& valor : op->results()) args.push_back(nome + "=" + valor);
  }
  return args;
}

struct Empresa {
  int codigo = 0;
  std::string arquivo;  // name in the folder
  // Filled as it runs.
  std::string resultado;  // "" while waiting or running
  std::string mensagem;   // the child's last error line, or how it ended
  int paginas = -1;
  double segundos = 0;
  bool ok = false;
  double feito = 0;  // 0..1 of its print
};

// The period a print of the company alone covers, as print takes it: the dates given, or its
// own launches', or the book's.
std::string Periodo(const std::map<std::string, std::string>& params, const ResumoLivro& r,
                    int codigo) {
  TDateTime inicio = r.primeiraData, fim = r.ultimaData;
  for (const auto& e : r.empresas) {
    if (e.codigo != codigo) continue;
    if (e.primeiraData != 0) inicio = e.primeiraData;
    if (e.ultimaData != 0) fim = e.ultimaData;
  }
  if (inicio == 0) inicio = Date();
  if (fim == 0) fim = Date();
  auto dada = [&](const char* nome, const char* mensagem, TDateTime& d) {
    auto it = params.find(nome);
    if (it == params.end()) return;
    try {
      d = StrToDate(it->second);
    } catch (const Exception&) {
      throw Exception(mensagem);
    }
  };
  dada("pDataInicial", "Data inicial inválida.", inicio);
  dada("pDataFinal", "Data final inválida.", fim);
  return DateToISO(inicio) + "_" + DateToISO(fim);
}

std::string Extensao(const std::string& formato) {
  if (formato == "text") return "txt";
  if (formato == "csv-dados") return "csv";
  return formato;
}

// The companies' CNPJs, digits only (they become file names).
std::map<int, std::string> Cnpjs(const std::string& livro) {
  auto l = LivroFiscal::AbrirLeitura(livro);
  std::map<int, std::string> cnpjs;
  auto c = l->Banco().Preparar("SELECT codigo_empresa, cnpj FROM empresa",
                               "Não foi possível ler as empresas do livro fiscal");
  while (c->Step()) {
    std::string d;
    for (char ch : c->Text(1))
      if (ch >= '0' && ch <= '9') d += ch;
    cnpjs[static_cast<int>(c->Int(0))] = d;
  }
  return cnpjs;
}

std::string ComoTerminou(int status) {
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    const char* nome = sigabbrev_np(s);
    return "o processo terminou com o sinal " + std::to_string(s) +
           (nome ? " (SIG" + std::string(nome) + ")" : "");
  }
  return "o processo terminou com o código " + std::to_string(WEXITSTATUS(status));
}

std::string Cortar(const std::string& t, size_t n) {
  if (t.size() <= n) return t;
  // Keeps whole UTF-8 characters.
  size_t i = n - 1;
  while (i > 0 && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) --i;
  return t.substr(0, i) + "…";
}

class Lote_ {
 public:
  Lote_(const OpcoesLote& o, std::vector<Empresa> empresas, std::vector<std::string> repassadas)
      : o_(o),
        empresas_(std::move(empresas)),
        repassadas_(std::move(repassadas)),
        terminal_(isatty(STDERR_FILENO) == 1) {}

  int Executar() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    exe_ = ec ? std::string("/proc/self/exe") : exe.string();
    size_t n = o_.tarefas > 0 ? static_cast<size_t>(o_.tarefas)
                              : std::max(1u, std::thread::hardware_concurrency());
    n = std::min(n, empresas_.size());
    // The prints side by side share the cores: each renders its output on its share of them
    // (HilosSaida), so the batch runs about as many threads as there are cores.
    nucleos_ = std::max<size_t>(1, NucleosDoProcesso() / n);
    // Ctrl-C or SIGTERM ends the children (each in its own group) and the batch reports
    // what was done.
    AoInterromper([this] {
      interrompido_ = true;
      std::lock_guard<std::mutex> t(mutex_);
      for (web::ProcessoFilho* f : filhos_) f->Encerrar();
    });
    struct Devolver {
      ~Devolver() { AoInterromper({}); }
    } devolver;
    // The children's scratch files (the provider's temporary storage) in one folder of the
    // batch, so that a child killed midway leaves nothing behind.
    std::string modelo =
        (fs::temp_directory_path() / (NomeComProcesso("zfis-lote-") + "XXXXXX")).string();
    if (::mkdtemp(modelo.data()) == nullptr)
      throw Exception("Não foi possível criar a pasta temporária do lote em '" + modelo + "'.");
    temporaria_ = modelo;
    RemoverNoSinal(temporaria_);
    struct Apagar {
      std::string pasta;
      ~Apagar() {
        std::error_code ec;
        fs::remove_all(pasta, ec);
        EsquecerNoSinal(pasta);
      }
    } apagar{temporaria_};
    inicio_ = std::chrono::steady_clock::now();
    Mostrar(nullptr);
    std::vector<std::thread> trabalhadores;
    for (size_t i = 0; i < n; ++i) trabalhadores.emplace_back([this] { Trabalhar(); });
    for (auto& t : trabalhadores) t.join();
    if (terminal_ && desenhou_) std::fputc('\n', stderr);
    Resumir();
    if (interrompido_) return 130;
    for (const Empresa& e : empresas_)
      if (!e.ok) return 1;
    return 0;
  }

 private:
  void Trabalhar() {
    for (;;) {
      size_t i = proxima_++;
      if (i >= empresas_.size() || interrompido_) return;
      Imprimir(empresas_[i]);
      {
        std::lock_guard<std::mutex> t(mutex_);
        ++prontas_;
        if (!empresas_[i].ok) ++falhas_;
      }
      Mostrar(&empresas_[i]);
    }
  }

  void Imprimir(Empresa& e) {
    const std::string arquivo = (fs::path(o_.pasta) / e.arquivo).string();
    std::vector<std::string> args = {
        "print",    "--db",     o_.livro, "--empresa", std::to_string(e.codigo),
        "--format", o_.formato, "-o",     arquivo};
    args.insert(args.end(), repassadas_.begin(), repassadas_.end());
    const auto comeco = std::chrono::steady_clock::now();
    // What the batch line reads from other threads is set under the lock, at the end.
    std::string resultado, mensagem;
    bool ok = false;
    int paginas = -1;
    try {
      web::ProcessoFilho filho(exe_, args,
                               {"TMPDIR=" + temporaria_, "ZFIS_PROGRESSO=linhas", "ZFIS_PAGINAS=1",
                                "ZFIS_NUCLEOS=" + std::to_string(nucleos_)});
      {
        std::lock_guard<std::mutex> t(mutex_);
        filhos_.insert(&filho);
      }
      struct Retirar {
        Lote_& l;
        web::ProcessoFilho* f;
        ~Retirar() {
          std::lock_guard<std::mutex> t(l.mutex_);
          l.filhos_.erase(f);
        }
      } retirar{*this, &filho};
      if (interrompido_) filho.Encerrar();
      filho.LerLinhas([&](const std::string& linha) {
        long feito = 0, total = 0;
        int n = 0;
        if (std::sscanf(linha.c_str(), "@progresso %ld %ld", &feito, &total) == 2) {
          if (total > 0) {
            std::lock_guard<std::mutex> t(mutex_);
            e.feito = static_cast<double>(feito) / static_cast<double>(total);
          }
          Mostrar(nullptr);
        } else if (std::sscanf(linha.c_str(), "@paginas %d", &n) == 1) {
          paginas = n;
        } else if (!linha.empty()) {
          const std::string m = linha.rfind("zfis: ", 0) == 0 ? linha.substr(6) : linha;
          // A warning is not why a run failed; the last error line is.
          if (m.rfind("aviso:", 0) != 0) mensagem = m;
        }
      });
      const int status = filho.Esperar();
      // A child killed before it put its file in place leaves the temporary one.
      if (!WIFEXITED(status)) RemoverSobras(o_.pasta, "." + e.arquivo + ".tmp-");
      ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (interrompido_ && !ok) {
        resultado = "interrompida";
        mensagem.clear();
      } else if (!ok) {
        resultado = "falhou";
        if (mensagem.empty() || WIFSIGNALED(status)) mensagem = ComoTerminou(status);
      } else {
        resultado = "ok";
        mensagem.clear();
      }
    } catch (const Exception& x) {
      ok = false;
      resultado = "falhou";
      mensagem = x.what();
    }
    std::lock_guard<std::mutex> t(mutex_);
    e.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - comeco).count();
    e.resultado = resultado;
    e.mensagem = mensagem;
    e.ok = ok;
    e.paginas = paginas;
  }

  // The batch's one line: rewritten in place on a terminal; elsewhere a line per company.
  void Mostrar(const Empresa* terminada) {
    std::lock_guard<std::mutex> t(mutex_);
    const size_t total = empresas_.size();
    if (!terminal_) {
      if (terminada == nullptr) return;
      std::fprintf(stderr, "Lote: %zu/%zu empresas (empresa %d: %s)\n", prontas_, total,
                   terminada->codigo, terminada->resultado.c_str());
      std::fflush(stderr);
      return;
    }
    double feito = 0;
    for (const Empresa& e : empresas_) feito += e.resultado.empty() ? e.feito : 1.0;
    const int pct = static_cast<int>(feito * 100 / static_cast<double>(total));
    constexpr int kLargura = 20;
    const int cheio = pct * kLargura / 100;
    char falhas[32] = "";
    if (falhas_)
      std::snprintf(falhas, sizeof falhas, ", %zu falha%s", falhas_, falhas_ > 1 ? "s" : "");
    std::fprintf(stderr, "\rLote [%.*s%*s] %3d%% %zu/%zu empresas%s   ", cheio,
                 "####################", kLargura - cheio, "", pct, prontas_, total, falhas);
    std::fflush(stderr);
    desenhou_ = true;
  }

  // The table fits 80 columns; a failure's message follows it in full.
  void Resumir() {
    // Written out: printf pads bytes, and "Páginas" has a two-byte letter.
    std::printf("Empresa %-40s Páginas    Tempo  Resultado\n", "Arquivo");
    int ok = 0;
    for (const Empresa& e : empresas_) {
      const std::string paginas = e.paginas >= 0 ? std::to_string(e.paginas) : "-";
      char tempo[32] = "-";
      if (!e.resultado.empty()) std::snprintf(tempo, sizeof tempo, "%.1f s", e.segundos);
      const std::string resultado = e.resultado.empty() ? "não iniciada" : e.resultado;
      std::printf("%7d %-40s %7s %8s  %s\n", e.codigo, Cortar(e.arquivo, 40).c_str(),
                  paginas.c_str(), tempo, resultado.c_str());
      ok += e.ok;
    }
    for (const Empresa& e : empresas_)
      if (!e.mensagem.empty()) std::printf("Empresa %d: %s\n", e.codigo, e.mensagem.c_str());
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_).count();
    std::printf("%d de %zu empresas impressas em %.1f s; arquivos em %s\n", ok, empresas_.size(),
                total, o_.pasta.c_str());
    std::fflush(stdout);
  }

  const OpcoesLote& o_;
  std::vector<Empresa> empresas_;
  std::vector<std::string> repassadas_;
  bool terminal_;
  std::string exe_;
  std::string temporaria_;
  size_t nucleos_ = 1;  // the cores each print may use
  std::atomic<size_t> proxima_{0};
  std::atomic<bool> interrompido_{false};
  std::mutex mutex_;
  std::set<web::ProcessoFilho*> filhos_;
  size_t prontas_ = 0, falhas_ = 0;
  bool desenhou_ = false;
  std::chrono::steady_clock::time_point inicio_;
};

}  // namespace

int Lote(const OpcoesLote& o, const CLI::App& cmd,
         const std::map<std::string, std::string>& params) {
  OpcoesLote opcoes = o;
  const CLI::Option* formato = cmd.get_option_no_throw("--format");
  if (formato == nullptr || formato->count() == 0) opcoes.formato = "pdf";
  const ResumoLivro resumo = LerResumoLivro(o.livro);
  const std::map<int, std::string> cnpjs = Cnpjs(o.livro);
  std::vector<int> codigos = o.empresas;
  if (codigos.empty())
    for (const auto& e : resumo.empresas) codigos.push_back(e.codigo);
  if (codigos.empty()) throw Exception("O livro fiscal não tem empresas.");

  std::vector<Empresa> empresas;
  std::set<std::string> nomes;
  for (int c : codigos) {
    Empresa e;
    e.codigo = c;
    auto it = cnpjs.find(c);
    // A company without a CNPJ, or two with the same, still get a file each.
    std::string base =
        it != cnpjs.end() && !it->second.empty() ? it->second : "empresa" + std::to_string(c);
    base += "_" + Periodo(params, resumo, c);
    if (nomes.count(base)) base += "_empresa" + std::to_string(c);
    nomes.insert(base);
    e.arquivo = base + "." + Extensao(opcoes.formato);
    empresas.push_back(std::move(e));
  }
  std::error_code ec;
  fs::create_directories(o.pasta, ec);
  if (ec || !fs::is_directory(o.pasta)) {
    throw Exception("Não foi possível usar a pasta de saída '" + o.pasta +
                    "': " + (ec ? ec.message() : "não é uma pasta") + ".");
  }
  return Lote_(opcoes, std::move(empresas), OpcoesRepassadas(cmd)).Executar();
}

}  // namespace zfis::app
