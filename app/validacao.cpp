/*
 * Judges a print request before anything is printed: both entry points only read the
 * PedidoImpressao and raise Exception at the first problem found. ConferirSaidas gathers the
 * outputs that are named files, compares them with the book and the datasets read, then with one
 * another. ConferirParametros finds each name in ParametrosRelatorio and judges its value through
 * Aceito and NoDominio, which also hand back the wording of the accepted values for the message.
 * The two checks share no state and can run in either order.
 */
#include "app/validacao.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "app/parametros.h"
#include "host/data/banco.h"
#include "host/rtl/rtl.h"

namespace zfis::app {

namespace fs = std::filesystem;

namespace {

// The path with its symbolic links followed and made absolute, for names that do not
// exist yet too.
std::string Normalizado(const std::string& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
  // When the links cannot be resolved, the path is only tidied as text: "a/../b" becomes "b" under
  // the current folder, without consulting the disk.
  if (ec) return fs::absolute(p).lexically_normal().string();
  return r.string();
}

// Two existing files are compared by device and inode, which also catches hard links, whose paths
// differ even after resolution. If either is missing there is no inode to compare, so the resolved
// paths decide: "out.pdf" and "./out.pdf" are one file before it is created.
bool MesmoArquivo(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return Normalizado(a) == Normalizado(b);
}

// These targets hold no file that could be lost, and several outputs may share them, so
// ConferirSaidas leaves them out of its comparisons.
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
    // A book on a server is no file an output could overwrite.
    if (!pedido.livro.empty() && !banco::EAlvoPostgreSQL(pedido.livro)) {
      if (MesmoArquivo(s.caminho, pedido.livro)) {
        throw Exception("A saída \"" + s.caminho + "\" (" + s.opcao +
                        ") é o próprio livro fiscal \"" + pedido.livro +
                        "\"; escolha outro arquivo.");
      }
      // SQLite names its side files by appending to the database name: "livro.db" has
      // "livro.db-wal". They may not exist at this moment, in which case MesmoArquivo compares
      // paths.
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
    // Starting at i + 1 compares each pair once and keeps an output from being compared with
    // itself.
    for (size_t j = i + 1; j < saidas.size(); ++j) {
      if (MesmoArquivo(saidas[i].caminho, saidas[j].caminho)) {
        throw Exception(saidas[i].opcao + " e " + saidas[j].opcao + " indicam o mesmo arquivo \"" +
                        saidas[j].caminho + "\"; escolha arquivos diferentes.");
      }
    }
  }
}

namespace {

std::vector<std::string> Itens(const std::string& lista) {
  std::vector<std::string> r;
  std::stringstream ss(lista);
  for (std::string item; std::getline(ss, item, ',');) r.push_back(Trim(item));
  // getline yields nothing after a final comma, so the empty last item is added by hand: "1,"
  // gives "1" and "", and the callers then refuse the list. An empty list gives no items.
  if (!lista.empty() && lista.back() == ',') r.push_back("");
  return r;
}

bool Digitos(const std::string& s, size_t minimo, size_t maximo) {
  return s.size() >= minimo && s.size() <= maximo &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Edits between two names (case-insensitive), for "did you mean".
size_t Distancia(const std::string& a, const std::string& b) {
  // Edit distance with a single row: after pass i, linha[j] is the cost of turning the first i
  // bytes of a into the first j of b. diagonal keeps the previous row's value at j - 1, which has
  // already been overwritten. "pModel" against "pModelo" gives 1; "pmodelo" gives 0.
  std::vector<size_t> linha(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) linha[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = linha[0];
    linha[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t acima = linha[j];
      const bool igual = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                         std::tolower(static_cast<unsigned char>(b[j - 1]));
      linha[j] = std::min({linha[j] + 1, linha[j - 1] + 1, diagonal + (igual ? 0 : 1)});
      diagonal = acima;
    }
  }
  return linha[b.size()];
}

const char* const kUfs[] = {"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA",
                            "MT", "MS", "MG", "PA", "PB", "PR", "PE", "PI", "RJ", "RN",
                            "RS", "RO", "RR", "SC", "SP", "SE", "TO", "EX"};

// Whether `valor` is in the domain of the parameter; `aceitos` says what is.
bool NoDominio(const std::string& nome, const std::string& valor, std::string& aceitos) {
  static const std::set<std::string> kLogicos = {"pDetalharOperacao", "pQuebraInicialPorOperacao",
                                                 "pQuebraPorMovimento", "pListarTotalContribuinte",
                                                 "pListarAgropecuario"};
  auto um = [&](std::initializer_list<const char*> valores, const char* texto) {
    // Set before the comparison, so that the caller has the wording when the value is refused. The
    // match is on exact text: "01" is not "1".
    aceitos = texto;
    for (const char* v : valores)
      if (valor == v) return true;
    return false;
  };
  if (kLogicos.count(nome)) return um({"0", "1"}, "0 ou 1");
  if (nome == "pModelo") return um({"1", "2"}, "1 (detalhado) ou 2 (totais)");
  if (nome == "pQuebra") return um({"1", "2"}, "1 (estado) ou 2 (filial)");
  if (nome == "pOrdenar") return um({"1", "2", "3", "4"}, "1 a 4");
  if (nome == "pTipoImposto") {
    return um({"1", "2", "10", "11", "12", "13"},
              "1 (ICMS), 2 (ISS), 10 (IPI), 11 (FunRural), 12 (complementar) ou 13 (ICMS "
              "substituição)");
  }
  if (nome == "pTipoMovimento") {
    aceitos = "1 (entradas), 2 (saídas) ou 1,2";
    const auto itens = Itens(valor);
    // all_of is true for an empty list, hence the separate test. Order and repetition do not
    // matter: "2,1" passes.
    return !itens.empty() && std::all_of(itens.begin(), itens.end(),
                                         [](const std::string& i) { return i == "1" || i == "2"; });
  }
  if (nome == "pCodigoEstab") {
    aceitos = "vazio (todas) ou códigos de filial separados por vírgula (1,3)";
    if (valor.empty()) return true;
    const auto itens = Itens(valor);
    // Digitos runs first, so stol sees only digits, and nine of them (at most 999999999) fit even
    // a 32-bit long. The last test refuses "0" and "000".
    return std::all_of(itens.begin(), itens.end(),
                       [](const std::string& i) { return Digitos(i, 1, 9) && std::stol(i) > 0; });
  }
  if (nome == "pSiglaEstado") {
    aceitos = "vazio (todas) ou siglas de UF separadas por vírgula (SP,RJ; EX: exterior)";
    if (valor.empty()) return true;
    const auto itens = Itens(valor);
    return std::all_of(itens.begin(), itens.end(), [](const std::string& i) {
      return std::any_of(std::begin(kUfs), std::end(kUfs),
                         [&](const char* uf) { return SameText(i, uf); });
    });
  }
  if (nome == "pCodigoCFOP") {
    aceitos = "vazio (todos) ou um CFOP de 4 algarismos (5102)";
    if (valor.empty()) return true;
    const auto itens = Itens(valor);
    return std::all_of(itens.begin(), itens.end(),
                       [](const std::string& i) { return Digitos(i, 4, 4); });
  }
  return true;  // the dates: the report checks them
}

// Empty values are the report's own to refuse ("Nenhum modelo foi selecionado.").
bool Aceito(const std::string& nome, const std::string& valor, std::string& aceitos) {
  // For an empty value NoDominio is not called and aceitos stays untouched; no message needs it
  // then.
  return valor.empty() || NoDominio(nome, valor, aceitos);
}

}  // namespace

void ConferirParametros(const PedidoImpressao& pedido) {
  const auto& conhecidos = ParametrosRelatorio();
  for (const auto& [nome, bruto] : pedido.params) {
    auto it = std::find_if(conhecidos.begin(), conhecidos.end(),
                           [&](const ParametroRelatorio& p) { return p.nome == nome; });
    if (it == conhecidos.end()) {
      std::string sugestao;
      // Only a distance below 3 earns a suggestion, so a name more than two edits away from the
      // known ones gets none. On a tie the earlier parameter in the list stays.
      size_t melhor = 3;
      for (const auto& p : conhecidos) {
        const size_t d = Distancia(nome, p.nome);
        if (d < melhor) {
          melhor = d;
          sugestao = p.nome;
        }
      }
      throw Exception("O relatório não tem o parâmetro \"" + nome + "\"" +
                      (sugestao.empty() ? std::string() : "; seria \"" + sugestao + "\"?") +
                      " Os parâmetros e seus valores estão em zfis params.");
    }
    std::string aceitos;
    if (!Aceito(nome, Trim(bruto), aceitos)) {
      // Names the command-line option where there is one, as in "--modelo (pModelo)", since that
      // is what the user is likely to have typed.
      const std::string onde =
          it->opcao.empty() ? "--param " + nome : it->opcao + " (" + nome + ")";
      std::string valor = bruto.size() > 80 ? bruto.substr(0, 80) + "…" : bruto;
      throw Exception("Valor inválido para " + onde + ": \"" + valor + "\". Aceitos: " + aceitos +
                      ".");
    }
  }
  std::set<int> vistas;
  for (int c : pedido.empresas) {
    // insert reports false in second for a code already there: 1, 2, 1 stops at the third.
    if (!vistas.insert(c).second) {
      throw Exception("A empresa " + std::to_string(c) +
                      " foi pedida mais de uma vez em --empresa; indique cada uma só uma vez.");
    }
  }
}

}  // namespace zfis::app
