#pragma once
// Helpers of the provider tests: a small hand-made tax book, the
// provider's configuration restored after each test, and readers of dataset rows.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/data/dataset.h"
#include "host/provider/provider.h"
#include "host/provider/settings.h"
#include "livro/schema.h"
#include "tests/support/pasta_temporaria.h"

namespace zfis::test {

namespace fs = std::filesystem;

inline void Exec(sqlite3* db, const std::string& sql) {
  char* erro = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &erro) != SQLITE_OK) {
    std::string m = erro ? erro : "?";
    sqlite3_free(erro);
    throw std::runtime_error("SQL: " + m + " em " + sql);
  }
}

inline std::string LerBytes(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Company 1: establishments 1 (SP) and 2 (RJ); company 2: establishment 1 (MG); company 3
// without launches. Persons: 101 contributor MG, 102 consumer MG, 103 abroad, 104 rural
// producer GO (a contributor), 105 "ISENTO" MG. Launches of March 2024 unless told:
//   1  B estab 1 person 101, op 10201: ICMS 6102 12% 1000/1000/120 and 6949 other 50
//   2  B estab 1 person 102, op 10201: ICMS 6108 18% 500/500/90
//   3  B estab 2 person 103, op 10203: ICMS 7102 exempt 2000
//   4  A estab 1 person 104, op 10101: ICMS 2102 12% 300/300/36; FunRural 2102 1.5% 300/4.5
//   5  B estab 1 person 101, op 11403: ICMS 6403 12% 800/800/96; ST 11403 6403 vc 800
//      base 1120 value 105.6 FCP 22.4; ST 11407 repeating it; ST 11407 100/140/10
//   6  B estab 2 person 101, April: ICMS 6102 12% 400/400/48 (outside the period)
//   7  B estab 1 person 105, op 11403: ST 11403 6403 twice 200/280/50; ST 11407 three
//      times 200/280/50 (two repeat, one stays)
//   8  company 2, B estab 1 person 101, op 10201: ICMS 5102 18% 700/700/126
//   9  B estab 1 no person (consumer invoice, SP), op 10201: ICMS 5102 18% 50/50/9
//  10  B estab 1 person 101, cancelled (situacao "02"): ICMS 6102 12% 999/999/119.88
inline void CriarLivroPequeno(const std::string& caminho) {
  auto livro = LivroFiscal::AbrirEscrita(caminho);
  Exec(livro->Handle(), R"SQL(
BEGIN;
INSERT INTO empresa VALUES (1, 'Empresa Um', NULL, NULL, 'SP', NULL),
                           (2, 'Empresa Dois', NULL, NULL, 'MG', NULL),
                           (3, 'Empresa Três', NULL, NULL, 'SP', NULL);
INSERT INTO estabelecimento VALUES (1, 1, 'UM-SP', 'Um São Paulo', NULL, NULL, 'SP', NULL),
                                   (1, 2, 'UM-RJ', 'Um Rio', NULL, NULL, 'RJ', NULL),
                                   (2, 1, 'DOIS-MG', 'Dois Minas', NULL, NULL, 'MG', NULL);
INSERT INTO pessoa (codigo_pessoa, nome, inscricao_estadual, sigla_estado, codigo_pais,
                    produtor_rural) VALUES
  (101, 'Cliente MG', '0620001', 'MG', '1058', 0),
  (102, 'Consumidor MG', NULL, 'MG', '1058', 0),
  (103, 'Foreign Buyer', NULL, 'EX', '2496', 0),
  (104, 'Produtor GO', '10998877', 'GO', '1058', 1),
  (105, 'Isento MG', 'isento', 'MG', '1058', 0);
INSERT INTO operacao_fiscal VALUES (10101, 'Compra'), (10201, 'Venda'), (10203, 'Exportação'),
                                   (11403, 'ST retenção'), (11407, 'ST repasse');
INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem,
  data_lcto_fis, especie_nf, serie_nf, numero_nf, codigo_pessoa, codigo_operacao_fis) VALUES
  (1, 1, 1, 'B', '2024-03-05', 'NFE', '1', 501, 101, 10201),
  (2, 1, 1, 'B', '2024-03-10', 'NFE', '1', 502, 102, 10201),
  (3, 1, 2, 'B', '2024-03-12', 'NFE', '2', 77, 103, 10203),
  (4, 1, 1, 'A', '2024-03-15', 'NFE', '1', 9001, 104, 10101),
  (5, 1, 1, 'B', '2024-03-20', 'NFE', '1', 503, 101, 11403),
  (6, 1, 2, 'B', '2024-04-02', 'NFE', '2', 78, 101, 10201),
  (7, 1, 1, 'B', '2024-03-25', 'NFE', '1', 504, 105, 11403),
  (8, 2, 1, 'B', '2024-03-06', 'NFE', '1', 10, 101, 10201),
  (9, 1, 1, 'B', '2024-03-31', 'NFCE', '1', 900, NULL, 10201),
  (10, 1, 1, 'B', '2024-03-07', 'NFE', '1', 505, 101, 10201);
UPDATE lancamento_fiscal SET situacao = '00' WHERE chave_lcto_fis = 1;
UPDATE lancamento_fiscal SET situacao = '02' WHERE chave_lcto_fis = 10;
INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_operacao_fis,
  codigo_cfop, aliq_imposto, valor_contabil, base_imposto, valor_imposto, isentas_imposto,
  outras_imposto, valor_fcp_st, valor_st_deduzido, valor_adicional, sigla_estado_subst) VALUES
  (1, 1, NULL, 6102, 12, 1000, 1000, 120, 0, 0, 0, 0, 0, NULL),
  (1, 1, NULL, 6949, 0, 50, 0, 0, 0, 50, 0, 0, 0, NULL),
  (2, 1, NULL, 6108, 18, 500, 500, 90, 0, 0, 0, 0, 0, NULL),
  (3, 1, NULL, 7102, 0, 2000, 0, 0, 2000, 0, 0, 0, 0, NULL),
  (4, 1, NULL, 2102, 12, 300, 300, 36, 0, 0, 0, 0, 0, NULL),
  (4, 11, NULL, 2102, 1.5, 300, 300, 4.5, 0, 0, 0, 0, 0, NULL),
  (5, 1, NULL, 6403, 12, 800, 800, 96, 0, 0, 0, 0, 0, NULL),
  (5, 13, 11403, 6403, 18, 800, 1120, 105.6, 0, 0, 22.4, 1, 2, 'MG'),
  (5, 13, 11407, 6403, 18, 800, 1120, 105.6, 0, 0, 22.4, 1, 2, 'MG'),
  (5, 13, 11407, 6403, 18, 100, 140, 10, 0, 0, 0, 0, 0, 'MG'),
  (6, 1, NULL, 6102, 12, 400, 400, 48, 0, 0, 0, 0, 0, NULL),
  (7, 13, 11403, 6403, 18, 200, 280, 50, 0, 0, 0, 0, 0, 'MG'),
  (7, 13, 11403, 6403, 18, 200, 280, 50, 0, 0, 0, 0, 0, 'MG'),
  (7, 13, 11407, 6403, 18, 200, 280, 50, 0, 0, 0, 0, 0, 'MG'),
  (7, 13, 11407, 6403, 18, 200, 280, 50, 0, 0, 0, 0, 0, 'MG'),
  (7, 13, 11407, 6403, 18, 200, 280, 50, 0, 0, 0, 0, 0, 'MG'),
  (8, 1, NULL, 5102, 18, 700, 700, 126, 0, 0, 0, 0, 0, NULL),
  (9, 1, NULL, 5102, 18, 50, 50, 9, 0, 0, 0, 0, 0, NULL),
  (10, 1, NULL, 6102, 12, 999, 999, 119.88, 0, 0, 0, 0, 0, NULL);
)SQL");
  // Written by plain SQL, the book's summary of its tax rows is made as a writer makes it.
  RefazerResumoImposto(livro->Banco());
  Exec(livro->Handle(), "COMMIT");
}

// Sets the provider's configuration for one test and puts the previous one back.
class ConfiguracaoTemporaria {
 public:
  explicit ConfiguracaoTemporaria(const ConfiguracaoProvedor& c)
      : anterior_(ConfiguracaoAtualProvedor()) {
    ConfigurarProvedor(c);
  }
  ~ConfiguracaoTemporaria() { ConfigurarProvedor(anterior_); }

 private:
  ConfiguracaoProvedor anterior_;
};

// The parameters a report run sends for ICMS, March 2024, both movements, totals mode.
inline std::map<std::string, std::string> ParametrosPadrao(int empresa = 1) {
  return {{"pDataInicial", "01/03/2024"},
          {"pDataFinal", "31/03/2024"},
          {"pTipoTotal", "1"},
          {"pListarICMS", "1"},
          {"pListarISS", "0"},
          {"pListarIPI", "0"},
          {"pListarFunRural", "0"},
          {"pListarComplementar", "0"},
          {"pListarSubTribut", "0"},
          {"pSaida", "1"},
          {"pEntrada", "1"},
          {"pSiglaEstado", ""},
          {"pListarAgropecuario", "0"},
          {"pDetalharOrigem", "0"},
          {"pCodigoCFOP", ""},
          {"pControleDados", "0"},
          {"pCodigoEmpresa", std::to_string(empresa)},
          {"pCodigoEstab", ""},
          {"pModelo", "2"},
          {"pQuebraInicialPorOperacao", "0"},
          {"pDetalharOperacao", "0"}};
}

inline void Aplicar(TzDMPowerParam& dm, const std::map<std::string, std::string>& p) {
  for (const auto& [nome, valor] : p) dm.Parametros().Add(nome).SetAsString(valor);
}

// A row of a dataset as "F1=v1|F2=v2|..." for the named fields, in that order.
inline std::string Linha(TDataSet& ds, const std::vector<std::string>& campos) {
  std::string s;
  for (const auto& c : campos) {
    if (!s.empty()) s += "|";
    TField& f = ds.FieldByName(c);
    s += f.IsNull() ? "null" : f.AsString();
  }
  return s;
}

// Every visible row, in cursor order.
inline std::vector<std::string> Linhas(TDataSet& ds, const std::vector<std::string>& campos) {
  std::vector<std::string> r;
  for (ds.First(); !ds.Eof(); ds.Next()) r.push_back(Linha(ds, campos));
  return r;
}

// A book as version 1 of the schema left it (before the assessment tables and the summary of
// the tax rows), with the
// launches of CriarLivroPequeno.
inline void CriarLivroVersao1(const std::string& caminho) {
  CriarLivroPequeno(caminho);
  sqlite3* db = nullptr;
  sqlite3_open(caminho.c_str(), &db);
  Exec(db, R"SQL(
DROP TABLE ajuste_apuracao_icms; DROP TABLE apuracao_icms; DROP TABLE apuracao_icms_st;
DROP TABLE apuracao_difal; DROP TABLE resumo_imposto; PRAGMA user_version = 1;
)SQL");
  sqlite3_close(db);
}

}  // namespace zfis::test
