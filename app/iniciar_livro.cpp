/*
 * Declares the options of the command that prepares a PostgreSQL book, then runs it. The parser
 * stores into the struct it was given by reference, which must outlive parsing. IniciarLivro
 * passes those values to IniciarLivroServidor and prints the lines it returns.
 */
#include "app/iniciar_livro.h"

#include <cstdio>

namespace zfis::app {

CLI::App* AdicionarIniciarLivro(CLI::App* db, OpcoesIniciarLivro& o) {
  auto* cmd = db->add_subcommand(
      "init", "cria o livro fiscal num banco PostgreSQL e os papéis de leitura e de importação");
  cmd->add_option("--db", o.livro, "banco PostgreSQL (postgresql://…, postgres://… ou pg:…)")
      ->required();
  cmd->add_option("--papel-leitura", o.papeis.leitura, "papel que só lê o livro")
      ->capture_default_str();
  cmd->add_option("--papel-importacao", o.papeis.importacao, "papel que também importa")
      ->capture_default_str();
  return cmd;
}

int IniciarLivro(const OpcoesIniciarLivro& o) {
  for (const std::string& linha : IniciarLivroServidor(o.livro, o.papeis))
    std::printf("%s\n", linha.c_str());
  return 0;
}

}  // namespace zfis::app
