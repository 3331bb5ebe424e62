#include "host/provider/provider.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/data/banco.h"
#include "host/data/sqlite.h"
#include "host/fields.h"
#include "host/provider/pasta_temporaria.h"
#include "host/provider/settings.h"
#include "host/provider_datasets.h"
#include "livro/schema.h"

namespace zfis {

namespace fs = std::filesystem;
using TFT = TFieldType;

namespace {

constexpr const char* kClasse = "TzFisDPListarLctoFisTotal";
constexpr std::size_t kLote = 5000;  // rows per AppendRecords call of a memory dataset

// The datasets' layouts and the parameters: host/provider_datasets.h.
using fld::CamposDocFiscal;
using fld::CamposEstado;
using fld::CamposFilial;
using fld::CamposImposto;
using fld::CamposOperacao;
using fld::CamposTotal;

// ---- parameters ------------------------------------------------------------------

std::string Texto(TzpqPowerParam& p, const char* nome) {
  TzpqParamItem* item = p.ParamUnCheck(nome);
  return item ? Trim(item->AsString()) : std::string();
}

int Inteiro(TzpqPowerParam& p, const char* nome) {
  return StrToIntDef(Texto(p, nome), 0);
}

bool Ligado(TzpqPowerParam& p, const char* nome) {
  return Texto(p, nome) == "1";
}

// A date item as the run sets it (a date), or as text from a panel ("dd/mm/yyyy" or ISO).
TDateTime Data(TzpqPowerParam& p, const char* nome) {
  TzpqParamItem* item = p.ParamUnCheck(nome);
  if (!item) return 0;
  const Variant& v = item->Value();
  if (v.IsDate() || v.IsNumeric()) return v.AsDateTime();
  std::string t = Trim(item->AsString());
  if (t.empty()) return 0;
  TDateTime d = StrToDateDef(t, 0);
  if (d == 0 && !TryISOToDate(t, d)) {
    throw Exception("Data inválida no parâmetro " + std::string(nome) + ": '" + t + "'.");
  }
  return d;
}

struct Opcoes {
  int empresa = 0;
  std::string dataInicial, dataFinal;  // ISO; empty: open end
  std::vector<std::string> origens;    // empty: both
  std::vector<int> tiposImposto;       // tax types of the tax rows
  bool icmsAuxiliar = false;           // type 1 rows only as companions of type 13
  std::vector<int> estabs, cfops;      // empty: all
  std::vector<std::string> estados;    // empty: all
  int agropecuario = 0;
  bool detalhado = false;
  bool quebraOperacao = false;
  bool detalharOperacao = false;
  bool contribuintes = false;
};

Opcoes LerOpcoes(TzpqPowerParam& p, banco::Conexao& db) {
  Opcoes o;
  std::string empresa = Texto(p, "pCodigoEmpresa");
  if (!TryStrToInt(empresa, o.empresa) || o.empresa <= 0) {
    throw Exception(empresa.empty() ? std::string("A empresa não foi informada ao provedor.")
                                    : "Código de empresa inválido: '" + empresa + "'.");
  }
  {
    auto c = db.Preparar("SELECT 1 FROM empresa WHERE codigo_empresa = ?1");
    c->Bind(1, o.empresa);
    if (!c->Step()) {
      throw Exception("Empresa " + std::to_string(o.empresa) + " não cadastrada no livro fiscal.");
    }
  }

  TDateTime ini = Data(p, "pDataInicial"), fim = Data(p, "pDataFinal");
  if (ini != 0) o.dataInicial = DateToISO(ini);
  if (fim != 0) o.dataFinal = DateToISO(fim);

  bool entradas = Inteiro(p, "pEntrada") == 1, saidas = Inteiro(p, "pSaida") == 1;
  if (entradas != saidas) o.origens.push_back(entradas ? "A" : "B");

  o.detalhado = Inteiro(p, "pModelo") == 1;
  o.quebraOperacao = Inteiro(p, "pQuebraInicialPorOperacao") == 1;
  o.detalharOperacao = !o.detalhado && !o.quebraOperacao && Inteiro(p, "pDetalharOperacao") == 1;
  o.contribuintes = !o.detalhado && Inteiro(p, "pDetalharOrigem") == 3;

  bool st = Ligado(p, "pListarSubTribut");
  if (st) {
    o.tiposImposto.push_back(13);
    if (Ligado(p, "pListarICMS") && o.detalhado) {
      o.tiposImposto.push_back(1);
      o.icmsAuxiliar = true;
    }
  } else if (Ligado(p, "pListarICMS")) {
    o.tiposImposto.push_back(1);
  }
  if (Ligado(p, "pListarISS")) o.tiposImposto.push_back(2);
  if (Ligado(p, "pListarIPI")) o.tiposImposto.push_back(10);
  if (Ligado(p, "pListarFunRural")) o.tiposImposto.push_back(11);
  if (Ligado(p, "pListarComplementar")) o.tiposImposto.push_back(12);

  std::set<int> estabs;
  for (const std::string& t : SplitValueList(Texto(p, "pCodigoEstab"))) {
    int codigo = 0;
    if (!TryStrToInt(t, codigo) || codigo < 0) {
      throw Exception("Código de estabelecimento inválido: '" + t + "'.");
    }
    if (codigo != 0) estabs.insert(codigo);
  }
  if (!estabs.empty()) {
    auto c = db.Preparar(
        "SELECT 1 FROM estabelecimento WHERE codigo_empresa = ?1 AND codigo_estab = ?2");
    for (int codigo : estabs) {
      c->Bind(1, o.empresa).Bind(2, codigo);
      bool existe = c->Step();
      c->Reset();
      if (!existe) {
        throw Exception("Estabelecimento " + std::to_string(codigo) +
                        " não cadastrado na empresa " + std::to_string(o.empresa) + ".");
      }
    }
    o.estabs.assign(estabs.begin(), estabs.end());
  }

  std::set<std::string> estados;
  auto uf = db.Preparar("SELECT 1 FROM estado WHERE sigla_estado = ?1");
  for (const std::string& t : SplitValueList(Texto(p, "pSiglaEstado"))) {
    std::string sigla = UpperCase(t);
    uf->Bind(1, sigla);
    bool existe = uf->Step();
    uf->Reset();
    if (!existe) throw Exception("Estado desconhecido: '" + t + "'.");
    estados.insert(sigla);
  }
  o.estados.assign(estados.begin(), estados.end());

  std::set<int> cfops;
  for (const std::string& t : SplitValueList(Texto(p, "pCodigoCFOP"))) {
    std::string digitos = StringReplaceAll(t, ".", "");
    int codigo = 0;
    bool ok = TryStrToInt(digitos, codigo) &&
              digitos.find_first_not_of("0123456789") == std::string::npos;
    if (ok && codigo == 0) continue;
    if (!ok || digitos.size() != 4) throw Exception("CFOP inválido: '" + t + "'.");
    cfops.insert(codigo);
  }
  o.cfops.assign(cfops.begin(), cfops.end());

  o.agropecuario = Inteiro(p, "pListarAgropecuario");
  if (o.agropecuario < 0 || o.agropecuario > 2) {
    throw Exception("Valor inválido para pListarAgropecuario: '" + Texto(p, "pListarAgropecuario") +
                    "' (use 0, 1 ou 2).");
  }
  return o;
}

// ---- the selection of tax rows ---------------------------------------------------

// Values bound to the "?" of a statement built from a fixed text and placeholder counts:
// nothing the user typed is ever part of the SQL text.
struct Valor {
  Valor(std::int64_t n) : inteiro(n) {}
  Valor(std::string t) : texto(std::move(t)), eTexto(true) {}
  std::int64_t inteiro = 0;
  std::string texto;
  bool eTexto = false;
};

struct Consulta {
  std::string sql;
  std::vector<Valor> valores;

  template <typename T>
  void Lista(const std::string& expr, const std::vector<T>& itens) {
    if (itens.empty()) return;
    sql += " AND " + expr + " IN (";
    for (std::size_t i = 0; i < itens.size(); ++i) {
      sql += i ? ", ?" : "?";
      valores.push_back(Valor(itens[i]));
    }
    sql += ")";
  }
  void Termo(const std::string& expr, Valor v) {
    sql += " AND " + expr + " ?";
    valores.push_back(std::move(v));
  }
  void Vincular(banco::Comando& c, int primeiro = 1) const {
    for (std::size_t i = 0; i < valores.size(); ++i) {
      int n = primeiro + static_cast<int>(i);
      if (valores[i].eTexto) {
        c.Bind(n, valores[i].texto);
      } else {
        c.Bind(n, valores[i].inteiro);
      }
    }
  }
};

// True when the company's launches of the period are more than a twentieth of the book.
bool LerTudo(banco::Conexao& db, const Opcoes& o) {
  auto total = db.Preparar("SELECT COALESCE(MAX(chave_lcto_fis), 0) FROM lancamento_fiscal");
  std::int64_t livro = total->Step() ? total->Int(0) : 0;
  // Counted only up to the first launch past the twentieth, not through all of them.
  const std::int64_t bastam = livro / 20 + 1;
  Consulta q;
  q.sql = "SELECT COUNT(*) FROM (SELECT 1 FROM lancamento_fiscal WHERE codigo_empresa = ?";
  q.valores.push_back(Valor(std::int64_t{o.empresa}));
  if (!o.dataInicial.empty()) q.Termo("data_lcto_fis >=", o.dataInicial);
  if (!o.dataFinal.empty()) q.Termo("data_lcto_fis <=", o.dataFinal);
  q.sql += " LIMIT ?) AS amostra";
  q.valores.push_back(Valor(bastam));
  auto sel = db.Preparar(q.sql);
  q.Vincular(*sel);
  std::int64_t empresa = sel->Step() ? sel->Int(0) : 0;
  return empresa >= bastam;
}

// The record type of a tax row's person: 1 a contributor (a state registration that is
// not ISENTO), 2 not.
constexpr const char* kContribuinte =
    R"SQL(CASE WHEN upper(trim(COALESCE(p.inscricao_estadual, ''))) NOT IN ('', 'ISENTO')
            THEN 1 ELSE 2 END)SQL";

// The columns of one selected tax row with the launch's attributes beside them, in the
// order of zfis_sel (without its last two, aux and repete). Without `contribuinte` the
// contributor's column is 0: its text functions cost an allocation per row, which readers
// on several threads queue for.
std::string ColunasSelecao(bool contribuinte = true) {
  std::string c = R"SQL(
i.id, l.chave_lcto_fis, l.origem, l.codigo_estab,
       COALESCE(p.sigla_estado, e.sigla_estado),
       COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0),
       i.tipo_imposto, i.codigo_cfop, i.aliq_imposto, i.valor_contabil, i.base_imposto,
       i.valor_imposto, i.isentas_imposto, i.outras_imposto, i.valor_fcp_st,
       i.valor_st_deduzido, i.valor_adicional, i.sigla_estado_subst,
       )SQL";
  c += contribuinte ? kContribuinte : "0";
  c += ",\n       l.data_lcto_fis, l.numero_nf, l.especie_nf, l.serie_nf, l.codigo_pessoa";
  return c;
}
// Their names in zfis_sel.
constexpr const char* kNomesSelecao =
    "id, chave, origem, estab, uf, op, tipo, cfop, aliq, vc, bi, vi, isen, outr, fcpst, "
    "stded, adic, ufsubst, contrib, data, numero, especie, serie, pessoa";

// Appends the FROM and WHERE of the company's tax rows that pass the options, limited to
// the tax types given (none: no row); company 0 stands for every company of the book.
// Without `comEstabelecimento` the launch's establishment is not joined (the caller finds
// its state, and leaves out a launch without one); only where no state filter needs it.
void FonteSelecao(Consulta& q, banco::Dialeto d, const Opcoes& o, bool lerTudo,
                  const std::vector<int>& tipos, bool comEstabelecimento = true) {
  // A company and period that hold a good part of the book read fastest by one pass over
  // the tax rows in key order; a small share, launch by launch through the date index.
  q.sql += lerTudo ? std::string(R"SQL(
FROM imposto_lancamento i
)SQL") + banco::JuncaoNaOrdem(d) +
                         " lancamento_fiscal l ON l.chave_lcto_fis = i.chave_lcto_fis"
                   : R"SQL(
FROM lancamento_fiscal l
JOIN imposto_lancamento i ON i.chave_lcto_fis = l.chave_lcto_fis)SQL";
  // The cancelled launches left out by plain comparisons: a list after NOT IN costs SQLite a
  // lookup in a temporary index for each row.
  if (comEstabelecimento) {
    q.sql += R"SQL(
JOIN estabelecimento e ON e.codigo_empresa = l.codigo_empresa
                      AND e.codigo_estab = l.codigo_estab)SQL";
  }
  q.sql += R"SQL(
LEFT JOIN pessoa p ON p.codigo_pessoa = l.codigo_pessoa
WHERE (l.situacao IS NULL OR (l.situacao <> '02' AND l.situacao <> '03'
                              AND l.situacao <> '04' AND l.situacao <> '05')))SQL";
  if (tipos.empty()) q.sql += " AND 1 = 0";
  if (o.empresa) q.Termo("l.codigo_empresa =", std::int64_t{o.empresa});
  if (!o.dataInicial.empty()) q.Termo("l.data_lcto_fis >=", o.dataInicial);
  if (!o.dataFinal.empty()) q.Termo("l.data_lcto_fis <=", o.dataFinal);
  q.Lista("l.origem", o.origens);
  q.Lista("l.codigo_estab", std::vector<std::int64_t>(o.estabs.begin(), o.estabs.end()));
  q.Lista("COALESCE(p.sigla_estado, e.sigla_estado)", o.estados);
  q.Lista("i.codigo_cfop", std::vector<std::int64_t>(o.cfops.begin(), o.cfops.end()));
  q.Lista("i.tipo_imposto", std::vector<std::int64_t>(tipos.begin(), tipos.end()));
  if (o.icmsAuxiliar) {
    q.sql +=
        " AND (i.tipo_imposto <> 1 OR EXISTS (SELECT 1 FROM imposto_lancamento x"
        " WHERE x.chave_lcto_fis = i.chave_lcto_fis AND x.tipo_imposto = 13))";
  }
  if (o.agropecuario)
    q.Termo("COALESCE(p.produtor_rural, 0) =", std::int64_t{o.agropecuario == 1 ? 1 : 0});
}

bool ComSubstituicao(const Opcoes& o) {
  return std::find(o.tiposImposto.begin(), o.tiposImposto.end(), 13) != o.tiposImposto.end();
}

// The rows of zfis_sel: the company's tax rows of the given types that pass the options,
// one row each, with the launch's attributes beside them; the ICMS companions marked (aux)
// and kept only beside a substitution row of their launch, the 11407 repeats marked
// (repete), and left out under the initial break by operation. With soRepeticoes only the
// substitution rows of operations 11403 and 11407 are taken, enough to find the repeats.
Consulta ConsultaSelecao(banco::Dialeto d, const Opcoes& o, bool lerTudo, bool soRepeticoes) {
  Consulta q;
  // Without the substitution tax there are neither companions nor repeats.
  if (!ComSubstituicao(o)) {
    q.sql = "SELECT ";
    q.sql += ColunasSelecao();
    q.sql += ", 0, 0";
    FonteSelecao(q, d, o, lerTudo, o.tiposImposto);
    return q;
  }
  q.sql = "WITH s0 (" + std::string(kNomesSelecao) + ", aux) AS MATERIALIZED (SELECT ";
  q.sql += ColunasSelecao();
  q.sql += o.icmsAuxiliar ? ", CASE WHEN i.tipo_imposto = 1 THEN 1 ELSE 0 END" : ", 0";
  FonteSelecao(q, d, o, lerTudo, soRepeticoes ? std::vector<int>{13} : o.tiposImposto);
  if (soRepeticoes) {
    q.sql += " AND COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0) IN (11403, 11407)";
  }
  q.sql += "),\ns1 AS MATERIALIZED (SELECT * FROM s0";
  if (o.icmsAuxiliar) q.sql += " WHERE aux = 0 OR chave IN (SELECT chave FROM s0 WHERE tipo = 13)";
  // The k-th 11407 row (in delivery order) of a launch, CFOP and tax value repeats the
  // k-th 11403 row of that key, as the report's consolidation pairs them.
  q.sql += R"SQL(),
r07 AS (
  SELECT id, chave, cfop, vi,
         ROW_NUMBER() OVER (PARTITION BY chave, cfop, vi ORDER BY id) AS n
  FROM s1 WHERE tipo = 13 AND op = 11407),
c03 AS (
  SELECT chave, cfop, vi, COUNT(*) AS n
  FROM s1 WHERE tipo = 13 AND op = 11403 GROUP BY chave, cfop, vi),
rep AS (
  SELECT r07.id FROM r07 JOIN c03
    ON c03.chave = r07.chave AND c03.cfop = r07.cfop AND c03.vi = r07.vi
  WHERE r07.n <= c03.n)
)SQL";
  q.sql += o.quebraOperacao
               ? "SELECT s1.*, 0 FROM s1 WHERE id NOT IN (SELECT id FROM rep)"
               : "SELECT s1.*, CASE WHEN id IN (SELECT id FROM rep) THEN 1 ELSE 0 END FROM s1";
  return q;
}

// The selection's table, and the type of each of its columns (I integer, R real, T text).
constexpr const char* kTabelaSelecao = R"SQL(
DROP TABLE IF EXISTS temp.zfis_sel;
CREATE TEMP TABLE zfis_sel (
  id INTEGER PRIMARY KEY, chave INTEGER, origem TEXT, estab INTEGER, uf TEXT, op INTEGER,
  tipo INTEGER, cfop INTEGER, aliq REAL, vc REAL, bi REAL, vi REAL, isen REAL, outr REAL,
  fcpst REAL, stded REAL, adic REAL, ufsubst TEXT, contrib INTEGER, data TEXT,
  numero INTEGER, especie TEXT, serie TEXT, pessoa INTEGER, aux INTEGER, repete INTEGER);
)SQL";
constexpr std::string_view kTiposSelecao = "IITITIIIRRRRRRRRRTITITTIII";
static_assert(kTiposSelecao.size() == 26);

// The selection, named zfis_sel in the statements that read it: an SQLite temporary table
// filled once. On an SQLite book it is the book's connection's own, filled by one INSERT …
// SELECT. A server book is read in a read-only transaction, which creates no table: the
// SELECT runs there once and its rows go into the same table of `copia`, a private SQLite
// database in memory, where the statements that read the selection run, with the same
// texts. Without `copia` (a statement of the server book that refers to the selection),
// each statement starts by computing it as a common table expression.
class Selecao {
 public:
  Selecao(banco::Conexao& db, const Opcoes& o, bool lerTudo, bool soRepeticoes,
          banco::Conexao* copia = nullptr)
      : leitor_(&db) {
    Consulta q = ConsultaSelecao(db.Tipo(), o, lerTudo, soRepeticoes);
    if (!banco::TemporariasNaLeitura(db.Tipo())) {
      if (!copia) {
        prefixo_.sql = "WITH zfis_sel (" + std::string(kNomesSelecao) +
                       ", aux, repete) AS MATERIALIZED (" + q.sql + ")\n";
        prefixo_.valores = std::move(q.valores);
        return;
      }
      leitor_ = copia;
      leitor_->Executar(kTabelaSelecao);
      temporaria_ = true;
      Copiar(db, q);
      return;
    }
    leitor_->Executar(kTabelaSelecao);
    temporaria_ = true;
    auto c = leitor_->Preparar("INSERT INTO temp.zfis_sel " + q.sql);
    q.Vincular(*c);
    c->Run();
  }
  ~Selecao() {
    if (!temporaria_) return;
    try {
      leitor_->Executar("DROP TABLE IF EXISTS temp.zfis_sel");
    } catch (const Exception&) {
      // the table goes with its connection, or with the next selection
    }
  }
  Selecao(const Selecao&) = delete;
  Selecao& operator=(const Selecao&) = delete;

  // A statement over zfis_sel, its values bound (after the selection's own).
  // `resumo`: a read of few rows (banco::Conexao::PrepararResumo).
  std::unique_ptr<banco::Comando> Preparar(const Consulta& q, bool resumo = false) {
    auto c = resumo ? leitor_->PrepararResumo(prefixo_.sql + q.sql)
                    : leitor_->Preparar(prefixo_.sql + q.sql);
    prefixo_.Vincular(*c);
    q.Vincular(*c, static_cast<int>(prefixo_.valores.size()) + 1);
    return c;
  }
  std::unique_ptr<banco::Comando> Preparar(const std::string& sql) {
    Consulta q;
    q.sql = sql;
    return Preparar(q);
  }

 private:
  // The rows of the selection's SELECT on the book into the table of `leitor_`.
  void Copiar(banco::Conexao& db, const Consulta& q) {
    auto sel = db.Preparar(q.sql);
    q.Vincular(*sel);
    std::string sql = "INSERT INTO temp.zfis_sel VALUES (?1";
    for (std::size_t i = 2; i <= kTiposSelecao.size(); ++i) sql += ", ?" + std::to_string(i);
    auto ins = leitor_->Preparar(sql + ")");
    banco::Transacao t(*leitor_);
    while (sel->Step()) {
      for (std::size_t i = 0; i < kTiposSelecao.size(); ++i) {
        const int col = static_cast<int>(i), n = col + 1;
        if (sel->IsNull(col)) {
          ins->BindNull(n);
        } else if (kTiposSelecao[i] == 'I') {
          ins->Bind(n, sel->Int(col));
        } else if (kTiposSelecao[i] == 'R') {
          ins->Bind(n, sel->Double(col));
        } else {
          ins->Bind(n, sel->Text(col));
        }
      }
      ins->Run();
    }
    t.Confirmar();
  }

  banco::Conexao* leitor_;
  Consulta prefixo_;
  bool temporaria_ = false;
};
// The totals over a source of selected rows (columns named as in zfis_sel), which
// each part of the union appends to the query.
template <typename Fonte>
Consulta ConsultaTotais(const Opcoes& o, Fonte fonte) {
  const char* somas =
      "SUM(vc), SUM(bi), SUM(vi), SUM(isen), SUM(outr), SUM(fcpst), SUM(stded), SUM(adic)";
  std::string op = o.quebraOperacao ? "op" : "NULL";
  std::string porOp = o.quebraOperacao ? ", op" : "";
  Consulta q;
  auto parte = [&](const std::string& colunas, const std::string& grupo) {
    q.sql += "SELECT " + colunas + somas;
    fonte(q);
    q.sql += " GROUP BY origem, estab, uf, tipo" + grupo;
  };
  parte("origem, estab, uf, " + op + ", tipo, 0, ", porOp);
  if (o.detalharOperacao) {
    q.sql += " UNION ALL ";
    parte("origem, estab, uf, op, tipo, 0, ", ", op HAVING op <> 0");
  }
  if (o.contribuintes) {
    q.sql += " UNION ALL ";
    parte("origem, estab, uf, " + op + ", tipo, contrib, ", porOp + ", contrib");
  }
  q.sql += " ORDER BY 1, 2, 3, 5, 4 NULLS FIRST, 6";
  return q;
}

// The totals rows of each company, in the order of ConsultaTotais.
using TotaisPorEmpresa = std::map<std::int64_t, std::vector<std::vector<Variant>>>;

constexpr int kValoresTotais = 8;

// One row of the totals' statement as read: its key's integers, its movement and state
// packed (TextoLido), its values and which of them are not null.
struct LinhaTotais {
  std::int64_t empresa, estab, op, tipo, contrib;
  std::uint64_t origem, uf;
  std::array<double, kValoresTotais> valor;
  std::uint32_t presentes;  // bit i: value i is not null
};

// A text of up to 7 bytes packed with its length (+1) in the top byte; 0 for null; a longer
// one as its place in `longos` with the top bit set.
std::uint64_t TextoLido(std::string& t, std::vector<std::string>& longos) {
  if (t.size() < 8) {
    std::uint64_t k = std::uint64_t(t.size() + 1) << 56;
    for (std::size_t i = 0; i < t.size(); ++i) {
      k |= std::uint64_t(static_cast<unsigned char>(t[i])) << (8 * i);
    }
    return k;
  }
  longos.push_back(std::move(t));
  return (std::uint64_t(1) << 63) | (longos.size() - 1);
}

std::uint64_t TextoLido(const banco::Comando& c, int col, bool nulo,
                        std::vector<std::string>& longos) {
  if (nulo && c.IsNull(col)) return 0;
  std::string t = c.Text(col);
  return TextoLido(t, longos);
}

// The state of each establishment of the book, for a statement that does not join them:
// a launch's state is its person's, else its establishment's (as COALESCE(p.sigla_estado,
// e.sigla_estado) gives), and a launch of an establishment not in the book is left out (as
// the join leaves it).
class UfsDosEstabelecimentos {
 public:
  void Ler(banco::Conexao& db) {
    auto c = db.Preparar("SELECT codigo_empresa, codigo_estab, sigla_estado FROM estabelecimento");
    while (c->Step()) {
      std::optional<std::string> uf;
      if (!c->IsNull(2)) uf = c->Text(2);
      ufs_[{c->Int(0), c->Int(1)}] = std::move(uf);
    }
  }
  // The last establishment found, per reader.
  struct Ultimo {
    std::int64_t empresa = 0, estab = 0;
    const std::optional<std::string>* uf = nullptr;
  };
  // Null when the book has no such establishment.
  const std::optional<std::string>* Uf(std::int64_t empresa, std::int64_t estab, Ultimo& u) const {
    if (!u.uf || u.empresa != empresa || u.estab != estab) {
      auto it = ufs_.find({empresa, estab});
      if (it == ufs_.end()) return nullptr;
      u = {empresa, estab, &it->second};
    }
    return u.uf;
  }

 private:
  std::map<std::pair<std::int64_t, std::int64_t>, std::optional<std::string>> ufs_;
};

// The totals' values from column `primeira` on, and which of them the row holds.
void LerValoresTotais(const banco::Comando& c, int primeira, LinhaTotais& l) {
  l.presentes = 0;
  for (int i = 0; i < kValoresTotais; ++i) {
    const bool presente = !c.IsNull(primeira + i);
    l.valor[i] = presente ? c.Double(primeira + i) : 0.0;
    if (presente) l.presentes |= 1u << i;
  }
}

// Columns: company, movement, establishment, state, operation, tax type, record type, the
// values (ConsultaSomasTotais). With `estabs`, the state column is the person's only and
// the establishment's comes from `estabs`; false for a row to leave out.
bool LerLinhaTotais(const banco::Comando& c, LinhaTotais& l, std::vector<std::string>& longos,
                    const UfsDosEstabelecimentos* estabs, UfsDosEstabelecimentos::Ultimo& ultimo) {
  l.empresa = c.Int(0);
  l.estab = c.Int(2);
  const std::optional<std::string>* ufEstab = nullptr;
  if (estabs && !(ufEstab = estabs->Uf(l.empresa, l.estab, ultimo))) return false;
  l.origem = TextoLido(c, 1, false, longos);  // a null movement reads as ""
  l.uf = TextoLido(c, 3, true, longos);
  if (l.uf == 0 && ufEstab && *ufEstab) {
    std::string t = **ufEstab;
    l.uf = TextoLido(t, longos);
  }
  l.op = c.Int(4);
  l.tipo = c.Int(5);
  l.contrib = c.Int(6);
  LerValoresTotais(c, 7, l);
  return true;
}

// The totals' sums by key, each adding its rows in the order given, like SUM. The movement
// and the state are interned to small numbers, so a key is a few integers in a hash; the
// keys are put in the order of their texts at the end.
class SomasTotais {
 public:
  explicit SomasTotais(const Opcoes& o) : o_(o) {}

  void Somar(const LinhaTotais& l, const std::vector<std::string>& longos) {
    for (int i = 0; i < kValoresTotais; ++i) {
      presente_[i] = (l.presentes >> i) & 1u;
      valor_[i] = l.valor[i];
    }
    const int origem = origens_.Numero(l.origem, longos);
    const int uf = l.uf == 0 ? -1 : ufs_.Numero(l.uf, longos);
    const bool temOp = o_.quebraOperacao;
    const std::int64_t opTotal = temOp ? l.op : 0;
    if (o_.detalharOperacao && l.op != 0) {
      Somar(ultimas_[0], {l.empresa, l.estab, l.tipo, l.op, 0, origem, uf, true});
    }
    if (o_.contribuintes) {
      Somar(ultimas_[1], {l.empresa, l.estab, l.tipo, opTotal, l.contrib, origem, uf, temOp});
    }
    Somar(ultimas_[2], {l.empresa, l.estab, l.tipo, opTotal, 0, origem, uf, temOp});
  }

  TotaisPorEmpresa Resultado() const {
    // In the order of (company, movement, establishment, state, tax type, operation, record).
    auto ordem = [&](std::size_t n) {
      const Chave& k = chaves_[n];
      static const std::string kVazio;
      return std::make_tuple(k.empresa, std::cref(origens_.lista[k.origem]), k.estab, k.uf >= 0,
                             std::cref(k.uf >= 0 ? ufs_.lista[k.uf] : kVazio), k.tipo, k.temOp,
                             k.op, k.registro);
    };
    std::vector<std::size_t> ordenadas(chaves_.size());
    for (std::size_t i = 0; i < ordenadas.size(); ++i) ordenadas[i] = i;
    std::sort(ordenadas.begin(), ordenadas.end(),
              [&](std::size_t a, std::size_t b) { return ordem(a) < ordem(b); });
    TotaisPorEmpresa r;
    for (std::size_t n : ordenadas) {
      const Chave& k = chaves_[n];
      const Soma& s = somas_[n];
      std::vector<Variant> linha(6 + kValoresTotais);  // nulls but where set
      linha[0] = Variant(origens_.lista[k.origem]);
      linha[1] = Variant(static_cast<long long>(k.estab));
      if (k.uf >= 0) linha[2] = Variant(ufs_.lista[k.uf]);
      if (k.temOp) linha[3] = Variant(static_cast<long long>(k.op));
      linha[4] = Variant(static_cast<long long>(k.tipo));
      linha[5] = Variant(static_cast<long long>(k.registro));
      for (int i = 0; i < kValoresTotais; ++i) {
        if (s.algum[i]) linha[6 + i] = Variant(s.valor[i]);
      }
      r[k.empresa].push_back(std::move(linha));
    }
    return r;
  }

 private:
  struct Textos {
    std::vector<std::string> lista;
    std::unordered_map<std::uint64_t, int> curtos;
    std::map<std::string, int> longos;
    int Numero(std::uint64_t k, const std::vector<std::string>& lidos) {
      if (k >> 63) {
        const std::string& t = lidos[k & ~(std::uint64_t(1) << 63)];
        auto [it, novo] = longos.try_emplace(t, static_cast<int>(lista.size()));
        if (novo) lista.push_back(t);
        return it->second;
      }
      auto [it, novo] = curtos.try_emplace(k, static_cast<int>(lista.size()));
      if (novo) {
        std::string t((k >> 56) - 1, '\0');
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<char>(k >> (8 * i));
        lista.push_back(std::move(t));
      }
      return it->second;
    }
  };
  // company, movement, establishment, state (-1: none), tax type, operation (if temOp;
  // none sorts first), record type
  struct Chave {
    std::int64_t empresa, estab, tipo, op, registro;
    int origem, uf;
    bool temOp;
    bool operator==(const Chave&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Chave& k) const {
      std::uint64_t h = 0;
      for (std::uint64_t v :
           {std::uint64_t(k.empresa), std::uint64_t(k.estab), std::uint64_t(k.tipo),
            std::uint64_t(k.op), std::uint64_t(k.registro), std::uint64_t(k.origem),
            std::uint64_t(k.uf), std::uint64_t(k.temOp)}) {
        h = (h ^ v) * 0x100000001b3ULL;
        h ^= h >> 29;
      }
      return static_cast<std::size_t>(h);
    }
  };
  struct Soma {
    std::array<double, kValoresTotais> valor{};
    std::array<bool, kValoresTotais> algum{};  // SUM of nothing but nulls is null
  };
  // The key each call site summed into last: consecutive rows mostly share it.
  struct Ultima {
    Chave chave{};
    std::size_t n = std::numeric_limits<std::size_t>::max();
  };

  void Somar(Ultima& u, const Chave& chave) {
    if (u.n == std::numeric_limits<std::size_t>::max() || !(u.chave == chave)) {
      auto [it, nova] = indice_.try_emplace(chave, somas_.size());
      if (nova) {
        chaves_.push_back(chave);
        somas_.emplace_back();
      }
      u.chave = chave;
      u.n = it->second;
    }
    Soma& s = somas_[u.n];
    for (int i = 0; i < kValoresTotais; ++i) {
      if (!presente_[i]) continue;
      s.valor[i] += valor_[i];
      s.algum[i] = true;
    }
  }

  const Opcoes& o_;
  Textos origens_, ufs_;
  std::vector<Chave> chaves_;
  std::vector<Soma> somas_;
  std::unordered_map<Chave, std::size_t, Hash> indice_;
  std::array<double, kValoresTotais> valor_{};
  std::array<bool, kValoresTotais> presente_{};
  std::array<Ultima, 3> ultimas_;
};

// The first and last keys of the book's tax rows; empty when it has none. Apart, each is
// one seek; together they would read the whole table.
std::optional<std::pair<std::int64_t, std::int64_t>> ChavesDosImpostos(banco::Conexao& db) {
  auto c = db.Preparar(
      "SELECT (SELECT MIN(id) FROM imposto_lancamento), (SELECT MAX(id) FROM "
      "imposto_lancamento)");
  if (!c->Step() || c->IsNull(0)) return std::nullopt;
  return std::make_pair(c->Int(0), c->Int(1));
}

// The connection's view of the book's version: it changes when another commits.
std::int64_t VersaoDoLivro(banco::Conexao& db) {
  auto c = db.Preparar("PRAGMA data_version");
  return c->Step() ? c->Int(0) : 0;
}

// A reader's own connection to the SQLite book at `caminho`, which the provider's
// connection opened and checked just before: read-only, for large runs, with half the one
// pass's page cache (its pages stand beside the others', and a large cache costs a thread
// more to grow than its reads gain on a range).
struct LeitorSQLite {
  sqlite::DbPtr dono;
  std::unique_ptr<banco::Conexao> conexao;  // declared last: gone before `dono` closes

  LeitorSQLite() = default;
  LeitorSQLite(LeitorSQLite&&) = default;
  LeitorSQLite& operator=(LeitorSQLite&& o) noexcept {
    Fechar();
    dono = std::move(o.dono);
    conexao = std::move(o.conexao);
    return *this;
  }
  ~LeitorSQLite() { Fechar(); }
  void Fechar() {
    conexao.reset();
    dono.reset();
  }
};

LeitorSQLite AbrirLeitorSQLite(const std::string& caminho) {
  LeitorSQLite l;
  sqlite3* h = nullptr;
  const int rc =
      sqlite3_open_v2(caminho.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  l.dono.reset(h);
  if (rc != SQLITE_OK) sqlite::Raise(h, "Não foi possível abrir o livro fiscal");
  sqlite3_busy_timeout(h, 10000);
  l.conexao = banco::ConexaoSQLite(h);
  l.conexao->Executar(banco::AjustesLeituraVolumosa(banco::Dialeto::SQLite));
  l.conexao->Executar("PRAGMA cache_size = -2048");
  return l;
}

// Reads the rows of `q` by ranges of the tax rows' key on two or three threads, each with a
// connection of its own to the SQLite book at `caminho` in one read transaction, and hands
// the ranges here, one block each, to `usar` in key order: the rows come in the order of one
// pass over the table. `q` ends in its WHERE; each range's bounds follow, then `fim`.
// `ler(comando, bloco)` reads a range's rows into a block on a reader's thread (a block is
// given again once used, to be cleared and refilled). `usar` returning false ends the
// reading. `antes`, when given, runs here once the book's version is read, before the
// readers begin. False, with no block used, when the book is too small to gain from it or
// changed while the readers began (their snapshots could differ): the caller then reads in
// one pass.
template <typename Bloco>
bool LerFaixasEmParalelo(banco::Conexao& db, const std::string& caminho, const Consulta& q,
                         const char* fim, std::int64_t kFaixa, std::size_t kAdiante,
                         const std::function<void(banco::Comando&, Bloco&)>& ler,
                         const std::function<bool(Bloco&)>& usar,
                         const std::function<void()>& antes = {}) {
  // Readers: three where the machine has the cores for them and this thread's work; on a
  // single core, none (one pass).
  const unsigned nucleos = NucleosDoProcesso();
  if (nucleos < 2) return false;
  const std::size_t nLeitores = nucleos >= 4 ? 3 : 2;
  const auto chaves = ChavesDosImpostos(db);
  if (!chaves) return false;
  const auto [primeiro, ultimo] = *chaves;
  if (ultimo - primeiro < 4 * kFaixa) return false;
  const std::size_t faixas = static_cast<std::size_t>((ultimo - primeiro) / kFaixa + 1);
  const std::int64_t versaoAntes = VersaoDoLivro(db);
  if (antes) antes();  // in the readers' snapshot too

  std::mutex m;
  std::condition_variable mudou;
  std::vector<std::optional<Bloco>> prontos(faixas);
  std::vector<Bloco> livres;  // blocks used, for reuse
  std::size_t usadas = 0;
  int comecaram = 0;
  bool parar = false;
  std::exception_ptr erro;
  std::string sql = q.sql + " AND i.id BETWEEN ? AND ?" + fim;
  const int nFaixa = static_cast<int>(q.valores.size()) + 1;

  auto lerFaixas = [&](std::size_t inicio) {
    try {
      LeitorSQLite leitor = AbrirLeitorSQLite(caminho);
      banco::Conexao& c = *leitor.conexao;
      // One read transaction: every range from the same snapshot.
      banco::Transacao t(c);
      auto cmd = c.Preparar(sql);
      q.Vincular(*cmd);
      for (std::size_t k = inicio; k < faixas; k += nLeitores) {
        Bloco b;
        {
          std::unique_lock<std::mutex> trava(m);
          mudou.wait(trava, [&] { return parar || k < usadas + kAdiante; });
          if (parar) return;
          if (!livres.empty()) {
            b = std::move(livres.back());
            livres.pop_back();
          }
        }
        const std::int64_t de = primeiro + static_cast<std::int64_t>(k) * kFaixa;
        cmd->Bind(nFaixa, de).Bind(nFaixa + 1, de + kFaixa - 1);
        ler(*cmd, b);
        cmd->Reset();
        std::lock_guard<std::mutex> trava(m);
        if (k == inicio) ++comecaram;
        prontos[k] = std::move(b);
        mudou.notify_all();
      }
      t.Confirmar();
    } catch (...) {
      std::lock_guard<std::mutex> trava(m);
      if (!erro) erro = std::current_exception();
      parar = true;
      mudou.notify_all();
    }
  };
  struct Leitores {
    std::mutex& m;
    std::condition_variable& mudou;
    bool& parar;
    std::vector<std::thread> t;
    ~Leitores() {
      {
        std::lock_guard<std::mutex> trava(m);
        parar = true;
      }
      mudou.notify_all();
      for (auto& x : t) x.join();
    }
  } leitores{m, mudou, parar, {}};
  for (std::size_t w = 0; w < nLeitores; ++w) leitores.t.emplace_back(lerFaixas, w);

  // Both readers' snapshots were taken after `versaoAntes`; with no commit since, they are one.
  {
    std::unique_lock<std::mutex> trava(m);
    mudou.wait(trava, [&] { return parar || comecaram == static_cast<int>(nLeitores); });
    if (erro) std::rethrow_exception(erro);
  }
  if (VersaoDoLivro(db) != versaoAntes) return false;
  for (std::size_t k = 0; k < faixas; ++k) {
    Bloco b;
    {
      std::unique_lock<std::mutex> trava(m);
      mudou.wait(trava, [&] { return erro || prontos[k].has_value(); });
      if (erro) std::rethrow_exception(erro);
      b = std::move(*prontos[k]);
      prontos[k].reset();
      ++usadas;
    }
    mudou.notify_all();
    if (!usar(b)) return true;
    std::lock_guard<std::mutex> trava(m);
    livres.push_back(std::move(b));
  }
  // A reader's failure after its last range (ending its transaction) is a failure too.
  for (auto& t : leitores.t) t.join();
  leitores.t.clear();
  if (erro) std::rethrow_exception(erro);
  return true;
}

// The totals' rows of `q` read by LerFaixasEmParalelo and summed range after range in key
// order, so that each sum adds the same values in the same order as one pass.
bool SomarEmParalelo(banco::Conexao& db, const std::string& caminho, const Consulta& q,
                     UfsDosEstabelecimentos* estabs, SomasTotais& somas) {
  constexpr std::int64_t kFaixa = 16384;  // keys per range
  struct Bloco {
    std::vector<LinhaTotais> linhas;
    std::vector<std::string> longos;
  };
  return LerFaixasEmParalelo<Bloco>(
      db, caminho, q, "", kFaixa, 6,
      [estabs](banco::Comando& cmd, Bloco& b) {
        b.linhas.clear();
        b.longos.clear();
        b.linhas.reserve(kFaixa);  // at most one row per key
        LinhaTotais l;
        UfsDosEstabelecimentos::Ultimo anterior;
        while (cmd.Step()) {
          if (LerLinhaTotais(cmd, l, b.longos, estabs, anterior)) b.linhas.push_back(l);
        }
      },
      [&somas](Bloco& b) {
        for (const LinhaTotais& l : b.linhas) somas.Somar(l, b.longos);
        return true;
      },
      [estabs, &db] {
        if (estabs) estabs->Ler(db);
      });
}

// The totals straight from the book, without the selection table, of the company of o (0:
// of every company). Summed here in one pass over the rows: that spares the sort of every
// row a GROUP BY costs, and gives the operation and contributor rows from the same pass.
// When the substitution tax is asked for, the repeats' selection holds the 11407 repeats to
// leave out. Each sum adds its rows in the order read, like SUM. An SQLite book at
// `caminho` read whole in key order is read on several threads (SomarEmParalelo).
TotaisPorEmpresa SomarTotaisDoLivro(banco::Conexao& db, const Opcoes& o, bool lerTudo,
                                    const std::string& caminho = {}) {
  // Where the engine sums (a server, so that few rows travel), each row read is a group's
  // sums, which the pass below adds up as it would the rows themselves.
  const bool agrupar = banco::SomarNoBanco(db.Tipo());
  // Read here, the establishments' states spare a seek in their index and table per row.
  const bool comEstabelecimento = agrupar || !o.estados.empty();
  Consulta q;
  // Only the columns the totals use: the operation only when it has rows of its own.
  q.sql = "SELECT l.codigo_empresa, l.origem, l.codigo_estab, ";
  q.sql += comEstabelecimento ? "COALESCE(p.sigla_estado, e.sigla_estado), " : "p.sigla_estado, ";
  q.sql += o.detalharOperacao || o.quebraOperacao
               ? "COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0),"
               : "0,";
  q.sql += " i.tipo_imposto, ";
  q.sql += o.contribuintes ? kContribuinte : "0";
  q.sql += ",";
  const char* valores[] = {"i.valor_contabil",    "i.base_imposto",   "i.valor_imposto",
                           "i.isentas_imposto",   "i.outras_imposto", "i.valor_fcp_st",
                           "i.valor_st_deduzido", "i.valor_adicional"};
  for (std::size_t i = 0; i < std::size(valores); ++i) {
    q.sql += i ? ", " : "\n       ";
    // Summed as the reader sums them, in doubles: the server adds those much faster than
    // its exact decimals.
    q.sql +=
        agrupar ? "SUM(CAST(" + std::string(valores[i]) + " AS DOUBLE PRECISION))" : valores[i];
  }
  FonteSelecao(q, db.Tipo(), o, lerTudo, o.tiposImposto, comEstabelecimento);
  std::optional<Selecao> repeticoes;
  if (ComSubstituicao(o)) {
    repeticoes.emplace(db, o, lerTudo, true);
    q.sql += " AND i.id NOT IN (SELECT id FROM zfis_sel WHERE repete = 1)";
  }
  if (agrupar) q.sql += " GROUP BY 1, 2, 3, 4, 5, 6, 7";
  SomasTotais somas(o);
  std::optional<UfsDosEstabelecimentos> estabs;
  if (!comEstabelecimento) estabs.emplace();
  UfsDosEstabelecimentos* ufs = estabs ? &*estabs : nullptr;
  if (lerTudo && !repeticoes && !agrupar && db.Tipo() == banco::Dialeto::SQLite &&
      !caminho.empty() && SomarEmParalelo(db, caminho, q, ufs, somas)) {
    return somas.Resultado();
  }
  std::unique_ptr<banco::Comando> comando =
      repeticoes ? repeticoes->Preparar(q, agrupar)
                 : (agrupar ? db.PrepararResumo(q.sql) : db.Preparar(q.sql));
  if (!repeticoes) q.Vincular(*comando);
  banco::Comando& c = *comando;
  if (ufs) ufs->Ler(db);
  LinhaTotais l;
  std::vector<std::string> longos;
  UfsDosEstabelecimentos::Ultimo ultimo;
  while (c.Step()) {
    longos.clear();
    if (LerLinhaTotais(c, l, longos, ufs, ultimo)) somas.Somar(l, longos);
  }
  return somas.Resultado();
}

// The totals of the company of o from the book's summary of the tax rows (resumo_imposto),
// in the rows and order of SomasTotais: nothing when the summary cannot give them exactly,
// when an amount of a row it sums is no whole number of cents. The summary keeps months: the
// days of a period's first or last month that the period leaves out are read from the tax
// rows of the days it takes, summed in cents the same way. The totals mode's other options
// are columns of the summary or of its person and establishment. Its sums are whole cents, so
// they do not depend on the order in which rows are added: each total is the nearest double
// to the exact sum, where a pass over the tax rows in doubles gives one within a few units of
// its last place, which prints the same to the cent.
std::optional<std::vector<std::vector<Variant>>> TotaisDoResumo(banco::Conexao& db,
                                                                const Opcoes& o) {
  if (o.detalhado || o.quebraOperacao || o.icmsAuxiliar || o.tiposImposto.empty()) return {};
  TDateTime ini = 0, fim = 0;
  if (!o.dataInicial.empty() && !TryISOToDate(o.dataInicial, ini)) return {};
  if (!o.dataFinal.empty() && !TryISOToDate(o.dataFinal, fim)) return {};
  // The whole months [mesIni, mesFim] (first days; empty: open) and the days outside them.
  std::string mesIni, mesFim;
  std::vector<std::pair<std::string, std::string>> dias;
  auto primeiro = [](const std::string& data) { return data.substr(0, 8) + "01"; };
  if (!o.dataInicial.empty()) {
    mesIni = primeiro(o.dataInicial);
    if (mesIni != o.dataInicial) {
      // From the first day to the end of its month, or to the period's end within it.
      TDateTime d = ini;
      while (DateToISO(d + 1).substr(8) != "01") ++d;
      const std::string ate = !o.dataFinal.empty() && fim < d ? o.dataFinal : DateToISO(d);
      dias.emplace_back(o.dataInicial, ate);
      mesIni = DateToISO(d + 1);
    }
  }
  if (!o.dataFinal.empty()) {
    mesFim = primeiro(o.dataFinal);
    if (DateToISO(fim + 1).substr(8) != "01") {
      if (mesFim >= mesIni || mesIni.empty())
        dias.emplace_back(std::max(mesFim, o.dataInicial), o.dataFinal);
      TDateTime d = 0;
      TryISOToDate(mesFim, d);
      mesFim = primeiro(DateToISO(d - 1));
    }
  }
  if (!o.dataInicial.empty() && !o.dataFinal.empty() && o.dataFinal < o.dataInicial) return {};
  const bool meses = mesIni.empty() || mesFim.empty() || mesIni <= mesFim;
  if (!dias.empty()) {
    // Those days are read launch by launch, some twenty-five times the cost of a row of the
    // pass over the whole book: many of them go to that pass instead. Counted only up to
    // the first launch past the bound.
    auto total = db.Preparar("SELECT COALESCE(MAX(chave_lcto_fis), 0) FROM lancamento_fiscal");
    const std::int64_t livro = total->Step() ? total->Int(0) : 0;
    const std::int64_t bastam = std::max<std::int64_t>(livro / 40, 1000) + 1;
    std::int64_t lancamentos = 0;
    auto conta = db.Preparar(
        "SELECT COUNT(*) FROM (SELECT 1 FROM lancamento_fiscal WHERE codigo_empresa = ?1 AND "
        "data_lcto_fis >= ?2 AND data_lcto_fis <= ?3 LIMIT ?4) AS amostra");
    for (const auto& [de, ate] : dias) {
      conta->Bind(1, o.empresa).Bind(2, de).Bind(3, ate).Bind(4, bastam);
      if (conta->Step()) lancamentos += conta->Int(0);
      conta->Reset();
    }
    if (lancamentos >= bastam) return {};
  }

  // movement, establishment, state, tax type, whether the operation has rows of its own, the
  // operation, record type: SomasTotais's order within a company (every row has a state).
  using Chave =
      std::tuple<std::string, std::int64_t, std::string, std::int64_t, bool, std::int64_t, int>;
  std::map<Chave, std::array<std::int64_t, kValoresTotais>> somas;
  auto somar = [&](const Chave& k, const std::array<std::int64_t, kValoresTotais>& v) {
    auto& s = somas[k];
    for (int i = 0; i < kValoresTotais; ++i) s[i] += v[i];
  };
  // A row or group: movement, establishment, state, operation, tax type, contributor, values.
  auto linha = [&](std::string origem, std::int64_t estab, std::string uf, std::int64_t op,
                   std::int64_t tipo, int contrib,
                   const std::array<std::int64_t, kValoresTotais>& v) {
    if (o.detalharOperacao && op != 0) somar({origem, estab, uf, tipo, true, op, 0}, v);
    if (o.contribuintes) somar({origem, estab, uf, tipo, false, 0, contrib}, v);
    somar({std::move(origem), estab, std::move(uf), tipo, false, 0, 0}, v);
  };

  if (meses) {
    Consulta q;
    q.sql = "SELECT r.origem, r.codigo_estab, COALESCE(p.sigla_estado, e.sigla_estado), ";
    q.sql += o.detalharOperacao ? "r.codigo_operacao_fis, " : "0, ";
    q.sql += "r.tipo_imposto, ";
    q.sql += o.contribuintes ? kContribuinte : "0";
    q.sql += ",";
    q.sql += R"SQL( r.inexatas, r.centavos_contabil, r.centavos_base, r.centavos_imposto,
       r.centavos_isentas, r.centavos_outras, r.centavos_fcp_st, r.centavos_st_deduzido,
       r.centavos_adicional
FROM resumo_imposto r
JOIN estabelecimento e ON e.codigo_empresa = r.codigo_empresa
                      AND e.codigo_estab = r.codigo_estab
LEFT JOIN pessoa p ON p.codigo_pessoa = r.codigo_pessoa
WHERE r.codigo_empresa = ?)SQL";
    q.valores.push_back(Valor(std::int64_t{o.empresa}));
    if (!mesIni.empty()) q.Termo("r.mes >=", mesIni);
    if (!mesFim.empty()) q.Termo("r.mes <=", mesFim);
    q.Lista("r.origem", o.origens);
    q.Lista("r.codigo_estab", std::vector<std::int64_t>(o.estabs.begin(), o.estabs.end()));
    q.Lista("COALESCE(p.sigla_estado, e.sigla_estado)", o.estados);
    q.Lista("r.codigo_cfop", std::vector<std::int64_t>(o.cfops.begin(), o.cfops.end()));
    q.Lista("r.tipo_imposto",
            std::vector<std::int64_t>(o.tiposImposto.begin(), o.tiposImposto.end()));
    if (o.agropecuario)
      q.Termo("COALESCE(p.produtor_rural, 0) =", std::int64_t{o.agropecuario == 1 ? 1 : 0});
    auto c = db.Preparar(q.sql);
    q.Vincular(*c);
    std::array<std::int64_t, kValoresTotais> v{};
    while (c->Step()) {
      if (c->Int(6) != 0) return {};
      for (int i = 0; i < kValoresTotais; ++i) v[i] = c->Int(7 + i);
      linha(c->Text(0), c->Int(1), c->Text(2), c->Int(3), c->Int(4), static_cast<int>(c->Int(5)),
            v);
    }
  }

  // The days outside the whole months, from their tax rows (through the index by company and
  // date), with the 11407 repeats left out as the summary leaves them: the k-th 11407 row of a
  // launch, CFOP and tax value (by key) repeats the k-th 11403 row of that key.
  for (const auto& [de, ate] : dias) {
    Opcoes od = o;
    od.dataInicial = de;
    od.dataFinal = ate;
    Consulta q;
    q.sql =
        "SELECT l.origem, l.codigo_estab, COALESCE(p.sigla_estado, e.sigla_estado), "
        "COALESCE(i.codigo_operacao_fis, l.codigo_operacao_fis, 0), i.tipo_imposto, ";
    q.sql += o.contribuintes ? kContribuinte : "0";
    q.sql += ",";
    q.sql +=
        " i.valor_contabil, i.base_imposto, i.valor_imposto, i.isentas_imposto, "
        "i.outras_imposto, i.valor_fcp_st, i.valor_st_deduzido, i.valor_adicional, i.id, "
        "i.chave_lcto_fis, i.codigo_cfop";
    FonteSelecao(q, db.Tipo(), od, false, o.tiposImposto);
    auto c = db.Preparar(q.sql);
    q.Vincular(*c);
    struct Lida {
      std::string origem, uf;
      std::int64_t estab, op, tipo, id, chave, cfop;
      int contrib;
      std::array<std::int64_t, kValoresTotais> v;
    };
    std::vector<Lida> de11407;
    std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t>, std::int64_t> de11403;
    auto dar = [&](Lida& l) {
      linha(std::move(l.origem), l.estab, std::move(l.uf), l.op, l.tipo, l.contrib, l.v);
    };
    while (c->Step()) {
      Lida l{c->Text(0), c->Text(2), c->Int(1),
             c->Int(3),  c->Int(4),  c->Int(14),
             c->Int(15), c->Int(16), static_cast<int>(c->Int(5)),
             {}};
      for (int i = 0; i < kValoresTotais; ++i) {
        const double x = c->Double(6 + i);
        l.v[i] = std::llround(x * 100);
        if (static_cast<double>(l.v[i]) / 100.0 != x) return {};  // no whole cents
      }
      if (l.tipo == 13 && l.op == 11407) {
        de11407.push_back(std::move(l));
        continue;
      }
      if (l.tipo == 13 && l.op == 11403) ++de11403[{l.chave, l.cfop, l.v[2]}];
      dar(l);
    }
    std::sort(de11407.begin(), de11407.end(),
              [](const Lida& a, const Lida& b) { return a.id < b.id; });
    for (Lida& l : de11407) {
      auto it = de11403.find({l.chave, l.cfop, l.v[2]});
      if (it != de11403.end() && it->second > 0) {
        --it->second;
        continue;
      }
      dar(l);
    }
  }

  std::vector<std::vector<Variant>> linhas;
  linhas.reserve(somas.size());
  for (const auto& [k, s] : somas) {
    const auto& [origem, estab, uf, tipo, temOp, op, registro] = k;
    std::vector<Variant> l(6 + kValoresTotais);
    l[0] = Variant(origem);
    l[1] = Variant(static_cast<long long>(estab));
    l[2] = Variant(uf);
    if (temOp) l[3] = Variant(static_cast<long long>(op));
    l[4] = Variant(static_cast<long long>(tipo));
    l[5] = Variant(static_cast<long long>(registro));
    for (int i = 0; i < kValoresTotais; ++i) l[6 + i] = Variant(static_cast<double>(s[i]) / 100.0);
    linhas.push_back(std::move(l));
  }
  return linhas;
}

// What the totals of one company depend on besides the company: the options, and the book
// as it is now: an SQLite file by its files' sizes and times of change, a server book by
// the opening whose snapshot the provider reads (another opening may see other commits).
// The options of o but the company, as a text that differs when they differ.
std::string ChaveOpcoes(const Opcoes& o) {
  std::string k;
  auto texto = [&](const std::string& t) { k += std::to_string(t.size()) + ":" + t + ";"; };
  auto numero = [&](std::int64_t n) { k += std::to_string(n) + ";"; };
  auto lista = [&](const auto& itens) {
    numero(static_cast<std::int64_t>(itens.size()));
    for (const auto& i : itens) {
      if constexpr (std::is_same_v<std::decay_t<decltype(i)>, std::string>) {
        texto(i);
      } else {
        numero(i);
      }
    }
  };
  texto(o.dataInicial);
  texto(o.dataFinal);
  lista(o.origens);
  lista(o.tiposImposto);
  lista(o.estabs);
  lista(o.cfops);
  lista(o.estados);
  for (int n : {o.agropecuario, int(o.icmsAuxiliar), int(o.detalhado), int(o.quebraOperacao),
                int(o.detalharOperacao), int(o.contribuintes)}) {
    numero(n);
  }
  return k;
}

std::string ChaveTotaisLivro(const Opcoes& o, const std::string& caminho,
                             std::uint64_t aberturaServidor) {
  std::string k = ChaveOpcoes(o);
  auto numero = [&](std::int64_t n) { k += std::to_string(n) + ";"; };
  k += std::to_string(caminho.size()) + ":" + caminho + ";";
  if (aberturaServidor) {
    k += "servidor:" + std::to_string(aberturaServidor);
    return k;
  }
  for (const char* sufixo : {"", "-wal"}) {
    std::error_code ec;
    fs::path arquivo(caminho + sufixo);
    auto tamanho = fs::file_size(arquivo, ec);
    numero(ec ? -1 : static_cast<std::int64_t>(tamanho));
    auto hora = fs::last_write_time(arquivo, ec);
    numero(ec ? -1 : static_cast<std::int64_t>(hora.time_since_epoch().count()));
  }
  return k;
}

Consulta ConsultaTotaisDaSelecao(const Opcoes& o) {
  return ConsultaTotais(
      o, [](Consulta& q) { q.sql += " FROM zfis_sel WHERE aux = 0 AND repete = 0"; });
}

// ---- filling the datasets ----------------------------------------------------------

// Appends every row of the statement (columns in the dataset's field order). An SQLite
// table writes them on a thread of its own while the next are read.
void Preencher(TDataSet& ds, banco::Comando& c, const std::vector<TFieldDef>& campos) {
  auto* tabela = dynamic_cast<TzFDTableSQLite*>(&ds);
  std::vector<Variant> linha(campos.size());
  while (c.Step()) {
    for (std::size_t i = 0; i < campos.size(); ++i) {
      linha[i] = c.Read(static_cast<int>(i), campos[i].DataType);
    }
    if (tabela) {
      tabela->AppendQueued(linha);
    } else {
      ds.AppendRecord(linha);
    }
  }
  if (ds.Active()) ds.First();
}

void Preencher(TDataSet& ds, banco::Conexao& db, const std::string& sql,
               const std::vector<TFieldDef>& campos, int empresa = 0) {
  auto c = db.Preparar(sql);
  if (empresa) c->Bind(1, empresa);
  Preencher(ds, *c, campos);
}

// A memory dataset emptied of rows and of whatever a listing left on it.
void Renovar(TzClientDataSetMem& ds, const std::vector<TFieldDef>& campos) {
  if (ds.Active() && ds.HasRange()) ds.CancelRange();
  ds.SetFiltered(false);
  ds.SetFilter("");
  ds.SetIndexFieldNames("");
  ds.CreateDataSet(campos);
}

std::unique_ptr<TzClientDataSetMem> NovaMemoria(const char* nome,
                                                const std::vector<TFieldDef>& campos) {
  auto ds = std::make_unique<TzClientDataSetMem>();
  ds->Name = nome;
  ds->CreateDataSet(campos);
  return ds;
}

// Appends rows to a dataset: to a memory dataset in batches of one call each (one placing
// of the rows in its order instead of one per row); an SQLite table writes them on a thread
// of its own while the next are read.
class Acrescimo {
 public:
  explicit Acrescimo(TDataSet& ds)
      : ds_(ds),
        tabela_(dynamic_cast<TzFDTableSQLite*>(&ds)),
        memoria_(dynamic_cast<TzClientDataSetMem*>(&ds)) {}
  void Linha(const std::vector<Variant>& linha) {
    if (tabela_) {
      tabela_->AppendQueued(linha);
      return;
    }
    if (!memoria_) {
      ds_.AppendRecord(linha);
      return;
    }
    if (n_ < lote_.size()) {
      lote_[n_] = linha;
    } else {
      lote_.push_back(linha);
    }
    if (++n_ == kLote) Gravar();
  }
  // Takes the row's values, leaving in `linha` as many others (its room reused).
  void Trocar(std::vector<Variant>& linha) {
    if (n_ < lote_.size() && memoria_) {
      std::swap(lote_[n_], linha);
      if (++n_ == kLote) Gravar();
    } else {
      Linha(linha);
    }
  }
  // The rows given so far are in the dataset.
  void Gravar() {
    if (tabela_) {
      tabela_->WaitForQueued();
      return;
    }
    if (n_ == 0) return;
    lote_.resize(n_);
    memoria_->AppendRecords(lote_);
    n_ = 0;
  }

 private:
  TDataSet& ds_;
  TzFDTableSQLite* tabela_;
  TzClientDataSetMem* memoria_;
  std::vector<std::vector<Variant>> lote_;
  std::size_t n_ = 0;  // rows of lote_ in the batch
};

// The column of ColunasSelecao of each field of the tax rows.
constexpr std::array<int, 19> kColunasImposto = {1,  2, 3,  4,  5,  6,  7,  8,  19, 20,
                                                 17, 9, 10, 11, 12, 13, 14, 15, 16};

// The rows of the selection for the one-pass readers, to be read in key order.
Consulta ConsultaNumaPassada(banco::Dialeto d, const Opcoes& o) {
  Consulta q;
  q.sql = "SELECT ";
  q.sql += ColunasSelecao(o.contribuintes);
  FonteSelecao(q, d, o, true, o.tiposImposto);
  return q;
}

std::unique_ptr<banco::Comando> ComandoNumaPassada(banco::Conexao& db, const Opcoes& o) {
  Consulta q = ConsultaNumaPassada(db.Tipo(), o);
  q.sql += " ORDER BY i.id";
  auto comando = db.Preparar(q.sql);
  q.Vincular(*comando);
  return comando;
}

// Appends every row of `de` (no row deleted), in its order, to the table.
void CopiarLinhas(const TzClientDataSetMem& de, TzFDTableSQLite& para) {
  Acrescimo acrescimo(para);
  de.ForEachStoredRow([&acrescimo](const std::vector<Variant>& linha) { acrescimo.Linha(linha); });
  acrescimo.Gravar();
}

// The detailed totals' groups, ordered as ConsultaTotais: movement, establishment, state,
// tax type, operation (only under the initial break by operation).
using ChaveDetalhe = std::tuple<std::string, std::int64_t, std::optional<std::string>, std::int64_t,
                                std::optional<std::int64_t>>;
constexpr int kValoresDetalhe = 8;
using SomasDetalhe = std::map<ChaveDetalhe, std::array<double, kValoresDetalhe>>;

void GravarTotaisDetalhe(const SomasDetalhe& somas, TzClientDataSetMem& total) {
  for (const auto& [chave, s] : somas) {
    const auto& [origem, estab, uf, tipo, op] = chave;
    std::vector<Variant> t(6 + kValoresDetalhe);
    t[0] = Variant(origem);
    t[1] = Variant(static_cast<long long>(estab));
    if (uf) t[2] = Variant(*uf);
    if (op) t[3] = Variant(static_cast<long long>(*op));
    t[4] = Variant(static_cast<long long>(tipo));
    t[5] = Variant(0LL);
    for (int i = 0; i < kValoresDetalhe; ++i) t[6 + i] = Variant(s[i]);
    total.AppendRecord(t);
  }
}

// The rows of the detailed pass's statement into the tax rows and documents (a document at
// each new launch key) and into `somar(key, values)`, in the statement's order. False as soon
// as a launch key comes before the one of the row before, or past `limite` rows; true at the
// end, or once `lidas` reaches `ate`. `primeira` gets the launch key of the first row met,
// `ultimoId` the key of the last row read.
template <typename Somar>
bool LerDetalhe(banco::Comando& c, const Opcoes& o, Acrescimo& impostos, Acrescimo& documentos,
                std::int64_t& anterior, std::int64_t& lidas, std::int64_t& primeira,
                std::int64_t& ultimoId, std::int64_t limite, std::int64_t ate,
                const std::atomic<bool>* parar, Somar&& somar) {
  const auto& campos = CamposImposto();
  const auto& camposDoc = CamposDocFiscal();
  // The statement's column of each field of the documents.
  static constexpr std::array<int, 9> kDocumento = {1, 2, 4, 3, 19, 20, 21, 22, 23};
  std::vector<Variant> linha(campos.size()), doc(camposDoc.size());
  std::array<double, kValoresDetalhe> valores{};
  while (c.Step()) {
    if (parar && (lidas & 4095) == 0 && parar->load(std::memory_order_relaxed)) {
      throw Exception("Leitura do livro fiscal interrompida.");
    }
    std::int64_t chave = c.Int(1);
    if (primeira < 0) primeira = chave;
    if (chave < anterior || ++lidas > limite) return false;
    for (std::size_t i = 0; i < campos.size(); ++i)
      linha[i] = c.Read(kColunasImposto[i], campos[i].DataType);
    impostos.Linha(linha);
    if (chave != anterior) {
      for (std::size_t i = 0; i < camposDoc.size(); ++i) {
        doc[i] = c.Read(kDocumento[i], camposDoc[i].DataType);
      }
      documentos.Linha(doc);
      anterior = chave;
    }
    std::optional<std::string> uf;
    if (!c.IsNull(4)) uf = c.Text(4);
    std::optional<std::int64_t> op;
    if (o.quebraOperacao) op = c.Int(5);
    for (int i = 0; i < kValoresDetalhe; ++i) valores[i] = c.Double(9 + i);
    somar(ChaveDetalhe{c.Text(2), c.Int(3), std::move(uf), c.Int(6), op}, valores);
    ultimoId = c.Int(0);
    if (lidas >= ate) break;
  }
  return true;
}

// A detailed pass begun: its sums so far, the launch key and count of the rows read, and the
// key of the last tax row read (none: not begun).
struct PassadaDetalhe {
  SomasDetalhe somas;
  std::int64_t anterior = -1, lidas = 0;
  std::optional<std::int64_t> ultimoId;
};
enum class FimPassada { ForaDeOrdem, Completa, Parada };

// The pass `p` on from its last row in one statement, into the datasets, up to `ate` rows in
// all (Parada) or to the end (Completa). ForaDeOrdem as LerDetalhe's false.
FimPassada PassarDetalhe(banco::Conexao& db, const Opcoes& o, TDataSet& imposto,
                         TDataSet& documento, PassadaDetalhe& p, std::int64_t limite,
                         std::int64_t ate, const std::atomic<bool>* parar) {
  Consulta q = ConsultaNumaPassada(db.Tipo(), o);
  if (p.ultimoId) q.Termo("i.id >", *p.ultimoId);
  q.sql += " ORDER BY i.id";
  auto comando = db.Preparar(q.sql);
  q.Vincular(*comando);
  constexpr std::int64_t kNenhum = std::numeric_limits<std::int64_t>::min();
  std::int64_t primeira = -1, ultimo = p.ultimoId.value_or(kNenhum);
  Acrescimo impostos(imposto), documentos(documento);
  const bool emOrdem = LerDetalhe(
      *comando, o, impostos, documentos, p.anterior, p.lidas, primeira, ultimo, limite, ate, parar,
      [&p](ChaveDetalhe&& chave, const std::array<double, kValoresDetalhe>& v) {
        auto& s = p.somas[std::move(chave)];
        for (int i = 0; i < kValoresDetalhe; ++i) s[i] += v[i];
      });
  if (!emOrdem) return FimPassada::ForaDeOrdem;
  impostos.Gravar();
  documentos.Gravar();
  if (ultimo != kNenhum) p.ultimoId = ultimo;
  return p.lidas >= ate ? FimPassada::Parada : FimPassada::Completa;
}

// The totals of a pass read to its end, and the datasets at their first row.
void ConcluirDetalhe(const PassadaDetalhe& p, TDataSet& imposto, TDataSet& documento,
                     TzClientDataSetMem& total) {
  GravarTotaisDetalhe(p.somas, total);
  for (TDataSet* ds : {&imposto, &documento, static_cast<TDataSet*>(&total)}) {
    if (ds->Active()) ds->First();
  }
}

// The detailed mode's datasets in one pass over the tax rows, when no row needs another to
// be judged (no substitution tax, so no ICMS companions and no 11407 repeats) and the rows
// come in launch-key order: the tax rows, the documents and the totals straight from the
// statement into memory or the SQLite tables. False when the rows leave launch-key order or
// pass `limite` (the caller then takes the selection table), with memory datasets emptied;
// SQLite tables are left to the caller to replace.
// `p`: a pass begun (the datasets hold its rows), taken on from its last row.
bool DetalheNumaPassada(banco::Conexao& db, const Opcoes& o, TDataSet& imposto, TDataSet& documento,
                        TzClientDataSetMem& total, std::int64_t limite,
                        PassadaDetalhe p = PassadaDetalhe()) {
  if (PassarDetalhe(db, o, imposto, documento, p, limite, std::numeric_limits<std::int64_t>::max(),
                    nullptr) == FimPassada::ForaDeOrdem) {
    if (auto* m = dynamic_cast<TzClientDataSetMem*>(&imposto)) Renovar(*m, CamposImposto());
    if (auto* m = dynamic_cast<TzClientDataSetMem*>(&documento)) Renovar(*m, CamposDocFiscal());
    return false;
  }
  ConcluirDetalhe(p, imposto, documento, total);
  return true;
}

// DetalheNumaPassada into memory datasets, its tax rows read by ranges of their key on two or
// three threads, each with a connection of its own to the SQLite book at `caminho` in one
// read transaction, each range into datasets of its own; here the ranges are appended in
// key order, so the rows land in the order of one pass, and each total adds the same values
// in the same order. A range's failure is raised when its turn comes, as one pass would
// meet it. Empty, with nothing read, when the book is too small to gain from it, a reader
// cannot begin or the book changed while they began (their snapshots could differ): the
// caller then reads in one pass.
std::optional<bool> DetalheEmParalelo(banco::Conexao& db, const std::string& caminho,
                                      const Opcoes& o, TzClientDataSetMem& imposto,
                                      TzClientDataSetMem& documento, TzClientDataSetMem& total,
                                      std::int64_t limite, PassadaDetalhe& p) {
  // Keys per range: small, so that the ranges read ahead of the appends take little room.
  constexpr std::int64_t kFaixa = 4096;
  constexpr std::size_t kAdiante = 3;  // ranges read ahead of the appends
  const unsigned nucleos = NucleosDoProcesso();
  if (nucleos < 2) return std::nullopt;
  // Two readers: beside them this thread appends, and the next company's pass may run.
  const std::size_t nLeitores = 2;
  const auto chaves = ChavesDosImpostos(db);
  if (!chaves) return std::nullopt;
  std::int64_t primeiro = chaves->first;
  const std::int64_t ultimo = chaves->second;
  if (p.ultimoId) primeiro = std::max(primeiro, *p.ultimoId + 1);
  if (ultimo - primeiro < 16 * kFaixa) return std::nullopt;
  const std::size_t faixas = static_cast<std::size_t>((ultimo - primeiro) / kFaixa + 1);
  const std::int64_t antes = VersaoDoLivro(db);

  struct Bloco {
    std::unique_ptr<TzClientDataSetMem> imposto, documento;
    std::vector<ChaveDetalhe> chaves;                          // the range's groups, as first met
    std::vector<std::uint32_t> grupo;                          // per row: its group among `chaves`
    std::vector<std::array<double, kValoresDetalhe>> valores;  // per row
    std::int64_t primeira = -1, ultima = -1;                   // launch keys of its ends
    bool emOrdem = true;
  };
  // A range that failed: its error, the rows read with the one that failed, its first key.
  struct Falha {
    std::exception_ptr erro;
    std::int64_t lidas = 0, primeira = -1;
  };
  std::mutex m;
  std::condition_variable mudou;
  std::vector<std::optional<Bloco>> prontos(faixas);
  std::vector<Falha> erros(faixas);
  // Ranges appended, for the reader that read each to free: its thread's heap then takes
  // its next range's rows into the same room instead of growing.
  std::vector<std::vector<Bloco>> usados(nLeitores);
  std::size_t tomadas = 0;
  std::size_t comecaram = 0, naoComecaram = 0;
  bool parar = false;
  std::atomic<bool> pararLeitura{false};
  Consulta q = ConsultaNumaPassada(banco::Dialeto::SQLite, o);
  q.sql += " AND i.id BETWEEN ? AND ? ORDER BY i.id";
  const int nFaixa = static_cast<int>(q.valores.size()) + 1;

  auto ler = [&](std::size_t inicio) {
    LeitorSQLite leitor;
    std::optional<banco::Transacao> t;
    std::unique_ptr<banco::Comando> cmd;
    try {
      leitor = AbrirLeitorSQLite(caminho);
      t.emplace(*leitor.conexao);
      cmd = leitor.conexao->Preparar(q.sql);
      q.Vincular(*cmd);
    } catch (...) {
      std::lock_guard<std::mutex> trava(m);
      ++naoComecaram;
      mudou.notify_all();
      return;
    }
    for (std::size_t k = inicio; k < faixas; k += nLeitores) {
      std::vector<Bloco> liberar;
      {
        std::unique_lock<std::mutex> trava(m);
        mudou.wait(trava, [&] { return parar || k < tomadas + kAdiante; });
        if (parar) return;
        liberar.swap(usados[inicio]);
      }
      liberar.clear();
      Bloco b;
      std::int64_t anterior = -1, lidas = 0;
      try {
        const std::int64_t de = primeiro + static_cast<std::int64_t>(k) * kFaixa;
        cmd->Bind(nFaixa, de).Bind(nFaixa + 1, de + kFaixa - 1);
        b.imposto = NovaMemoria(fld::cdsImposto, CamposImposto());
        b.documento = NovaMemoria(fld::cdsDocFiscal, CamposDocFiscal());
        Acrescimo impostos(*b.imposto), documentos(*b.documento);
        std::map<ChaveDetalhe, std::uint32_t> indice;
        std::int64_t ultimoId = 0;
        b.emOrdem = LerDetalhe(
            *cmd, o, impostos, documentos, anterior, lidas, b.primeira, ultimoId,
            std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
            &pararLeitura, [&](ChaveDetalhe&& chave, const std::array<double, kValoresDetalhe>& v) {
              if (b.chaves.empty() || b.chaves[b.grupo.back()] != chave) {
                auto [it, novo] =
                    indice.try_emplace(chave, static_cast<std::uint32_t>(b.chaves.size()));
                if (novo) b.chaves.push_back(std::move(chave));
                b.grupo.push_back(it->second);
              } else {
                b.grupo.push_back(b.grupo.back());
              }
              b.valores.push_back(v);
              b.ultima = anterior;
            });
        impostos.Gravar();
        documentos.Gravar();
        cmd->Reset();
        std::lock_guard<std::mutex> trava(m);
        if (k == inicio) ++comecaram;
        prontos[k] = std::move(b);
        mudou.notify_all();
      } catch (...) {
        std::lock_guard<std::mutex> trava(m);
        if (k == inicio) ++comecaram;
        erros[k] = Falha{std::current_exception(), lidas, b.primeira};
        mudou.notify_all();
        return;
      }
    }
    try {
      t->Confirmar();
    } catch (...) {
      // Every range was read: ending the read has nothing to lose.
    }
  };
  struct Leitores {
    std::mutex& m;
    std::condition_variable& mudou;
    bool& parar;
    std::atomic<bool>& pararLeitura;
    std::vector<std::thread> t;
    ~Leitores() {
      {
        std::lock_guard<std::mutex> trava(m);
        parar = true;
      }
      pararLeitura = true;
      mudou.notify_all();
      for (auto& x : t) x.join();
    }
  } leitores{m, mudou, parar, pararLeitura, {}};
  for (std::size_t w = 0; w < nLeitores; ++w) leitores.t.emplace_back(ler, w);

  // Every reader's snapshot was taken after `antes`; with no commit since, they are one.
  {
    std::unique_lock<std::mutex> trava(m);
    mudou.wait(trava, [&] { return comecaram + naoComecaram == nLeitores; });
    if (naoComecaram) return std::nullopt;
  }
  if (VersaoDoLivro(db) != antes) return std::nullopt;
  auto desfazer = [&] {
    Renovar(imposto, CamposImposto());
    Renovar(documento, CamposDocFiscal());
    return false;
  };
  SomasDetalhe somas = std::move(p.somas);
  std::vector<std::array<double, kValoresDetalhe>*> destino;
  std::int64_t anterior = p.anterior, lidas = p.lidas;
  for (std::size_t k = 0; k < faixas; ++k) {
    Bloco b;
    {
      std::unique_lock<std::mutex> trava(m);
      mudou.wait(trava, [&] { return erros[k].erro || prontos[k].has_value(); });
      if (const Falha f = erros[k]; f.erro) {
        trava.unlock();
        // One pass would have stopped before the failing row at a launch out of order or
        // past the limit; otherwise it fails there.
        if ((f.primeira >= 0 && f.primeira < anterior) || lidas + f.lidas > limite) {
          return desfazer();
        }
        desfazer();
        std::rethrow_exception(f.erro);
      }
      b = std::move(*prontos[k]);
      prontos[k].reset();
      ++tomadas;
    }
    mudou.notify_all();
    // A range out of order, or a launch before the previous range's last, ends the pass as
    // one pass would end at that row (its rows before it would be dropped too).
    if (!b.emOrdem || (b.primeira >= 0 && b.primeira < anterior)) return desfazer();
    lidas += static_cast<std::int64_t>(b.valores.size());
    if (lidas > limite) return desfazer();
    if (b.valores.empty()) continue;
    imposto.AppendStoredRows(*b.imposto);
    // A launch whose rows began in the previous range has its document there.
    documento.AppendStoredRows(*b.documento, b.primeira == anterior ? 1 : 0);
    anterior = b.ultima;
    destino.clear();
    for (const ChaveDetalhe& chave : b.chaves) destino.push_back(&somas[chave]);
    for (std::size_t r = 0; r < b.valores.size(); ++r) {
      auto& s = *destino[b.grupo[r]];
      for (int i = 0; i < kValoresDetalhe; ++i) s[i] += b.valores[r][i];
    }
    std::lock_guard<std::mutex> trava(m);
    usados[k % nLeitores].push_back(std::move(b));
  }
  GravarTotaisDetalhe(somas, total);
  // The readers' heaps keep the room their ranges took, which this thread never reuses.
  for (auto& u : usados) u.clear();
  malloc_trim(0);
  for (TzClientDataSetMem* ds : {&imposto, &documento, &total}) {
    if (ds->Active()) ds->First();
  }
  return true;
}

// The detailed pass of the company a run prints next, on a thread of its own while the
// current company prints, from a connection of its own to the SQLite book in one read
// transaction. Taken only for the same options, company and book path, and only while no
// commit reached the book since its transaction began (the connection's data_version
// then still reads as it did): the rows are then those a pass run at the time of taking
// would read. Its failure is kept and raised where the pass would have run. It reads at most
// `ate` rows (the room its datasets take beside the current company's): the caller takes
// the pass on from there. Freed, it stops the pass and waits for its thread.
class Antecipacao {
 public:
  Antecipacao(std::string caminho, const Opcoes& o, std::int64_t limite, std::int64_t ate)
      : caminho_(std::move(caminho)), o_(o), limite_(limite), ate_(ate) {
    imposto_ = NovaMemoria(fld::cdsImposto, CamposImposto());
    documento_ = NovaMemoria(fld::cdsDocFiscal, CamposDocFiscal());
    thread_ = std::thread([this] { Ler(); });
  }
  ~Antecipacao() {
    parar_ = true;
    if (thread_.joinable()) thread_.join();
  }
  Antecipacao(const Antecipacao&) = delete;
  Antecipacao& operator=(const Antecipacao&) = delete;

  int Empresa() const { return o_.empresa; }
  // Whether it reads what a pass of `o` (with `lerTudo`) over `caminho` would.
  bool Serve(const std::string& caminho, const Opcoes& o, std::int64_t limite) const {
    return caminho == caminho_ && o.empresa == o_.empresa && limite == limite_ &&
           ChaveOpcoes(o) == ChaveOpcoes(o_);
  }

  // Waits for the pass. Empty when the book changed since it began (the caller then reads
  // anew); else how the pass ended (ForaDeOrdem: the caller takes the selection table, as
  // after a pass that returned false; Parada: the caller reads the rest). Raises the pass's
  // failure.
  std::optional<FimPassada> Esperar() {
    if (thread_.joinable()) thread_.join();
    if (!Inalterado()) return std::nullopt;
    if (erro_) std::rethrow_exception(erro_);
    return fim_;
  }
  // No commit reached the book since the pass began (after Esperar).
  bool Inalterado() {
    try {
      return leitor_.conexao && Versao() == versao_;
    } catch (const Exception&) {
      return false;
    }
  }
  bool LerTudo() const { return lerTudo_; }
  std::unique_ptr<TzClientDataSetMem> Imposto() { return std::move(imposto_); }
  std::unique_ptr<TzClientDataSetMem> Documento() { return std::move(documento_); }
  PassadaDetalhe Passada() { return std::move(passada_); }

 private:
  std::int64_t Versao() { return VersaoDoLivro(*leitor_.conexao); }
  void Ler() {
    try {
      leitor_ = AbrirLeitorSQLite(caminho_);
      versao_ = Versao();
    } catch (...) {
      // Not read at all: the caller reads as if there had been no pass here.
      leitor_.Fechar();
      return;
    }
    try {
      banco::Conexao& c = *leitor_.conexao;
      banco::Transacao t(c);
      lerTudo_ = ::zfis::LerTudo(c, o_);
      if (lerTudo_) {
        fim_ = PassarDetalhe(c, o_, *imposto_, *documento_, passada_, limite_, ate_, &parar_);
      }
      t.Confirmar();
    } catch (...) {
      erro_ = std::current_exception();
    }
    // The room the columns grew out of stays with this thread's heap, which nothing else
    // allocates from: back to the system.
    malloc_trim(0);
  }

  std::string caminho_;
  Opcoes o_;
  std::int64_t limite_, ate_;
  std::unique_ptr<TzClientDataSetMem> imposto_, documento_;
  PassadaDetalhe passada_;
  FimPassada fim_ = FimPassada::ForaDeOrdem;
  std::atomic<bool> parar_{false};
  LeitorSQLite leitor_;
  std::int64_t versao_ = 0;
  bool lerTudo_ = false;
  std::exception_ptr erro_;
  std::thread thread_;
};

// One tax row of the totals mode under the initial break by operation: its launch key,
// its fields for the dataset and its columns of the totals.
struct LinhaDaQuebra {
  std::int64_t chave = 0;
  std::vector<Variant> campos = std::vector<Variant>(CamposImposto().size());
  LinhaTotais totais{};
};

// The current row of a ComandoNumaPassada statement.
void LerLinhaDaQuebra(banco::Comando& c, std::int64_t empresa, LinhaDaQuebra& r,
                      std::vector<std::string>& longos) {
  const auto& campos = CamposImposto();
  r.chave = c.Int(1);
  for (std::size_t i = 0; i < campos.size(); ++i)
    r.campos[i] = c.Read(kColunasImposto[i], campos[i].DataType);
  // The columns of ConsultaTotais: movement, establishment, state, operation, tax type,
  // contributor, values.
  LinhaTotais& l = r.totais;
  l.empresa = empresa;
  l.origem = TextoLido(c, 2, false, longos);  // a null movement reads as "", as LerLinhaTotais
  l.estab = c.Int(3);
  l.uf = TextoLido(c, 4, true, longos);
  l.op = c.Int(5);
  l.tipo = c.Int(6);
  l.contrib = c.Int(18);
  LerValoresTotais(c, 9, l);
}

// The tax rows of the pass into their dataset, and the totals summed, row after row.
class AcrescimoDaQuebra {
 public:
  AcrescimoDaQuebra(const Opcoes& o, TDataSet& imposto, std::int64_t limite,
                    const std::function<TDataSet&()>& alemDoLimite)
      : o_(o),
        somas_(o),
        destino_(&imposto),
        acrescimo_(std::in_place, imposto),
        limite_(limite),
        alemDoLimite_(alemDoLimite) {}

  // False when the row leaves launch-key order.
  // The row's values are taken (Acrescimo::Trocar).
  bool Usar(LinhaDaQuebra& r, const std::vector<std::string>& longos) {
    if (r.chave < anterior_) return false;
    anterior_ = r.chave;
    if (++lidas_ > limite_) {
      acrescimo_->Gravar();
      destino_ = &alemDoLimite_();
      acrescimo_.emplace(*destino_);
      limite_ = std::numeric_limits<std::int64_t>::max();
    }
    acrescimo_->Trocar(r.campos);
    somas_.Somar(r.totais, longos);
    return true;
  }

  void Concluir(TzClientDataSetMem& total) {
    acrescimo_->Gravar();
    TotaisPorEmpresa totais = somas_.Resultado();
    if (auto linhas = totais.find(o_.empresa); linhas != totais.end()) {
      for (const auto& t : linhas->second) total.AppendRecord(t);
    }
    for (TDataSet* ds : {destino_, static_cast<TDataSet*>(&total)}) {
      if (ds->Active()) ds->First();
    }
  }

  void Desfazer() {
    if (auto* m = dynamic_cast<TzClientDataSetMem*>(destino_)) Renovar(*m, CamposImposto());
  }

 private:
  const Opcoes& o_;
  SomasTotais somas_;
  TDataSet* destino_;
  std::optional<Acrescimo> acrescimo_;
  std::int64_t limite_;
  const std::function<TDataSet&()>& alemDoLimite_;
  std::int64_t anterior_ = -1, lidas_ = 0;
};

// The totals mode's tax rows under the initial break by operation, and its totals, in one
// pass as DetalheNumaPassada reads them (no substitution tax, rows in launch-key order),
// without documents: the rows the selection gives, in its order, and the totals as
// ConsultaTotaisDaSelecao sums them, contributor rows included. Past `limite` rows the
// rows go on into the dataset `alemDoLimite` gives (the rows read so far moved there).
// An SQLite book at `caminho` is read on several threads (LerFaixasEmParalelo). False
// when the rows leave launch-key order: nothing is totalled, and a memory dataset of the
// tax rows is left empty (an SQLite table is left to the caller to replace).
bool ImpostosDaQuebraNumaPassada(banco::Conexao& db, const Opcoes& o, TDataSet& imposto,
                                 TzClientDataSetMem& total, std::int64_t limite,
                                 const std::function<TDataSet&()>& alemDoLimite,
                                 const std::string& caminho) {
  AcrescimoDaQuebra acrescimo(o, imposto, limite, alemDoLimite);
  bool emOrdem = true;
  bool lidas = false;
  if (db.Tipo() == banco::Dialeto::SQLite && !caminho.empty()) {
    // Keys per range: a block holds a range's rows, each as the dataset's values.
    constexpr std::int64_t kFaixa = 4096;
    struct Bloco {
      std::vector<LinhaDaQuebra> linhas;
      std::size_t n = 0;
      std::vector<std::string> longos;
    };
    Consulta q = ConsultaNumaPassada(db.Tipo(), o);
    lidas = LerFaixasEmParalelo<Bloco>(
        db, caminho, q, " ORDER BY i.id", kFaixa, 4,
        [&o](banco::Comando& c, Bloco& b) {
          b.n = 0;
          b.longos.clear();
          while (c.Step()) {
            if (b.n == b.linhas.size()) b.linhas.emplace_back();
            LerLinhaDaQuebra(c, o.empresa, b.linhas[b.n++], b.longos);
          }
        },
        [&](Bloco& b) {
          for (std::size_t i = 0; i < b.n && emOrdem; ++i) {
            emOrdem = acrescimo.Usar(b.linhas[i], b.longos);
          }
          return emOrdem;
        });
  }
  if (!lidas) {
    auto comando = ComandoNumaPassada(db, o);
    LinhaDaQuebra r;
    std::vector<std::string> longos;
    while (emOrdem && comando->Step()) {
      longos.clear();
      LerLinhaDaQuebra(*comando, o.empresa, r, longos);
      emOrdem = acrescimo.Usar(r, longos);
    }
  }
  if (!emOrdem) {
    acrescimo.Desfazer();
    return false;
  }
  acrescimo.Concluir(total);
  return true;
}

}  // namespace

// ---- the provider ------------------------------------------------------------------

struct TzFisDPListarLctoFisTotal::Impl {
  TzFisDPListarLctoFisTotal& dono;
  bool usaSQLite = false;
  std::string pasta;  // temporary folder of the SQLite files, made on first use
  // The totals of every company of the book, read in one pass when one company holds a
  // good part of it: a run asks the same options for each company in turn.
  std::string chaveTotais;  // ChaveTotaisLivro of totaisPorEmpresa; empty: none
  TotaisPorEmpresa totaisPorEmpresa;
  // A book on a server stays open, in the one snapshot of its read-only transaction, for
  // the provider's life: every company of a run reads the same book, so the totals read
  // for all of them stay true. Numbered by opening, for ChaveTotaisLivro.
  std::unique_ptr<LivroFiscal> servidor;
  std::string alvoServidor;
  std::uint64_t aberturaServidor = 0;
  // The private SQLite database in memory that holds the selection read from a server book.
  sqlite::DbPtr copia;
  std::unique_ptr<banco::Conexao> conexaoCopia;
  // The pass of the company printed next, begun while this one prints
  // (kParametroEmpresasDaImpressao gives the order), and where that list stands.
  std::unique_ptr<Antecipacao> antecipacao;
  std::size_t posicaoLista = 0;

  explicit Impl(TzFisDPListarLctoFisTotal& d) : dono(d) {}
  // The pass ahead stops before the datasets and folders it never touches go.
  ~Impl() { antecipacao.reset(); }

  // How many tax rows may be read ahead: a quarter of a company's share of the book's tax
  // rows (by their keys' span) among the companies of the run, never fewer than 16384. Its
  // datasets stand beside the current company's and its pages, where a run's memory peaks;
  // the rest of the pass is read when the company is asked for.
  std::int64_t LinhasAdiante(banco::Conexao& db) {
    const auto chaves = ChavesDosImpostos(db);
    const std::int64_t faixa = chaves ? chaves->second - chaves->first + 1 : 0;
    const auto empresas = static_cast<std::int64_t>(
        SplitValueList(Texto(dono.Parametros(), kParametroEmpresasDaImpressao)).size());
    return std::max<std::int64_t>(16384, faixa / (4 * std::max<std::int64_t>(empresas, 1)));
  }

  // The company after `empresa` in the run's list; 0: none, or no list.
  int ProximaEmpresa(int empresa) {
    std::vector<int> lista;
    for (const std::string& t :
         SplitValueList(Texto(dono.Parametros(), kParametroEmpresasDaImpressao))) {
      lista.push_back(StrToIntDef(t, 0));
    }
    for (std::size_t volta = 0; volta < 2; ++volta) {
      for (std::size_t i = volta ? 0 : posicaoLista; i < lista.size(); ++i) {
        if (lista[i] != empresa) continue;
        posicaoLista = i + 1;
        return i + 1 < lista.size() ? lista[i + 1] : 0;
      }
    }
    return 0;
  }

  TzClientDataSetMem& Mem(const char* nome) { return CDSM(dono.FindComponent(nome)); }

  std::string Pasta() {
    if (pasta.empty()) pasta = CriarPastaTemporariaProvedor("zfis-provedor-");
    return pasta;
  }

  // Replaces the tax-row and document components by new, empty datasets of the kind
  // asked for; the old ones (and their files) are gone afterwards.
  // With `levarImpostos` (a memory dataset of tax rows replaced by SQLite tables), its rows
  // go into the new table.
  void NovosDataSetsDetalhe(bool sqlite, bool levarImpostos = false) {
    if (!levarImpostos) dono.AddComponent(NovaMemoria(fld::cdsImposto, CamposImposto()));
    dono.AddComponent(NovaMemoria(fld::cdsDocFiscal, CamposDocFiscal()));
    usaSQLite = false;
    if (!sqlite) return;
    std::string dir = Pasta();
    auto tabela = [&](const char* nome, const char* arquivo, const char* tabelaSql,
                      const std::vector<TFieldDef>& campos) {
      std::string caminho = dir + "/" + arquivo;
      std::error_code ec;
      fs::remove(caminho, ec);
      auto t = std::make_unique<TzFDTableSQLite>();
      t->Name = nome;
      t->TableName = tabelaSql;
      t->Connection().Params["Database"] = caminho;
      t->Connection().Params["OpenMode"] = "CreateUTF8";
      t->CreateTable(campos);
      return t;
    };
    auto imposto = tabela(fld::cdsImposto, "imposto_temp.db", "imposto", CamposImposto());
    if (levarImpostos) CopiarLinhas(CDSM(dono.DataSetImposto()), *imposto);
    dono.AddComponent(std::move(imposto));
    dono.AddComponent(
        tabela(fld::cdsDocFiscal, "docfiscal_temp.db", "docfiscal", CamposDocFiscal()));
    usaSQLite = true;
  }

  // Reads the totals of every company with the options of o in one pass over the book.
  // `caminho`: the SQLite book's file, which other connections may open too; empty for a
  // server book.
  void LerTotaisDoLivro(banco::Conexao& db, const Opcoes& o, const std::string& chave,
                        const std::string& caminho) {
    chaveTotais.clear();
    totaisPorEmpresa.clear();
    Opcoes todas = o;
    todas.empresa = 0;
    TotaisPorEmpresa lidos = SomarTotaisDoLivro(db, todas, true, caminho);
    totaisPorEmpresa = std::move(lidos);
    chaveTotais = chave;
  }

  banco::Conexao& CopiaDaSelecao() {
    if (!conexaoCopia) {
      sqlite3* h = nullptr;
      int rc = sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
      copia.reset(h);
      if (rc != SQLITE_OK) sqlite::Raise(h, "Não foi possível preparar a seleção do livro fiscal");
      conexaoCopia = banco::ConexaoSQLite(h);
      conexaoCopia->Executar(banco::AjustesLeituraVolumosa(banco::Dialeto::SQLite));
    }
    return *conexaoCopia;
  }

  // The book of this Processar: an SQLite file opened afresh, a server book kept open.
  std::unique_ptr<LivroFiscal> AbrirLivro(const std::string& alvo, LivroFiscal*& livro) {
    if (!banco::EAlvoPostgreSQL(alvo)) {
      servidor.reset();
      auto proprio = LivroFiscal::AbrirLeitura(alvo);
      livro = proprio.get();
      return proprio;
    }
    if (!servidor || alvoServidor != alvo) {
      servidor.reset();
      servidor = LivroFiscal::AbrirLeitura(alvo);
      alvoServidor = alvo;
      ++aberturaServidor;
    }
    livro = servidor.get();
    return nullptr;
  }

  void Processar() {
    Renovar(Mem(fld::cdsTotal), CamposTotal());
    Renovar(Mem(fld::cdsFilial), CamposFilial());
    Renovar(Mem(fld::cdsEstado), CamposEstado());
    Renovar(Mem(fld::cdsOperacaoFis), CamposOperacao());
    NovosDataSetsDetalhe(false);
    // The last company's rows lie among the pages printed since, where the heap can give
    // their room back only when asked.
    malloc_trim(0);

    ConfiguracaoProvedor cfg = ConfiguracaoAtualProvedor();
    if (cfg.caminhoLivro.empty()) throw Exception("Nenhum livro fiscal foi indicado ao provedor.");
    LivroFiscal* livro = nullptr;
    std::unique_ptr<LivroFiscal> proprio = AbrirLivro(cfg.caminhoLivro, livro);
    try {
      Ler(livro->Banco(), cfg, proprio ? 0 : aberturaServidor);
    } catch (...) {
      // A failed statement ends a server's transaction: the next Processar opens anew.
      if (!proprio) servidor.reset();
      throw;
    }
    // Complete now: the room their columns grew into goes before the report walks them
    // beside the pages it prints, where a run's memory peaks.
    for (const char* nome : {fld::cdsImposto, fld::cdsDocFiscal, fld::cdsTotal}) {
      if (auto* m = dynamic_cast<TzClientDataSetMem*>(dono.FindComponent(nome))) m->ShrinkToFit();
    }
    malloc_trim(0);
  }

  void Ler(banco::Conexao& db, const ConfiguracaoProvedor& cfg, std::uint64_t abertura) {
    // Connection settings only (nothing reaches the book): the selection should stay in
    // memory, and the book is read in large sequential runs.
    if (const char* ajustes = banco::AjustesLeituraVolumosa(db.Tipo()); *ajustes) {
      db.Executar(ajustes);
    }
    Opcoes o = LerOpcoes(dono.Parametros(), db);

    // The totals mode reads the tax rows only under the initial break by operation (to
    // rebuild the accounting value of totals rows without base), and the documents never:
    // it gets them empty, with their fields, and its totals straight from the book.
    bool comImpostos = o.detalhado || o.quebraOperacao;
    bool comDocumentos = o.detalhado;
    std::optional<std::vector<std::vector<Variant>>> doResumo;
    if (cfg.resumoDoLivro) doResumo = TotaisDoResumo(db, o);
    bool lerTudo = !doResumo && !o.tiposImposto.empty() && LerTudo(db, o);
    std::int64_t linhas = 0;
    bool substituicao = ComSubstituicao(o);
    bool umaPassada = false;
    const std::int64_t limite = cfg.armazenamento == ArmazenamentoProvedor::Automatico
                                    ? cfg.limiteLinhas
                                    : std::numeric_limits<std::int64_t>::max();
    // The pass begun for this company while the one before printed, if it read these
    // options; any other is dropped here.
    std::unique_ptr<Antecipacao> pronta = std::move(antecipacao);
    if (pronta &&
        !(o.detalhado && lerTudo && !substituicao && pronta->Serve(cfg.caminhoLivro, o, limite))) {
      pronta.reset();
    }
    // The next company's pass runs while this one is read and printed: on an SQLite book
    // only (a server book is read in the one snapshot of the provider's transaction, which
    // another connection would not share), into memory datasets.
    if (o.detalhado && !substituicao && !o.tiposImposto.empty() && abertura == 0 &&
        db.Tipo() == banco::Dialeto::SQLite && cfg.armazenamento != ArmazenamentoProvedor::SQLite &&
        NucleosDoProcesso() > 1) {
      if (int proxima = ProximaEmpresa(o.empresa)) {
        Opcoes seguinte = o;
        seguinte.empresa = proxima;
        antecipacao =
            std::make_unique<Antecipacao>(cfg.caminhoLivro, seguinte, limite, LinhasAdiante(db));
      }
    }
    if (o.detalhado && lerTudo && !substituicao) {
      // The pass here, on from `p` (into the datasets that hold its rows).
      auto passar = [&](PassadaDetalhe p) {
        // Not in the automatic storage: a company past its limit (where the threads would
        // gain) leaves the rows read for the selection, and the ranges read ahead of the
        // appends for nothing.
        std::optional<bool> paralela;
        if (cfg.armazenamento == ArmazenamentoProvedor::Memoria && abertura == 0 &&
            db.Tipo() == banco::Dialeto::SQLite) {
          paralela = DetalheEmParalelo(db, cfg.caminhoLivro, o, Mem(fld::cdsImposto),
                                       Mem(fld::cdsDocFiscal), Mem(fld::cdsTotal), limite, p);
        }
        return paralela
                   ? *paralela
                   : DetalheNumaPassada(db, o, *dono.DataSetImposto(), *dono.DataSetDocFiscal(),
                                        Mem(fld::cdsTotal), limite, std::move(p));
      };
      std::optional<FimPassada> lida;
      if (pronta) lida = pronta->Esperar();
      if (lida && pronta->LerTudo()) {
        umaPassada = *lida != FimPassada::ForaDeOrdem;
        if (umaPassada) {
          dono.AddComponent(pronta->Imposto());
          dono.AddComponent(pronta->Documento());
          PassadaDetalhe p = pronta->Passada();
          if (*lida == FimPassada::Completa) {
            ConcluirDetalhe(p, *dono.DataSetImposto(), *dono.DataSetDocFiscal(),
                            Mem(fld::cdsTotal));
          } else {
            umaPassada = passar(std::move(p));
            // The rest read here is of the snapshot read ahead only while no commit came
            // since; else the whole pass again.
            if (!pronta->Inalterado()) {
              NovosDataSetsDetalhe(false);
              Renovar(Mem(fld::cdsTotal), CamposTotal());
              umaPassada = passar(PassadaDetalhe());
            }
          }
        }
      } else {
        // The SQLite storage gets the same rows in the same order as from the selection.
        if (cfg.armazenamento == ArmazenamentoProvedor::SQLite) NovosDataSetsDetalhe(true);
        umaPassada = passar(PassadaDetalhe());
      }
      // Past the automatic storage's limit the next company most likely is too: the rows
      // read ahead would only stand beside this one's tables.
      if (!umaPassada && cfg.armazenamento == ArmazenamentoProvedor::Automatico && antecipacao) {
        antecipacao.reset();
        malloc_trim(0);
      }
    } else if (o.quebraOperacao && lerTudo && !substituicao) {
      if (cfg.armazenamento == ArmazenamentoProvedor::SQLite) NovosDataSetsDetalhe(true);
      // The automatic storage starts in memory and moves to SQLite past its limit.
      umaPassada = ImpostosDaQuebraNumaPassada(
          db, o, *dono.DataSetImposto(), Mem(fld::cdsTotal), limite,
          [this]() -> TDataSet& {
            NovosDataSetsDetalhe(true, true);
            return *dono.DataSetImposto();
          },
          abertura ? std::string() : cfg.caminhoLivro);
      if (!umaPassada) NovosDataSetsDetalhe(false);
    }
    pronta.reset();
    std::optional<Selecao> selecao;
    if (umaPassada) {
      comImpostos = comDocumentos = false;  // already read
    } else if (comImpostos) {
      selecao.emplace(db, o, lerTudo, false,
                      banco::TemporariasNaLeitura(db.Tipo()) ? nullptr : &CopiaDaSelecao());
      auto c = selecao->Preparar("SELECT COUNT(*) FROM zfis_sel");
      if (c->Step()) linhas = c->Int(0);
    }
    bool sqlite =
        !umaPassada &&
        (cfg.armazenamento == ArmazenamentoProvedor::SQLite ||
         (cfg.armazenamento == ArmazenamentoProvedor::Automatico && linhas > cfg.limiteLinhas));
    if (sqlite) NovosDataSetsDetalhe(true);

    Preencher(Mem(fld::cdsFilial), db,
              "SELECT codigo_estab, apelido, nome FROM estabelecimento WHERE codigo_empresa = ?1 "
              "ORDER BY 1",
              CamposFilial(), o.empresa);
    Preencher(Mem(fld::cdsEstado), db, "SELECT sigla_estado, nome_estado FROM estado ORDER BY 1",
              CamposEstado());
    Preencher(Mem(fld::cdsOperacaoFis), db,
              "SELECT codigo_operacao_fis, descricao FROM operacao_fiscal ORDER BY 1",
              CamposOperacao());
    if (comImpostos) {
      auto c = selecao->Preparar(
          "SELECT chave, origem, estab, uf, op, tipo, cfop, aliq, data, numero, ufsubst, "
          "vc, bi, vi, isen, outr, fcpst, stded, adic FROM zfis_sel ORDER BY chave, id");
      Preencher(*dono.DataSetImposto(), *c, CamposImposto());
    }
    if (comDocumentos) {
      // One row per launch: every column but the key is the launch's own.
      auto c = selecao->Preparar(
          "SELECT chave, origem, uf, estab, data, numero, especie, serie, pessoa FROM zfis_sel "
          "GROUP BY chave, origem, uf, estab, data, numero, especie, serie, pessoa "
          "ORDER BY chave");
      Preencher(*dono.DataSetDocFiscal(), *c, CamposDocFiscal());
    }
    if (comImpostos) {
      auto c = selecao->Preparar(ConsultaTotaisDaSelecao(o));
      Preencher(Mem(fld::cdsTotal), *c, CamposTotal());
    } else if (doResumo) {
      TzClientDataSetMem& total = Mem(fld::cdsTotal);
      for (const auto& linha : *doResumo) total.AppendRecord(linha);
      if (total.Active()) total.First();
    } else if (!o.tiposImposto.empty() && !umaPassada) {
      std::string chave = ChaveTotaisLivro(o, cfg.caminhoLivro, abertura);
      if (chave != chaveTotais && lerTudo) {
        LerTotaisDoLivro(db, o, chave, abertura ? std::string() : cfg.caminhoLivro);
      }
      TotaisPorEmpresa soDestaEmpresa;
      if (chave != chaveTotais) soDestaEmpresa = SomarTotaisDoLivro(db, o, lerTudo);
      const TotaisPorEmpresa& totais = chave == chaveTotais ? totaisPorEmpresa : soDestaEmpresa;
      TzClientDataSetMem& total = Mem(fld::cdsTotal);
      auto linhasEmpresa = totais.find(o.empresa);
      if (linhasEmpresa != totais.end()) {
        for (const auto& linha : linhasEmpresa->second) total.AppendRecord(linha);
      }
      if (total.Active()) total.First();
    }
  }
};

TzFisDPListarLctoFisTotal::TzFisDPListarLctoFisTotal() : impl_(std::make_unique<Impl>(*this)) {
  for (const std::string& nome : fld::ParametrosProvedor()) Parametros().Add(nome);
  AddComponent(NovaMemoria(fld::cdsTotal, CamposTotal()));
  AddComponent(NovaMemoria(fld::cdsFilial, CamposFilial()));
  AddComponent(NovaMemoria(fld::cdsEstado, CamposEstado()));
  AddComponent(NovaMemoria(fld::cdsOperacaoFis, CamposOperacao()));
  impl_->NovosDataSetsDetalhe(false);
}

TzFisDPListarLctoFisTotal::~TzFisDPListarLctoFisTotal() {
  // The SQLite tables close with the components replaced here; then their files can go.
  if (!impl_->pasta.empty()) {
    impl_->NovosDataSetsDetalhe(false);
    std::error_code ec;
    fs::remove_all(impl_->pasta, ec);
  }
}

void TzFisDPListarLctoFisTotal::Processar() {
  impl_->Processar();
  // Observers (the front end's capture) see the datasets before the report touches them.
  NotificarProcessar(*this);
}

bool TzFisDPListarLctoFisTotal::UsaSQLite() const {
  return impl_->usaSQLite;
}

std::string TzFisDPListarLctoFisTotal::PastaTemporaria() const {
  return impl_->pasta;
}

void RegistrarProvedorFiscal() {
  RegistrarDM(kClasse, [] { return std::make_unique<TzFisDPListarLctoFisTotal>(); });
}

namespace {
const bool kRegistrado = (RegistrarProvedorFiscal(), true);
}

}  // namespace zfis
