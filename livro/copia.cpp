#include "livro/copia.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "host/rtl/rtl.h"
#include "host/rtl/variant.h"
#include "livro/gravacao.h"
#include "livro/schema.h"

namespace zfis {

namespace {

// Rows per INSERT: few statements for a server, within SQLite's oldest parameter limit.
constexpr int kParametrosPorInsercao = 999;

std::string Aspas(const std::string& s) {
  return "'" + s + "'";
}

std::string Lista(const TabelaLivro& t) {
  std::string s;
  for (const ColunaLivro& c : t.colunas) s += (s.empty() ? "" : ", ") + c.nome;
  return s;
}

// The rows, then per numeric column (in the order of the table) its sum: integers as they
// are, amounts in cents.
struct Somas {
  std::int64_t linhas = 0;
  std::vector<std::int64_t> colunas;
};

Somas Somar(banco::Conexao& c, const TabelaLivro& t, const std::string& livro) {
  std::string sql = "SELECT COUNT(*)";
  for (const ColunaLivro& col : t.colunas) {
    if (col.tipo == TipoColuna::Inteiro) sql += ", SUM(" + col.nome + ")";
    if (col.tipo == TipoColuna::Valor)
      sql += ", SUM(CAST(ROUND(" + col.nome + " * 100) AS BIGINT))";
  }
  sql += " FROM " + t.nome;
  auto q = c.Preparar(sql, "Não foi possível somar a tabela " + t.nome + " do livro " + livro);
  Somas s;
  if (!q->Step()) return s;
  s.linhas = q->Int(0);
  int i = 1;
  for (const ColunaLivro& col : t.colunas) {
    if (col.tipo == TipoColuna::Texto) continue;
    s.colunas.push_back(q->IsNull(i) ? 0 : q->Int(i));
    ++i;
  }
  return s;
}

std::vector<Somas> SomarLivro(banco::Conexao& c, const std::string& livro) {
  std::vector<Somas> somas;
  for (const TabelaLivro& t : TabelasLivro()) somas.push_back(Somar(c, t, livro));
  return somas;
}

ResultadoCopia Comparar(const std::vector<Somas>& origem, const std::vector<Somas>& destino) {
  ResultadoCopia r;
  const auto& tabelas = TabelasLivro();
  for (std::size_t i = 0; i < tabelas.size(); ++i) {
    ConferenciaTabela c;
    c.tabela = tabelas[i].nome;
    c.linhasOrigem = origem[i].linhas;
    c.linhasDestino = destino[i].linhas;
    std::size_t k = 0;
    for (const ColunaLivro& col : tabelas[i].colunas) {
      if (col.tipo == TipoColuna::Texto) continue;
      const std::int64_t a = origem[i].colunas[k], b = destino[i].colunas[k];
      ++k;
      if (a != b) c.divergentes.push_back(col.nome);
      if (col.tipo == TipoColuna::Valor) {
        c.temValores = true;
        c.centavosOrigem += a;
        c.centavosDestino += b;
      }
    }
    r.tabelas.push_back(std::move(c));
  }
  return r;
}

Variant LerValor(const banco::Comando& c, int col, TipoColuna tipo) {
  if (c.IsNull(col)) return Variant();
  switch (tipo) {
    case TipoColuna::Inteiro:
      return Variant(static_cast<long long>(c.Int(col)));
    case TipoColuna::Valor:
      return Variant(c.Double(col));
    case TipoColuna::Texto:
      break;
  }
  return Variant(c.Text(col));
}

// The rows of one table, in the order of its key, in INSERTs of many rows each.
void CopiarTabela(banco::Conexao& de, banco::Conexao& para, const TabelaLivro& t,
                  std::int64_t total, const OpcoesCopia& o) {
  const std::string colunas = Lista(t);
  std::string chave;
  for (const ColunaLivro& c : t.colunas)
    if (c.chave) chave += (chave.empty() ? "" : ", ") + c.nome;
  auto leitura = de.Preparar(
      "SELECT " + colunas + " FROM " + t.nome + (chave.empty() ? "" : " ORDER BY " + chave),
      "Não foi possível ler a tabela " + t.nome + " do livro de origem");
  const int n = static_cast<int>(t.colunas.size());
  const int porInsercao = std::max(1, kParametrosPorInsercao / n);
  auto insercao = [&](int linhas) {
    std::string sql = "INSERT INTO " + t.nome + " (" + colunas + ") VALUES ";
    for (int r = 0, p = 1; r < linhas; ++r) {
      sql += r ? ", (" : "(";
      for (int c = 0; c < n; ++c, ++p) sql += (c ? ", ?" : "?") + std::to_string(p);
      sql += ")";
    }
    return para.Preparar(sql,
                         "Não foi possível gravar a tabela " + t.nome + " no livro de destino");
  };
  std::unique_ptr<banco::Comando> cheia;
  std::vector<Variant> valores;
  valores.reserve(static_cast<std::size_t>(porInsercao * n));
  long feito = 0;
  auto gravar = [&] {
    const int linhas = static_cast<int>(valores.size()) / n;
    std::unique_ptr<banco::Comando> resto;
    banco::Comando* ins;
    if (linhas == porInsercao) {
      if (!cheia) cheia = insercao(porInsercao);
      ins = cheia.get();
    } else {
      resto = insercao(linhas);
      ins = resto.get();
    }
    for (std::size_t i = 0; i < valores.size(); ++i)
      ins->BindValue(static_cast<int>(i) + 1, valores[i]);
    try {
      ins->Run();
    } catch (const Exception& e) {
      // The engine's message alone ("FOREIGN KEY constraint failed") names no table.
      throw Exception("Não foi possível gravar a tabela " + t.nome +
                      " no livro de destino: " + e.what());
    }
    valores.clear();
    feito += linhas;
    if (o.progresso) o.progresso(t.nome, feito, static_cast<long>(total));
  };
  if (o.progresso) o.progresso(t.nome, 0, static_cast<long>(total));
  while (leitura->Step()) {
    for (int c = 0; c < n; ++c) valores.push_back(LerValor(*leitura, c, t.colunas[c].tipo));
    if (valores.size() == static_cast<std::size_t>(porInsercao * n)) gravar();
  }
  if (!valores.empty()) gravar();
}

std::string Milhares(std::int64_t n) {
  return FormatFloat("#,##0", static_cast<double>(n));
}

// What the destination holds besides the fixed rows of a new book (the states).
void ConferirDestino(banco::Conexao& c, const std::string& livro, bool substituir) {
  std::int64_t lancamentos = 0, outras = 0;
  for (const TabelaLivro& t : TabelasLivro()) {
    if (t.nome == "estado") continue;
    auto q = c.Preparar("SELECT COUNT(*) FROM " + t.nome,
                        "Não foi possível ler o livro de destino " + Aspas(livro));
    q->Step();
    (t.nome == "lancamento_fiscal" ? lancamentos : outras) += q->Int(0);
  }
  if (substituir || lancamentos + outras == 0) return;
  const std::string tem =
      lancamentos > 0 ? Milhares(lancamentos) + (lancamentos == 1 ? " lançamento" : " lançamentos")
                      : "dados (empresas, pessoas ou arquivos importados)";
  throw Exception("O livro de destino " + Aspas(livro) + " já contém " + tem +
                  ": a cópia não junta livros. Indique um destino novo ou vazio, ou use "
                  "--substituir para trocar o que ele contém pelo livro de origem.");
}

bool MesmoArquivo(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool ResultadoCopia::Confere() const {
  return std::all_of(tabelas.begin(), tabelas.end(),
                     [](const ConferenciaTabela& t) { return t.Confere(); });
}

std::int64_t ResultadoCopia::Linhas() const {
  std::int64_t n = 0;
  for (const ConferenciaTabela& t : tabelas) n += t.linhasOrigem;
  return n;
}

std::string NomeDoLivro(const std::string& alvo) {
  return banco::EAlvoPostgreSQL(alvo) ? banco::AlvoSemSenha(alvo) : alvo;
}

ResultadoCopia CopiarLivro(const std::string& de, const std::string& para,
                           const OpcoesCopia& opcoes) {
  const std::string nomeDe = NomeDoLivro(de), nomePara = NomeDoLivro(para);
  if (de == para ||
      (!banco::EAlvoPostgreSQL(de) && !banco::EAlvoPostgreSQL(para) && MesmoArquivo(de, para))) {
    throw Exception("A origem e o destino da cópia são o mesmo livro fiscal (" + Aspas(nomeDe) +
                    ").");
  }
  auto origem = LivroFiscal::AbrirLeitura(de);
  banco::Conexao& fonte = origem->Banco();
  // One snapshot of the source for the rows and their sums: a server book is opened in
  // one; an SQLite file keeps its readers' snapshot for a transaction.
  std::optional<banco::Transacao> leitura;
  if (fonte.Tipo() == banco::Dialeto::SQLite) leitura.emplace(fonte);
  const std::vector<Somas> somasOrigem = SomarLivro(fonte, nomeDe);
  const auto& tabelas = TabelasLivro();

  ResultadoCopia resultado;
  GravarLivro(
      para,
      [&](LivroFiscal& livro) {
        livro.IniciarGravacao();
        banco::Conexao& destino = livro.Banco();
        banco::Transacao gravacao(destino, banco::Transacao::Iniciada{});
        ConferirDestino(destino, nomePara, opcoes.substituir);
        // A new book's fixed rows (the states) give way to the source's, like the rest.
        for (auto t = tabelas.rbegin(); t != tabelas.rend(); ++t)
          destino.Executar("DELETE FROM " + t->nome);
        for (std::size_t i = 0; i < tabelas.size(); ++i)
          CopiarTabela(fonte, destino, tabelas[i], somasOrigem[i].linhas, opcoes);
        AcertarChavesLivro(destino);  // the rows came with their keys
        resultado = Comparar(somasOrigem, SomarLivro(destino, nomePara));
        if (!resultado.Confere()) {
          throw CopiaDivergente("O livro copiado em " + Aspas(nomePara) +
                                    " não confere com a origem " + Aspas(nomeDe) +
                                    "; a cópia foi desfeita e nada foi gravado.",
                                resultado);
        }
        // A whole book arrives at once: the server gets its statistics of every table in
        // the same transaction (the rows it wrote count), so a print right after the copy is
        // not planned for the tables as they were.
        if (destino.Tipo() == banco::Dialeto::PostgreSQL) {
          std::string todas;
          for (const auto& t : tabelas) todas += (todas.empty() ? "" : ", ") + t.nome;
          destino.Executar("ANALYZE " + todas);
        }
        gravacao.Confirmar();
      },
      opcoes.aoEsperar);
  return resultado;
}

}  // namespace zfis
