#pragma once
// The flat data behind the report ("Dados"): one row per document line in the detailed
// mode, per totals row in the totals mode, with the company, the movement, the state, the
// establishment, the operation, the document and the nine values. The figures are the
// printed ones; the names and codes the lines do not carry come from what the run already
// had (the provider's datasets as the report received them, the tax book's names), never
// from a query of figures.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/framework/report.h"
#include "host/render/partes.h"

namespace zfis {

// A field of the CSV outputs (";" separated): quoted, with quotes doubled, when it holds a
// separator, a quote or a line end.
std::string Csv(std::string_view s);

struct DadosEmpresa {
  std::string nome, cnpj;
  std::map<std::string, std::string> nomeEstado;  // by state abbreviation
  struct Filial {
    std::string apelido, nome, cnpj;
  };
  std::map<int, Filial> filiais;                 // by code
  std::map<int, std::string> descricaoOperacao;  // by operation code
  // The state and establishment each document was delivered with, by launch key. A detailed
  // run has hundreds of thousands of documents: each takes 16 bytes.
  class ZFIS_EXPORT Documentos {
   public:
    struct Documento {
      std::string_view uf;  // valid while the table is
      int estab = 0;
    };
    // A later document of the same key replaces the earlier one once Concluir ran.
    void Guardar(int64_t chave, const std::string& uf, int estab);
    void Concluir();  // after the Guardar calls of a provider run, before Achar
    std::optional<Documento> Achar(int64_t chave) const;

   private:
    struct Item {
      int64_t chave;
      int32_t estab;
      uint32_t uf;  // into ufs_
    };
    std::vector<Item> itens_;
    std::vector<std::string> ufs_;
    std::unordered_map<std::string, uint32_t> indiceUf_;
  };
  Documentos documentos;
  // The operation of each (launch key, CFOP) of the tax rows, 16 bytes each.
  class ZFIS_EXPORT Operacoes {
   public:
    // A later pair of the same key and CFOP replaces the earlier one once Concluir ran.
    void Guardar(int64_t chave, int cfop, int operacao);
    void Concluir();  // after the Guardar calls of a provider run, before Achar
    std::optional<int> Achar(int64_t chave, int cfop) const;

   private:
    struct Item {
      int64_t chave;
      int32_t cfop;
      int32_t operacao;
    };
    std::vector<Item> itens_;
  };
  Operacoes operacao;
};

struct DadosComplementares {
  std::map<int, DadosEmpresa> empresas;  // by code
  struct Pessoa {
    std::string nome, documento;  // CNPJ or CPF
  };
  std::map<std::string, Pessoa> pessoas;  // by code as the report prints it
};

// One cell of the flat table.
struct CelulaDados {
  enum Tipo { Texto, Inteiro, Numero, Data } tipo = Texto;
  std::string texto;              // Texto; and how Inteiro and Data read
  int64_t inteiro = 0;            // Inteiro; Numero in cents
  int ano = 0, mes = 0, dia = 0;  // Data
  bool vazia = true;
};

// The flat table of the report, row by row (it is not held whole: a large detailed report
// has hundreds of thousands of rows); `extra` may be null (the names it would give stay
// empty). `cabecalho` sees the column names and which hold amounts, then `linha` each row.
ZFIS_EXPORT void PercorrerTabelaDados(
    const TzrwReport& report, const DadosComplementares* extra,
    const std::function<void(const std::vector<std::string>& colunas,
                             const std::vector<bool>& numericas)>& cabecalho,
    const std::function<void(const std::vector<CelulaDados>& linha)>& linha);

// The printed lines and the flat table as CSV for a spreadsheet in Portuguese: UTF-8 with
// a byte-order mark, ";" between fields, decimal comma, CRLF.
// A long report's pages in blocks side by side (partes.h), the same bytes.
ZFIS_EXPORT void RenderizarCsvDados(const TzrwReport& report, const DadosComplementares* extra,
                                    std::ostream& out, const Paralelismo& p = {});

}  // namespace zfis
