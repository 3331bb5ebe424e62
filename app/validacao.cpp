#include "app/validacao.h"

#include <sys/stat.h>

#include <filesystem>

#include "host/rtl/rtl.h"

namespace zfis::app {

namespace fs = std::filesystem;

namespace {

// The path with its symbolic links followed and made absolute, for names that do not
// exist yet too.
std::string Normalizado(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  if (ec) return fs::absolute(p).lexically_normal().string();
  return r.string();
}

bool MesmoArquivo(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return Normalizado(a) == Normalizado(b);
}

bool FluxoPadrao(const std::string& p) {
  return p.empty() || p == "-" || p == "/dev/stdout" || p == "/dev/stderr" || p == "/dev/null";
}

struct Caminho {
  std::string opcao;
  std::string caminho;
};

}  // namespace

void ConferirSaidas(const PedidoImpressao& pedido) {
  std::vector<Caminho> saidas;
  if (!FluxoPadrao(pedido.saida)) saidas.push_back({"-o", pedido.saida});
  if (!pedido.salvarDatasets.empty()) saidas.push_back({"--save-datasets", pedido.salvarDatasets});
  for (const auto& [formato, saida] : pedido.outrasSaidas)
    if (!FluxoPadrao(saida)) saidas.push_back({"a saída " + formato, saida});

  for (const Caminho& s : saidas) {
    if (!pedido.livro.empty()) {
      if (MesmoArquivo(s.caminho, pedido.livro)) {
        throw Exception("A saída \"" + s.caminho + "\" (" + s.opcao +
                        ") é o próprio livro fiscal \"" + pedido.livro +
                        "\"; escolha outro arquivo.");
      }
      for (const char* sufixo : {"-journal", "-wal", "-shm"}) {
        const std::string controle = pedido.livro + sufixo;
        if (MesmoArquivo(s.caminho, controle)) {
          throw Exception("A saída \"" + s.caminho + "\" (" + s.opcao + ") é o arquivo \"" +
                          controle + "\", que o SQLite usa para o livro fiscal \"" + pedido.livro +
                          "\"; escolha outro arquivo.");
        }
      }
    }
    if (!pedido.datasets.empty() && MesmoArquivo(s.caminho, pedido.datasets)) {
      throw Exception("A saída \"" + s.caminho + "\" (" + s.opcao +
                      ") é o arquivo de datasets lido (--datasets); escolha outro arquivo.");
    }
  }
  for (size_t i = 0; i < saidas.size(); ++i) {
    for (size_t j = i + 1; j < saidas.size(); ++j) {
      if (MesmoArquivo(saidas[i].caminho, saidas[j].caminho)) {
        throw Exception(saidas[i].opcao + " e " + saidas[j].opcao + " indicam o mesmo arquivo \"" +
                        saidas[j].caminho + "\"; escolha arquivos diferentes.");
      }
    }
  }
}

}  // namespace zfis::app
