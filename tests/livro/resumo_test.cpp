// The summary of the tax rows (resumo_imposto) after each writer of the book, on SQLite and
// on a PostgreSQL server: equal to the tax rows summed at its grain here, row by row.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host/data/banco.h"
#include "livro/copia.h"
#include "livro/efd/efd_import.h"
#include "livro/nfe/nfe_import.h"
#include "livro/sample.h"
#include "livro/schema.h"
#include "tests/livro/nfe/nfe_fixture.h"
#include "tests/support/livro_teste.h"
#include "tests/support/pasta_temporaria.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

// company, establishment, month ("AAAA-MM-01"), movement, person (-1: none), operation, tax
// type, CFOP
using Grupo = std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::int64_t,
                         std::int64_t, std::int64_t, std::int64_t>;
struct Somas {
  std::int64_t linhas = 0, inexatas = 0;
  std::array<std::int64_t, 8> centavos{};
  bool operator==(const Somas&) const = default;
};
using Resumo = std::map<Grupo, Somas>;

void PrintTo(const Somas& s, std::ostream* o) {
  *o << s.linhas << " linhas, " << s.inexatas << " inexatas:";
  for (std::int64_t c : s.centavos) *o << " " << c;
}

// The tax rows summed by the summary's grain: cancelled launches left out, and each 11407
// substitution row that repeats an 11403 row of its launch, CFOP and value (the k-th 11407
// by key for the k-th 11403).
Resumo SomadoDasLinhas(banco::Conexao& c) {
  struct Linha {
    Grupo g;
    std::int64_t chave, vi;
    std::array<std::int64_t, 8> centavos;
    bool cancelada;
  };
  std::vector<Linha> linhas;
  auto q = c.Preparar(
      "SELECT l.codigo_empresa, l.codigo_estab, l.data_lcto_fis, l.origem, l.codigo_pessoa, "
      "COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0), i.tipo_imposto, "
      "i.codigo_cfop, i.chave_lcto_fis, COALESCE(l.situacao, ''), i.valor_contabil, "
      "i.base_imposto, i.valor_imposto, i.isentas_imposto, i.outras_imposto, i.valor_fcp_st, "
      "i.valor_st_deduzido, i.valor_adicional FROM imposto_lancamento i JOIN lancamento_fiscal "
      "l ON l.chave_lcto_fis = i.chave_lcto_fis ORDER BY i.id");
  while (q->Step()) {
    Linha l;
    l.g = {q->Int(0),
           q->Int(1),
           q->Text(2).substr(0, 8) + "01",
           q->Text(3),
           q->IsNull(4) ? -1 : q->Int(4),
           q->Int(5),
           q->Int(6),
           q->Int(7)};
    l.chave = q->Int(8);
    const std::string s = q->Text(9);
    l.cancelada = s == "02" || s == "03" || s == "04" || s == "05";
    for (int k = 0; k < 8; ++k) l.centavos[k] = std::llround(q->Double(10 + k) * 100);
    l.vi = l.centavos[2];
    linhas.push_back(l);
  }
  auto st = [](const Linha& l, std::int64_t op) {
    return !l.cancelada && std::get<6>(l.g) == 13 && std::get<5>(l.g) == op;
  };
  std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, int> de11403;
  for (const Linha& l : linhas) {
    if (st(l, 11403)) ++de11403[{l.chave, std::get<7>(l.g), l.vi}];
  }
  Resumo r;
  for (const Linha& l : linhas) {
    if (l.cancelada) continue;
    if (st(l, 11407)) {
      auto it = de11403.find({l.chave, std::get<7>(l.g), l.vi});
      if (it != de11403.end() && it->second > 0) {
        --it->second;  // a repeat
        continue;
      }
    }
    Somas& s = r[l.g];
    ++s.linhas;
    for (int k = 0; k < 8; ++k) s.centavos[k] += l.centavos[k];
  }
  return r;
}

Resumo DoResumo(banco::Conexao& c) {
  auto q = c.Preparar(
      "SELECT codigo_empresa, codigo_estab, mes, origem, codigo_pessoa, codigo_operacao_fis, "
      "tipo_imposto, codigo_cfop, linhas, inexatas, centavos_contabil, centavos_base, "
      "centavos_imposto, centavos_isentas, centavos_outras, centavos_fcp_st, "
      "centavos_st_deduzido, centavos_adicional FROM resumo_imposto");
  Resumo r;
  while (q->Step()) {
    Grupo g{q->Int(0), q->Int(1), q->Text(2), q->Text(3), q->IsNull(4) ? -1 : q->Int(4),
            q->Int(5), q->Int(6), q->Int(7)};
    Somas s;
    s.linhas = q->Int(8);
    s.inexatas = q->Int(9);
    for (int k = 0; k < 8; ++k) s.centavos[k] = q->Int(10 + k);
    EXPECT_TRUE(r.emplace(g, s).second) << "grupo repetido";
  }
  return r;
}

std::string Efd(const std::string& nome) {
  return std::string(ZFIS_SOURCE_DIR) + "/tests/livro/efd/" + nome;
}

std::string AmostrasNfe() {
  const std::string junto = std::string(ZFIS_SOURCE_DIR) + "/../shared/nfe-samples";
  return fs::exists(junto) ? junto : std::string("/work/shared/nfe-samples");
}

// The EFD fixture with one analytical row's amounts changed: the same establishment and
// period, so its import replaces the first one's launches.
std::string EfdCorrigida(const PastaTemporaria& pasta) {
  std::string t = LerBytes(Efd("efd_mapeamento.txt"));
  const std::string de = "|C190|000|2102|12|1050|1000|120|",
                    para = "|C190|000|2102|12|1150|1100|132|";
  t.replace(t.find(de), de.size(), para);
  const std::string arq = pasta.Arquivo("corrigida.txt");
  std::ofstream(arq, std::ios::binary) << t;
  return arq;
}

// The EFD fixture for a part of its month only (its launches dated within it).
std::string EfdDeParteDoMes(const PastaTemporaria& pasta, const std::string& periodo) {
  std::string t = LerBytes(Efd("efd_mapeamento.txt"));
  const std::string de = "|01102023|31102023|";
  t.replace(t.find(de), de.size(), periodo);
  const std::string arq = pasta.Arquivo("parte" + std::to_string(t.size()) + periodo.substr(1, 4));
  std::ofstream(arq, std::ios::binary) << t;
  return arq;
}

// The NF-e samples of one establishment with a cancellation of one of them, then again with
// another corrected.
void ImportarNfes(const std::string& alvo, const PastaTemporaria& pasta) {
  if (!fs::exists(AmostrasNfe())) GTEST_SKIP() << "sem " << AmostrasNfe();
  const std::string venda = "42211275277525000178550030000276771368212013";
  const std::string notas = pasta.Arquivo("notas");
  fs::create_directories(notas);
  for (const auto& e : fs::directory_iterator(AmostrasNfe())) {
    if (e.path().extension() == ".xml")
      fs::copy_file(e.path(), notas + "/" + e.path().filename().string());
  }
  OpcoesImportacaoNfe o;
  o.cnpj = "75277525000178";
  ImportarNfe(alvo, {notas}, o);
  std::ofstream(notas + "/0-cancelamento.xml") << EventoCancelamento(venda);
  for (const auto& e : fs::directory_iterator(notas)) {
    const std::string arq = e.path().string();
    if (arq.find("-procNFe.xml") == std::string::npos || arq.find(venda) != std::string::npos)
      continue;
    std::string x = LerBytes(arq);
    const auto p = x.find("<vProd>");
    if (p == std::string::npos) continue;
    x.insert(p + 7, "1");  // a larger first item
    std::ofstream(arq, std::ios::binary) << x;
    break;
  }
  ImportarNfe(alvo, {notas}, o);
}

// A book of an older version (`versao`) made from the sample, upgraded by an opening for
// writing, then imported into.
void AtualizarEImportar(const std::string& alvo, int versao) {
  const bool servidor = banco::EAlvoPostgreSQL(alvo);
  if (servidor) IniciarLivroServidor(alvo);  // with its roles, granted the tables
  GerarLivroExemplo(alvo, 1, 1);
  {
    auto l = LivroFiscal::AbrirGravacao(alvo);
    std::string sql = "DROP TABLE resumo_imposto;";
    if (versao < 2) {
      sql +=
          "DROP TABLE ajuste_apuracao_icms; DROP TABLE apuracao_icms; DROP TABLE "
          "apuracao_icms_st; DROP TABLE apuracao_difal;";
    }
    sql += servidor ? "UPDATE zfis_esquema SET versao = " + std::to_string(versao)
                    : "PRAGMA user_version = " + std::to_string(versao);
    l->Banco().Executar(sql);
  }
  EXPECT_THROW(LivroFiscal::AbrirLeitura(alvo), Exception);
  LivroFiscal::AbrirEscrita(alvo);
  auto l = LivroFiscal::AbrirLeitura(alvo);
  EXPECT_EQ(DoResumo(l->Banco()), SomadoDasLinhas(l->Banco()));
  // On a server the importing role writes the new tables too.
  std::string importador = alvo;
  if (servidor) {
    const std::string usuario = "importador_v" + std::to_string(versao);
    ServidorPG::Instancia().CriarUsuario(usuario, "senha-resumo", true, PapeisLivro{}.importacao);
    importador = ServidorPG::ComoUsuario(alvo, usuario);
  }
  ImportarArquivoEfd(importador, Efd("efd_mapeamento.txt"));
}

struct Escritor {
  const char* nome;
  std::function<void(const std::string& alvo, const PastaTemporaria& pasta)> escrever;
};

const Escritor kEscritores[] = {
    {"amostra",
     [](const std::string& alvo, const PastaTemporaria&) { GerarLivroExemplo(alvo, 1, 3); }},
    {"efd", [](const std::string& alvo,
               const PastaTemporaria&) { ImportarArquivoEfd(alvo, Efd("efd_mapeamento.txt")); }},
    {"efd_substituida",
     [](const std::string& alvo, const PastaTemporaria& pasta) {
       ImportarArquivoEfd(alvo, Efd("efd_mapeamento.txt"));
       ImportarArquivoEfd(alvo, EfdCorrigida(pasta));
     }},
    {"efd_meio_mes",
     [](const std::string& alvo, const PastaTemporaria& pasta) {
       // The first half of the month, then the second twice (the second time replaced): the
       // month's summary holds both halves.
       ImportarArquivoEfd(alvo, EfdDeParteDoMes(pasta, "|01102023|12102023|"));
       const std::string fim = EfdDeParteDoMes(pasta, "|13102023|31102023|");
       ImportarArquivoEfd(alvo, fim);
       ImportarArquivoEfd(alvo, fim);
       auto l = LivroFiscal::AbrirLeitura(alvo);
       auto q = l->Banco().Preparar(
           "SELECT COUNT(*) FROM lancamento_fiscal WHERE data_lcto_fis < '2023-10-13'");
       ASSERT_TRUE(q->Step());
       EXPECT_GT(q->Int(0), 0);
     }},
    {"nfe", ImportarNfes},
    {"copia",
     [](const std::string& alvo, const PastaTemporaria& pasta) {
       const std::string origem = pasta.Arquivo("origem.db");
       GerarLivroExemplo(origem, 1, 2);
       ImportarArquivoEfd(origem, Efd("efd_mapeamento.txt"));
       EXPECT_TRUE(CopiarLivro(origem, alvo).Confere());
     }},
    // A book of version 2, or 1, gets its summary from its rows on the upgrade; an import
    // then keeps it (on a server, by the importing role, granted the new tables).
    {"versao_2",
     [](const std::string& alvo, const PastaTemporaria&) { AtualizarEImportar(alvo, 2); }},
    {"versao_1",
     [](const std::string& alvo, const PastaTemporaria&) { AtualizarEImportar(alvo, 1); }},
};

void PrintTo(const Escritor& e, std::ostream* o) {
  *o << e.nome;
}

class ResumoImpostoTest : public ::testing::TestWithParam<std::tuple<bool, Escritor>> {};

TEST_P(ResumoImpostoTest, EqualsTheTaxRowsSummedAtItsGrain) {
  const auto& [servidor, escritor] = GetParam();
  PastaTemporaria pasta;
  const std::string alvo =
      servidor ? ServidorPG::Instancia().NovoBanco() : pasta.Arquivo("livro.db");
  escritor.escrever(alvo, pasta);
  if (IsSkipped()) return;
  auto livro = LivroFiscal::AbrirLeitura(alvo);
  const Resumo esperado = SomadoDasLinhas(livro->Banco());
  ASSERT_FALSE(esperado.empty());
  EXPECT_EQ(DoResumo(livro->Banco()), esperado);
}

INSTANTIATE_TEST_SUITE_P(Escritores, ResumoImpostoTest,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kEscritores)),
                         [](const auto& caso) {
                           return std::string(std::get<0>(caso.param) ? "servidor_" : "sqlite_") +
                                  std::get<1>(caso.param).nome;
                         });

// A writer by plain SQL (the tests' small book) makes the summary as the writers do; the
// repeats of the substitution tax and the cancelled launch are left out.
TEST(ResumoImposto, PlainSqlBookAndItsRepeats) {
  PastaTemporaria pasta;
  const std::string alvo = pasta.Arquivo("livro.db");
  CriarLivroPequeno(alvo);
  auto livro = LivroFiscal::AbrirLeitura(alvo);
  const Resumo r = DoResumo(livro->Banco());
  EXPECT_EQ(r, SomadoDasLinhas(livro->Banco()));
  std::int64_t linhas = 0;
  for (const auto& [g, s] : r) linhas += s.linhas;
  EXPECT_EQ(linhas, 19 - 1 - 3);  // launch 10 cancelled; one repeat in launch 5, two in 7
}

}  // namespace
}  // namespace zfis::test
