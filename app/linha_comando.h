#pragma once
// The command line in Portuguese: the parser's help and error messages, choice values
// read as users type them (any case, with or without accents), and the date messages
// completed with what was typed.

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <vector>

namespace zfis::app {

// Before any option or subcommand is added: help texts, labels and group names in
// Portuguese (subcommands take them from their parent).
void PrepararLinhaDeComando(CLI::App& app);

// Parses the arguments. Returns -1 when the program goes on; otherwise the exit status,
// after the help (status 0) or the error message in Portuguese went out.
int InterpretarLinhaDeComando(CLI::App& app, int argc, char** argv);

// A choice among `valores`, compared without regard to case and accents; the value is
// replaced by the accepted spelling. The error names the accepted values.
CLI::Validator Escolha(std::vector<std::string> valores);

// A whole number from `minimo` on.
CLI::Validator InteiroAPartirDe(int minimo);

// The message for the user of an error of the run: the report's date messages get what was
// given and the form expected.
std::string MensagemParaUsuario(const std::string& mensagem,
                                const std::map<std::string, std::string>& params);

}  // namespace zfis::app
