#include "app/linha_comando.h"

#include <regex>

#include "app/parametros.h"
#include "host/rtl/rtl.h"

namespace zfis::app {

void PrepararLinhaDeComando(CLI::App& app) {
  auto formatador = std::make_shared<CLI::Formatter>();
  const std::pair<const char*, const char*> rotulos[] = {{"Usage", "Uso"},
                                                         {"OPTIONS", "OPÇÕES"},
                                                         {"SUBCOMMAND", "COMANDO"},
                                                         {"SUBCOMMANDS", "COMANDOS"},
                                                         {"Positionals", "Argumentos"},
                                                         {"REQUIRED", "(obrigatório)"},
                                                         {"Env", "Ambiente"},
                                                         {"Needs", "Requer"},
                                                         {"Excludes", "Exclui"},
                                                         {"TEXT", "TEXTO"},
                                                         {"INT", "INTEIRO"},
                                                         {"UINT", "INTEIRO"},
                                                         {"FLOAT", "NÚMERO"},
                                                         {"NUMBER", "NÚMERO"},
                                                         {"BOOLEAN", "SIM/NÃO"}};
  for (const auto& [chave, texto] : rotulos) formatador->label(chave, texto);
  app.formatter(formatador);
  app.option_defaults()->group("Opções");
  app.set_help_flag("-h,--help", "mostra esta ajuda e termina");
  app.footer("Use zfis COMANDO --help para as opções de cada comando.");
}

namespace {

std::string Depois(const std::string& texto, const std::string& marca) {
  const size_t i = texto.find(marca);
  return i == std::string::npos ? texto : texto.substr(i + marca.size());
}

std::string ComandosDe(const CLI::App& app) {
  std::string nomes;
  for (const CLI::App* s : app.get_subcommands({}))
    nomes += (nomes.empty() ? "" : ", ") + s->get_name();
  return nomes;
}

// The parser's messages, in the forms this version of it writes them.
std::string Traduzir(const CLI::ParseError& e, const CLI::App& app) {
  const std::string nome = e.get_name();
  const std::string msg = e.what();
  std::smatch m;
  if (nome == "RequiredError") {
    if (msg.find("subcommand") != std::string::npos)
      return "Indique um comando: " + ComandosDe(app) + ".";
    if (std::regex_match(msg, m, std::regex("(.+) is required")))
      return "A opção " + m[1].str() + " é obrigatória.";
    return "Falta uma opção obrigatória (" + msg + ").";
  }
  if (nome == "ExtrasError" || msg.find("not expected:") != std::string::npos)
    return "Argumento não esperado: " + Depois(msg, ": ") + ".";
  if (nome == "ArgumentMismatch") {
    if (std::regex_match(msg, m, std::regex("([^:]+): .*missing.*")))
      return "A opção " + m[1].str() + " precisa de um valor.";
    if (std::regex_match(msg, m, std::regex("([^:]+): .*")))
      return "A opção " + m[1].str() + " recebeu valores demais.";
    return "Número de valores errado: " + msg + ".";
  }
  if (nome == "ConversionError") {
    if (std::regex_match(msg, m, std::regex("Could not convert: (.+) = (.*)")))
      return "Valor inválido para " + m[1].str() + ": \"" + m[2].str() + "\".";
    return "Valor inválido: " + msg + ".";
  }
  if (nome == "ValidationError") {
    // "--opção: message of the check", ours already in Portuguese.
    if (std::regex_match(msg, m, std::regex("([^:]+): valor inválido: (.*)")))
      return "Valor inválido para " + m[1].str() + ": " + m[2].str();
    if (std::regex_match(msg, m, std::regex("([^:]+): Value (.*) not in range (.*) to (.*)")))
      return "Valor inválido para " + m[1].str() + ": \"" + m[2].str() + "\" (use de " +
             m[3].str() + " a " + m[4].str() + ").";
    return msg;
  }
  if (nome == "RequiresError" && std::regex_match(msg, m, std::regex("(\\S+) requires (.+)")))
    return "A opção " + m[1].str() + " exige " + m[2].str() + ".";
  if (nome == "ExcludesError" && std::regex_match(msg, m, std::regex("(\\S+) excludes (.+)")))
    return "A opção " + m[1].str() + " não pode ser usada com " + m[2].str() + ".";
  if (nome == "OptionNotFound") return "Opção desconhecida: " + msg + ".";
  return "Erro na linha de comando: " + msg;
}

}  // namespace

int InterpretarLinhaDeComando(CLI::App& app, int argc, char** argv) {
  for (CLI::App* s : app.get_subcommands({})) {
    if (s->get_group() == "Subcommands") s->group("Comandos");
    if (CLI::Option* ajuda = s->get_help_ptr()) ajuda->group("Opções");
  }
  try {
    app.parse(argc, argv);
    return -1;
  } catch (const CLI::CallForHelp&) {
    std::printf("%s", app.help().c_str());
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::printf("%s", app.help("", CLI::AppFormatMode::All).c_str());
    return 0;
  } catch (const CLI::ParseError& e) {
    // A subcommand's help was asked for: the parser knows which.
    if (e.get_exit_code() == 0) return app.exit(e);
    std::fprintf(stderr, "zfis: %s\nUse --help para ver as opções.\n", Traduzir(e, app).c_str());
    return e.get_exit_code() != 0 ? e.get_exit_code() : 1;
  }
}

CLI::Validator Escolha(std::vector<std::string> valores) {
  std::string lista;
  for (const std::string& v : valores) lista += (lista.empty() ? "" : ", ") + v;
  return CLI::Validator(
      [valores, lista](std::string& valor) -> std::string {
        for (const std::string& v : valores) {
          if (NormalizarEscolha(valor) == NormalizarEscolha(v)) {
            valor = v;
            return {};
          }
        }
        return "valor inválido: \"" + valor + "\" (use " + lista + ").";
      },
      lista);
}

CLI::Validator InteiroAPartirDe(int minimo) {
  return CLI::Validator(
      [minimo](std::string& valor) -> std::string {
        int n = 0;
        if (!TryStrToInt(Trim(valor), n) || n < minimo)
          return "valor inválido: \"" + valor + "\" (use um número inteiro a partir de " +
                 std::to_string(minimo) + ").";
        return {};
      },
      "INTEIRO");
}

std::string MensagemParaUsuario(const std::string& mensagem,
                                const std::map<std::string, std::string>& params) {
  const char* parametro = mensagem == "Data inicial inválida." ? "pDataInicial"
                          : mensagem == "Data final inválida." ? "pDataFinal"
                                                               : nullptr;
  if (parametro == nullptr) return mensagem;
  const auto it = params.find(parametro);
  const std::string recebido = it == params.end() ? "" : it->second;
  return mensagem + " Recebido: \"" + recebido + "\"; use dd/mm/aaaa (por exemplo, 01/03/2024).";
}

}  // namespace zfis::app
