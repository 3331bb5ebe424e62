/*
 * Fills an empty tax book with a repeatable set of made-up companies, persons, launches and tax
 * rows. GerarLivroExemplo checks its arguments, then either writes into a server book in one
 * transaction or builds an SQLite file under a temporary name and renames it when complete. Both
 * paths hand a connection to Gerador, which writes the registers first, since launches point at
 * persons and establishments, then the launches, then the summary added up along the way. Every
 * random choice comes from one Sorteio with a fixed seed, so adding, removing or reordering a draw
 * changes everything drawn after it. Amounts stay in integer cents until they are bound to a
 * statement.
 */
#include "livro/sample.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <vector>

#include "host/data/banco.h"
#include "host/data/postgres.h"
#include "host/data/sqlite.h"
#include "livro/schema.h"

namespace zfis {

namespace fs = std::filesystem;

namespace {

// splitmix64: small, fast, and the same sequence on every platform.
class Sorteio {
 public:
  // The seed is the whole state: two objects built with the same seed and asked the same questions
  // in the same order give the same answers.
  explicit Sorteio(std::uint64_t semente) : s_(semente) {}
  std::uint64_t Proximo() {
    std::uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  int Entre(int a, int b) {  // a..b inclusive
    // The range size is the divisor, so b must not be below a. Entre(0, 2) takes the draw modulo 3
    // and gives 0, 1 or 2. One call uses up exactly one draw.
    return a + static_cast<int>(Proximo() % static_cast<std::uint64_t>(b - a + 1));
  }
  // Takes one draw whatever the outcome; 0 is never true and 100 is true each time, as the draw
  // runs from 1 to 100.
  bool Chance(int porCento) { return Entre(1, 100) <= porCento; }

 private:
  std::uint64_t s_;
};

struct UF {
  const char* sigla;
  int ibge;
  double aliqInterna;
  bool sulSudeste;  // origin of the 7% interstate rate (S/SE without ES)
};

// The position of each row matters: BuscarUF falls back on index 24, and OutraEmpresa picks states
// by index. Inserting or sorting rows changes both.
const UF kUFs[] = {
    {"AC", 12, 19.0, false}, {"AL", 27, 19.0, false}, {"AP", 16, 18.0, false},
    {"AM", 13, 20.0, false}, {"BA", 29, 20.5, false}, {"CE", 23, 20.0, false},
    {"DF", 53, 20.0, false}, {"ES", 32, 17.0, false}, {"GO", 52, 19.0, false},
    {"MA", 21, 22.0, false}, {"MT", 51, 17.0, false}, {"MS", 50, 17.0, false},
    {"MG", 31, 18.0, true},  {"PA", 15, 19.0, false}, {"PB", 25, 20.0, false},
    {"PR", 41, 19.5, true},  {"PE", 26, 20.5, false}, {"PI", 22, 21.0, false},
    {"RJ", 33, 20.0, true},  {"RN", 24, 18.0, false}, {"RS", 43, 17.0, true},
    {"RO", 11, 19.5, false}, {"RR", 14, 20.0, false}, {"SC", 42, 17.0, true},
    {"SP", 35, 18.0, true},  {"SE", 28, 19.0, false}, {"TO", 17, 20.0, false},
};

const UF& BuscarUF(const std::string& sigla) {
  for (const UF& u : kUFs) {
    if (sigla == u.sigla) return u;
  }
  // An unknown abbreviation, "EX" included, gets this row rather than an error, so callers that
  // must tell foreign persons apart test for "EX" themselves.
  return kUFs[24];  // SP
}

// States whose substitution tax carries the FCP.
bool TemFCP(const std::string& uf) {
  return uf == "RJ" || uf == "MG" || uf == "BA" || uf == "PE";
}

double AliqInterestadual(const std::string& de, const std::string& para) {
  const UF& o = BuscarUF(de);
  const UF& d = BuscarUF(para);
  // The direction counts: from SP to BA the rate is 7, from BA to SP it is 12, and between SP and
  // RJ it is 12 both ways. ES has the flag off, so SP to ES is also 7.
  return (o.sulSudeste && !d.sulSudeste) ? 7.0 : 12.0;
}

struct Operacao {
  int codigo;
  const char* descricao;
};

const Operacao kOperacoes[] = {
    {10101, "Compra para comercialização"},
    {10102, "Compra para industrialização"},
    {10103, "Compra de material de uso e consumo"},
    {10104, "Compra de produtor rural"},
    {10105, "Importação de mercadorias"},
    {10201, "Venda de mercadoria adquirida"},
    {10202, "Venda de produção do estabelecimento"},
    {10203, "Exportação de mercadorias"},
    {10301, "Prestação de serviços"},
    {10302, "Tomada de serviços"},
    {11403, "Venda com substituição tributária - retenção"},
    {11407, "Substituição tributária - repasse ao estado de destino"},
};

// Holds bare pointers and owns no text. For kEstabs they point at literals; for the further
// companies they point into Gerador's textos_, which must outlive the row.
struct Estab {
  int empresa;
  int codigo;
  const char* apelido;
  const char* nome;
  const char* uf;
  const char* cnpj;
};

// Lancamentos draws by index, 0 to 2 for company 1 and 3 to 4 for company 2, so the rows must stay
// grouped in this order.
const Estab kEstabs[] = {
    {1, 1, "MATRIZ SP", "Comercial Exemplo Ltda - Matriz", "SP", "11222333000181"},
    {1, 2, "FILIAL RJ", "Comercial Exemplo Ltda - Filial Rio de Janeiro", "RJ", "11222333000262"},
    {1, 3, "FILIAL PR", "Comercial Exemplo Ltda - Filial Curitiba", "PR", "11222333000343"},
    {2, 1, "MATRIZ MG", "Indústria Modelo S.A. - Matriz", "MG", "44555666000199"},
    {2, 7, "FILIAL BA", "Indústria Modelo S.A. - Filial Salvador", "BA", "44555666000709"},
};

// The kind decides which document numbers a person gets in Cadastros and which scenarios may pick
// that person through Sortear.
enum class TipoPessoa { Contribuinte, Consumidor, Isento, Rural, Estrangeiro };

struct Pessoa {
  int codigo;
  std::string uf;
  TipoPessoa tipo;
};

std::string Digitos(Sorteio& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.Entre(0, 9));
  return s;
}

// The access key of an electronic invoice: 43 digits and a modulo-11 check digit.
std::string ChaveAcesso(int ibge, const std::string& data, const std::string& cnpj,
                        const std::string& modelo, int serie, int numero, Sorteio& r) {
  char buf[64];
  // The widths add up to 43: state 2, year 2, month 2, CNPJ 14, model 2, series 3, number 9, a
  // fixed 1, and 8 drawn digits. The date must be "YYYY-MM-DD", as year and month are cut out by
  // position.
  std::snprintf(buf, sizeof buf, "%02d%s%s%s%s%03d%09d1%s", ibge, data.substr(2, 2).c_str(),
                data.substr(5, 2).c_str(), cnpj.c_str(), modelo.c_str(), serie, numero,
                Digitos(r, 8).c_str());
  std::string k = buf;
  int soma = 0, peso = 2;
  // Weights run from the last digit to the first as 2, 3, up to 9, then start again at 2.
  for (auto it = k.rbegin(); it != k.rend(); ++it) {
    soma += (*it - '0') * peso;
    peso = peso == 9 ? 2 : peso + 1;
  }
  // A remainder of 4 gives the digit 7. Remainders 0 and 1 give 11 and 10, which do not fit one
  // digit and become 0.
  int dv = 11 - soma % 11;
  return k + static_cast<char>('0' + (dv >= 10 ? 0 : dv));
}

// Takes cents and a percentage and returns whole cents, with halves rounded away from zero: 18% of
// 12345 is 2222.1, so 2222; 1% of 50 is 0.5, so 1.
std::int64_t Porcento(std::int64_t centavos, double aliq) {
  return std::llround(static_cast<double>(centavos) * aliq / 100.0);
}

double Reais(std::int64_t centavos) {
  return static_cast<double>(centavos) / 100.0;
}

// One tax row before it is written. Amounts are in cents, aliq is a percentage. The scenarios use
// tipo 1 for ICMS, 2 for ISS, 10 for IPI, 11 for FunRural, 12 for complementary ICMS and 13 for
// substitution. Empty cst and ufSubst, and operacao 0, are stored as NULL.
struct LinhaImposto {
  int tipo = 1;
  int operacao = 0;  // 0: the launch's
  std::string cst;
  int cfop = 0;
  double aliq = 0;
  std::int64_t vc = 0, base = 0, valor = 0, isentas = 0, outras = 0, fcpst = 0, stded = 0, adic = 0,
               reducao = 0;
  std::string ufSubst;
};

// Gravar binds these parameters by number, so a column added or moved here needs the same change
// there.
const char* const kInserirLancamento =
    "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem, "
    "data_lcto_fis, data_emissao, modelo, especie_nf, serie_nf, numero_nf, situacao, "
    "chave_acesso, codigo_pessoa, codigo_operacao_fis, valor_documento) VALUES (?1, ?2, ?3, ?4, "
    "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)";

const char* const kInserirImposto =
    "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_operacao_fis, cst, "
    "codigo_cfop, aliq_imposto, valor_contabil, base_imposto, valor_imposto, isentas_imposto, "
    "outras_imposto, valor_fcp_st, valor_st_deduzido, valor_adicional, valor_reducao_base, "
    "sigla_estado_subst) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
    "?15, ?16)";

class Gerador {
 public:
  Gerador(banco::Conexao& db, int escala, int empresas)
      : db_(db), escala_(escala), empresas_(empresas), r_(0x5EED2024ull) {}

  // Writes the book in the caller's transaction.
  ResumoAmostra Gerar() {
    // Secondary indexes of a new SQLite file are built once at the end: cheaper than keeping
    // them up to date row by row.
    std::vector<std::pair<std::string, std::string>> indices;
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have a null sql and cannot be
    // dropped, hence the filter. The names are gathered first and dropped after the query is gone,
    // because a schema change fails while a statement is still reading. On a server the list stays
    // empty and the indexes are kept.
    if (db_.Tipo() == banco::Dialeto::SQLite) {
      auto c = db_.Preparar(
          "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
      while (c->Step()) indices.emplace_back(c->Text(0), c->Text(1));
    }
    for (const auto& [nome, sql] : indices) {
      db_.Executar("DROP INDEX " + sqlite::QuoteIdent(nome));
    }
    // Must come before any launch: it fills pessoas_, from which Sortear picks, and writes the
    // rows that launches refer to.
    Cadastros();
    Lancamentos();
    // Companies after the second come after everything the two-company book draws, so
    // that book stays the same whatever number is asked for.
    for (int codigo = 3; codigo <= empresas_; ++codigo) OutraEmpresa(codigo);
    // Runs the CREATE INDEX text saved above, so the indexes come back exactly as the schema
    // defined them.
    for (const auto& [nome, sql] : indices) db_.Executar(sql);
    // The summary goes last because soma_ is complete only when the last launch and tax row have
    // been written.
    soma_.GravarLivro(db_);
    return resumo_;
  }

 private:
  void Cadastros() {
    db_.Executar(R"SQL(
INSERT INTO empresa (codigo_empresa, nome, cnpj, inscricao_estadual, sigla_estado,
                     codigo_municipio) VALUES (1, 'Comercial Exemplo Ltda', '11222333000181', '110042490114',
                            'SP', '3550308');
)SQL");
    if (empresas_ >= 2) {
      db_.Executar(R"SQL(
INSERT INTO empresa (codigo_empresa, nome, cnpj, inscricao_estadual, sigla_estado,
                     codigo_municipio) VALUES (2, 'Indústria Modelo S.A.', '44555666000199', '0623079040081',
                            'MG', '3106200');
)SQL");
    }
    for (const Estab& e : kEstabs) {
      // A one-company book leaves out the establishments of company 2, and their draws as well, so
      // its later draws differ from those of the two-company book.
      if (e.empresa <= empresas_) GravarEstab(e);
    }
    auto op = db_.Preparar(
        "INSERT INTO operacao_fiscal (codigo_operacao_fis, descricao) VALUES (?1, ?2)");
    for (const Operacao& o : kOperacoes) op->Bind(1, o.codigo).Bind(2, o.descricao).Run();

    auto pesp = db_.Preparar(
        "INSERT INTO pessoa (codigo_pessoa, codigo_participante, nome, cnpj, cpf, "
        "inscricao_estadual, sigla_estado, codigo_municipio, codigo_pais, "
        "produtor_rural) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    banco::Comando& pes = *pesp;
    int codigo = 100;
    // Adds one person to the table and to pessoas_. One statement serves all persons, so each
    // parameter is bound for each person, NULL included; otherwise a value from the person before
    // could remain.
    auto nova = [&](const std::string& nome, const std::string& uf, int ibge, TipoPessoa tipo,
                    const std::string& pais) {
      ++codigo;
      // Decides between CNPJ and CPF. Contributors and exempt persons get a CNPJ, consumers and
      // rural producers a CPF, and foreigners, counted here as companies, get neither.
      bool juridica = tipo == TipoPessoa::Contribuinte || tipo == TipoPessoa::Isento ||
                      tipo == TipoPessoa::Estrangeiro;
      pes.Bind(1, codigo).Bind(2, "P" + std::to_string(codigo)).Bind(3, nome);
      if (juridica && tipo != TipoPessoa::Estrangeiro) {
        pes.Bind(4, Digitos(r_, 14));
      } else {
        pes.BindNull(4);
      }
      if (!juridica) {
        pes.Bind(5, Digitos(r_, 11));
      } else {
        pes.BindNull(5);
      }
      switch (tipo) {
        case TipoPessoa::Contribuinte:
        case TipoPessoa::Rural:
          pes.Bind(6, Digitos(r_, 9));
          break;
        case TipoPessoa::Isento:
          pes.Bind(6, std::string("ISENTO"));
          break;
        default:
          pes.BindNull(6);
      }
      pes.Bind(7, uf);
      if (ibge) {
        // The state code becomes the first two of seven digits: 35 with a draw of 250 gives
        // 3500250. Foreign persons pass 0, get NULL and use no draw.
        pes.Bind(8, std::to_string(ibge * 100000 + r_.Entre(100, 999)));
      } else {
        pes.BindNull(8);
      }
      pes.Bind(9, pais).Bind(10, tipo == TipoPessoa::Rural ? 1 : 0);
      pes.Run();
      pessoas_.push_back({codigo, uf, tipo});
    };
    int i = 0;
    // Each state gets two contributors and a consumer; each fourth state from the first adds an
    // exempt person and each third a rural producer. With 27 states that is 81 + 7 + 9, and with
    // the four foreigners 101 persons, coded 101 to 201.
    for (const UF& u : kUFs) {
      std::string uf = u.sigla;
      nova("Distribuidora " + uf + " Ltda", uf, u.ibge, TipoPessoa::Contribuinte, "1058");
      nova("Atacado Central " + uf + " S.A.", uf, u.ibge, TipoPessoa::Contribuinte, "1058");
      nova("Consumidor Final " + uf, uf, u.ibge, TipoPessoa::Consumidor, "1058");
      if (i % 4 == 0) nova("Serviços " + uf + " Ltda", uf, u.ibge, TipoPessoa::Isento, "1058");
      if (i % 3 == 0) nova("Produtor Rural " + uf, uf, u.ibge, TipoPessoa::Rural, "1058");
      ++i;
    }
    nova("Global Trading Inc.", "EX", 0, TipoPessoa::Estrangeiro, "2496");
    nova("Importadora del Plata S.A.", "EX", 0, TipoPessoa::Estrangeiro, "0639");
    nova("Shenzhen Components Co.", "EX", 0, TipoPessoa::Estrangeiro, "1600");
    nova("Europa Handels GmbH", "EX", 0, TipoPessoa::Estrangeiro, "0230");
  }

  const Pessoa& Sortear(std::initializer_list<TipoPessoa> tipos) {
    // Draws from all persons until one has a wanted kind, so matching persons are equally likely
    // and the number of draws used varies. It would never end if no person had a kind in `tipos`.
    // The reference stays valid because pessoas_ does not grow after Cadastros.
    for (;;) {
      const Pessoa& p =
          pessoas_[static_cast<std::size_t>(r_.Entre(0, static_cast<int>(pessoas_.size()) - 1))];
      for (TipoPessoa t : tipos) {
        if (p.tipo == t) return p;
      }
    }
  }

  // A CFOP for the movement, the two states and the last three digits.
  static int Cfop(bool saida, const std::string& ufEstab, const std::string& ufPessoa, int final) {
    // The first digit is 1 within the state, 2 from another state and 3 from abroad, with 4 added
    // for an exit. A sale from SP to RJ with final 102 gives 2 + 4, so 6102; an import gives 3102.
    // `final` must stay below 1000.
    int primeiro = ufPessoa == "EX" ? 3 : (ufPessoa == ufEstab ? 1 : 2);
    return (primeiro + (saida ? 4 : 0)) * 1000 + final;
  }

  // A launch being drawn: its establishment, movement, operation, person, model and rows.
  struct Documento {
    const Estab* estab = nullptr;
    std::string ufEstab;
    double interna = 0;  // the internal ICMS rate of the establishment's state
    bool saida = true;
    int operacao = 10201;
    const Pessoa* pessoa = nullptr;
    std::string modelo = "55", especie = "NFE";
    std::vector<std::int64_t> valores;  // one per analytical row
    std::vector<LinhaImposto> linhas;
  };

  // The launches, each of one scenario. The draws of the sorteio come in a fixed order
  // (establishment, scenario, rows and their values, the scenario's own, date, series,
  // number, access key): the frozen sample depends on it.
  void Lancamentos() {
    auto lct = db_.Preparar(kInserirLancamento);
    auto imp = db_.Preparar(kInserirImposto);
    TDateTime inicio = 0;
    TryISOToDate(kInicioAmostra, inicio);
    std::map<std::string, int> numeracao;
    const int total = 1500 * escala_;
    for (int chave = 1; chave <= total; ++chave) {
      const Estab* estab =
          empresas_ == 1 || r_.Chance(60) ? &kEstabs[r_.Entre(0, 2)] : &kEstabs[r_.Entre(3, 4)];
      Lancamento(*lct, *imp, chave, estab, inicio, numeracao);
    }
  }

  // Writes the company's own row and its establishment's.
  void GravarEstab(const Estab& e) {
    auto est = db_.Preparar(
        "INSERT INTO estabelecimento (codigo_empresa, codigo_estab, apelido, nome, cnpj, "
        "inscricao_estadual, sigla_estado, codigo_municipio) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
        "?8)");
    // Writes only into estabelecimento; the empresa row has to be there already, and both callers
    // insert it first.
    const UF& u = BuscarUF(e.uf);
    est->Bind(1, e.empresa).Bind(2, e.codigo).Bind(3, e.apelido);
    est->Bind(4, e.nome).Bind(5, e.cnpj).Bind(6, Digitos(r_, 12));
    est->Bind(7, e.uf).Bind(8, std::to_string(u.ibge * 100000 + 308));
    est->Run();
  }

  // A CNPJ's two check digits after its first twelve.
  static std::string ComDigitos(std::string base) {
    // The first pass covers 12 digits and skips the leading weight 6; the second covers 13, with
    // the digit just added, and uses them all. For 112223330001 the sums are 102 and 120, the
    // remainders 3 and 10, and the digits 8 and 1, as in the first row of kEstabs.
    for (int n : {12, 13}) {
      int soma = 0;
      for (int i = 0; i < n; ++i) {
        static const int pesos[] = {6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2};
        soma += (base[static_cast<std::size_t>(i)] - '0') * pesos[13 - n + i];
      }
      const int resto = soma % 11;
      base += static_cast<char>('0' + (resto < 2 ? 0 : 11 - resto));
    }
    return base;
  }

  // A further commercial company of the size of the first two's average: a head office
  // and a branch in two states, its own launches after all of the book's.
  void OutraEmpresa(int codigo) {
    const int nUfs = static_cast<int>(sizeof kUFs / sizeof kUFs[0]);
    // Company 3 gets indices 21 and 24, so RO and SP. The two always differ, being 3 apart in a
    // table of 27.
    const UF& sede = kUFs[(codigo * 7) % nUfs];
    const UF& filial = kUFs[(codigo * 7 + 3) % nUfs];
    char raiz[16];
    // Spreads the companies over distinct eight-digit roots: company 3 gets 30003039 and the
    // highest allowed, 999, gets 31011987, still eight digits.
    std::snprintf(raiz, sizeof raiz, "%08d", 30000000 + codigo * 1013);
    // Keeps the text alive for the pointers in Estab. A deque does not move its elements when it
    // grows at the end; in a vector, short strings stored inside the object would move and leave
    // the pointers dangling.
    auto texto = [this](std::string t) { return textos_.emplace_back(std::move(t)).c_str(); };
    const std::string nome = "Comércio Exemplo " + std::to_string(codigo) + " Ltda";
    const std::string cnpjSede = ComDigitos(std::string(raiz) + "0001");
    auto emp = db_.Preparar(
        "INSERT INTO empresa (codigo_empresa, nome, cnpj, inscricao_estadual, sigla_estado, "
        "codigo_municipio) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    emp->Bind(1, codigo).Bind(2, nome).Bind(3, cnpjSede).Bind(4, Digitos(r_, 12));
    emp->Bind(5, sede.sigla).Bind(6, std::to_string(sede.ibge * 100000 + 308)).Run();
    // `m` stays usable after `f` is added for the same reason: outros_ is a deque too.
    Estab& m = outros_.emplace_back(Estab{codigo, 1, texto(std::string("MATRIZ ") + sede.sigla),
                                          texto(nome + " - Matriz"), sede.sigla, texto(cnpjSede)});
    Estab& f = outros_.emplace_back(Estab{codigo, 2, texto(std::string("FILIAL ") + filial.sigla),
                                          texto(nome + " - Filial"), filial.sigla,
                                          texto(ComDigitos(std::string(raiz) + "0002"))});
    GravarEstab(m);
    GravarEstab(f);

    auto lct = db_.Preparar(kInserirLancamento);
    auto imp = db_.Preparar(kInserirImposto);
    TDateTime inicio = 0;
    TryISOToDate(kInicioAmostra, inicio);
    std::map<std::string, int> numeracao;
    // Half of the 1500 per scale unit that the first two companies share.
    const int total = 750 * escala_;
    for (int i = 0; i < total; ++i) {
      const Estab* estab = r_.Chance(65) ? &m : &f;
      // Keys go on from the highest used so far: at scale 1 company 3 starts at 1501.
      Lancamento(*lct, *imp, ++ultimaChave_, estab, inicio, numeracao);
    }
  }

  // One launch of `estab`, of a scenario drawn.
  void Lancamento(banco::Comando& lct, banco::Comando& imp, int chave, const Estab* estab,
                  TDateTime inicio, std::map<std::string, int>& numeracao) {
    ultimaChave_ = std::max(ultimaChave_, chave);
    {
      Documento d;
      d.estab = estab;
      d.ufEstab = d.estab->uf;
      d.interna = BuscarUF(d.ufEstab).aliqInterna;
      // One draw picks the scenario through the running limits below: 28% goods sales, 20%
      // purchases, 14% sales with substitution, 8% services, 10% industrial sales, 6% rural
      // purchases, 5% interstate purchases for use, 7% abroad and 2% consumer invoices.
      const int cenario = r_.Entre(1, 100);
      // The second draw happens only when the first fails, which gives one row in 55% of launches,
      // two in 31.5% and three in 13.5%. There is always at least one, which Gravar relies on.
      const int nLinhas = r_.Chance(55) ? 1 : (r_.Chance(70) ? 2 : 3);
      // In cents: from 50.00 to 20,000.00 per row.
      for (int i = 0; i < nLinhas; ++i) d.valores.push_back(r_.Entre(5000, 2000000));

      if (cenario <= 28) {
        VendaMercadorias(d);
      } else if (cenario <= 48) {
        CompraMercadorias(d);
      } else if (cenario <= 62) {
        VendaComSubstituicao(d);
      } else if (cenario <= 70) {
        Servicos(d);
      } else if (cenario <= 80) {
        VendaIndustrial(d);
      } else if (cenario <= 86) {
        CompraProdutorRural(d);
      } else if (cenario <= 91) {
        CompraInterestadualUso(d);
      } else if (cenario <= 98) {
        Exterior(d);
      } else {
        CupomConsumidor(d);
      }
      Gravar(lct, imp, chave, d, inicio, numeracao);
    }
  }

  // ---- the scenarios ----

  // Sale of goods.
  void VendaMercadorias(Documento& d) {
    const Estab& e = *d.estab;
    // The kinds mix in proportion to the persons of each that exist: 54 contributors, 27 consumers
    // and 7 exempt.
    d.pessoa = &Sortear({TipoPessoa::Contribuinte, TipoPessoa::Contribuinte, TipoPessoa::Consumidor,
                         TipoPessoa::Isento});
    // Company 2 sells its own production, with CFOP ending 101; any other company, the further
    // ones included, resells goods, with 102.
    d.operacao = e.empresa == 2 ? 10202 : 10201;
    int final = e.empresa == 2 ? 101 : 102;
    for (auto v : d.valores) {
      d.linhas.push_back(
          Icms(Cfop(true, d.ufEstab, d.pessoa->uf, final), v, AliqPara(d, d.pessoa->uf)));
    }
  }

  // Purchase of goods, some with substitution tax.
  void CompraMercadorias(Documento& d) {
    const Estab& e = *d.estab;
    // Set before the rows are built, because AliqPara reads it to know which side is the origin.
    d.saida = false;
    d.pessoa = &Sortear({TipoPessoa::Contribuinte});
    d.operacao = e.empresa == 2 ? 10102 : 10101;
    int final = e.empresa == 2 ? 101 : 102;
    for (auto v : d.valores) {
      if (r_.Chance(15)) {
        int cfop = Cfop(false, d.ufEstab, d.pessoa->uf, 403);
        LinhaImposto l = ComST(cfop, v, AliqPara(d, d.pessoa->uf));
        d.linhas.push_back(l);
        // On a purchase the goods end up at the establishment, so its own state sets the
        // substitution rate. Operation 0 leaves the row under the launch's operation.
        d.linhas.push_back(Substituicao(l, d.ufEstab, 0));
      } else {
        d.linhas.push_back(
            Icms(Cfop(false, d.ufEstab, d.pessoa->uf, final), v, AliqPara(d, d.pessoa->uf)));
      }
    }
  }

  // Sale with substitution tax: 11403, and 11407 rows.
  void VendaComSubstituicao(Documento& d) {
    const Estab& e = *d.estab;
    d.pessoa = &Sortear({TipoPessoa::Contribuinte});
    d.operacao = 11403;
    int final = e.empresa == 2 ? 401 : 403;
    // Both are drawn once per launch and before the rows, so the draws taken here do not depend on
    // how many rows there are.
    bool repete = r_.Chance(40), outro = r_.Chance(12);
    for (std::size_t i = 0; i < d.valores.size(); ++i) {
      int cfop = Cfop(true, d.ufEstab, d.pessoa->uf, final);
      LinhaImposto l = ComST(cfop, d.valores[i], AliqPara(d, d.pessoa->uf));
      d.linhas.push_back(l);
      // On a sale the recipient's state sets the substitution rate and is stored as the state of
      // the row.
      LinhaImposto st = Substituicao(l, d.pessoa->uf, 11403);
      d.linhas.push_back(st);
      // Repeats the first substitution row with identical amounts under 11407, so the same tax
      // stands under two operations.
      if (i == 0 && repete) {
        LinhaImposto dup = st;
        dup.operacao = 11407;
        d.linhas.push_back(dup);
      }
      // Adds to the last row a second 11407 row with half the amounts and one cent more of tax: a
      // valor of 1000 gives 501. With a single analytical row and both draws true, that row gets
      // both extras.
      if (i + 1 == d.valores.size() && outro) {
        LinhaImposto ant = st;
        ant.operacao = 11407;
        ant.base = Porcento(st.base, 50);
        ant.valor = Porcento(st.valor, 50) + 1;
        ant.fcpst = Porcento(st.fcpst, 50);
        ant.stded = 0;
        d.linhas.push_back(ant);
      }
    }
  }

  // Services (ISS).
  void Servicos(Documento& d) {
    d.saida = r_.Chance(70);
    d.pessoa = &Sortear({TipoPessoa::Contribuinte, TipoPessoa::Isento, TipoPessoa::Consumidor});
    d.operacao = d.saida ? 10301 : 10302;
    d.modelo = "99";
    d.especie = "NFSE";
    for (auto v : d.valores) {
      LinhaImposto l;
      l.tipo = 2;
      l.cfop = Cfop(d.saida, d.ufEstab, d.pessoa->uf, 933);
      l.vc = v;
      // An exempt service keeps rate, base and tax at zero and skips the rate draw; the others
      // draw a whole rate from 2 to 5 percent.
      if (r_.Chance(10)) {
        l.isentas = v;
      } else {
        l.aliq = r_.Entre(2, 5);
        l.base = v;
        l.valor = Porcento(v, l.aliq);
      }
      d.linhas.push_back(l);
    }
  }

  // Industrial sale with IPI (company 2), else plain sale.
  void VendaIndustrial(Documento& d) {
    const Estab& e = *d.estab;
    d.pessoa = &Sortear({TipoPessoa::Contribuinte});
    d.operacao = e.empresa == 2 ? 10202 : 10201;
    for (auto v : d.valores) {
      int cfop = Cfop(true, d.ufEstab, d.pessoa->uf, e.empresa == 2 ? 101 : 102);
      d.linhas.push_back(Icms(cfop, v, AliqPara(d, d.pessoa->uf)));
      // The other companies stop here with the ICMS row alone and take no draw for IPI.
      if (e.empresa != 2) continue;
      LinhaImposto ipi;
      ipi.tipo = 10;
      ipi.cfop = cfop;
      ipi.vc = v;
      int caso = r_.Entre(1, 100);
      if (caso <= 10) {
        ipi.cst = "52";
        ipi.isentas = v;
      } else if (caso <= 15) {
        ipi.cst = "99";
        ipi.outras = v;
      } else {
        ipi.cst = "50";
        // Reached only from 16 up, so the remainder just spreads three rates: 16 gives 10%, 17
        // gives 15% and 18 gives 5%.
        ipi.aliq = caso % 3 == 0 ? 5.0 : (caso % 3 == 1 ? 10.0 : 15.0);
        ipi.base = v;
        ipi.valor = Porcento(v, ipi.aliq);
      }
      d.linhas.push_back(ipi);
    }
  }

  // Purchase from a rural producer (FunRural).
  void CompraProdutorRural(Documento& d) {
    d.saida = false;
    d.pessoa = &Sortear({TipoPessoa::Rural});
    d.operacao = 10104;
    for (auto v : d.valores) {
      int cfop = Cfop(false, d.ufEstab, d.pessoa->uf, 101);
      LinhaImposto l;
      l.tipo = 1;
      l.cst = "51";
      l.cfop = cfop;
      l.vc = v;
      l.outras = v;  // deferred ICMS
      d.linhas.push_back(l);
      // A second row over the same value: 1000.00 gives 15.00 of tax. It repeats vc, which Gravar
      // leaves out of the document total because its type differs from the first row's.
      LinhaImposto f;
      f.tipo = 11;
      f.cfop = cfop;
      f.vc = v;
      f.aliq = 1.5;
      f.base = v;
      f.valor = Porcento(v, 1.5);
      d.linhas.push_back(f);
    }
  }

  // Interstate purchase for use: complementary ICMS.
  void CompraInterestadualUso(Documento& d) {
    d.saida = false;
    // Draws again until the supplier is from another state; an in-state purchase would have no
    // rate difference to charge.
    do {
      d.pessoa = &Sortear({TipoPessoa::Contribuinte});
    } while (d.pessoa->uf == d.ufEstab || d.pessoa->uf == "EX");
    d.operacao = 10103;
    for (auto v : d.valores) {
      int cfop = Cfop(false, d.ufEstab, d.pessoa->uf, 556);
      double inter = AliqInterestadual(d.pessoa->uf, d.ufEstab);
      LinhaImposto l;
      l.tipo = 1;
      l.cst = "00";
      l.cfop = cfop;
      l.vc = v;
      l.aliq = inter;
      l.base = v;
      l.valor = Porcento(v, inter);
      d.linhas.push_back(l);
      LinhaImposto c;
      c.tipo = 12;
      c.cfop = cfop;
      c.vc = v;
      // The gap between the internal and the interstate rate: goods from SP to BA pay 7 on the
      // way, and BA's 20.5 leaves 13.5. It is always positive, as the lowest internal rate in kUFs
      // is 17 and the highest interstate rate 12.
      c.aliq = d.interna - inter;
      c.base = v;
      c.valor = Porcento(v, c.aliq);
      d.linhas.push_back(c);
    }
  }

  // Abroad: exports and imports.
  void Exterior(Documento& d) {
    const Estab& e = *d.estab;
    d.saida = r_.Chance(55);
    d.pessoa = &Sortear({TipoPessoa::Estrangeiro});
    d.operacao = d.saida ? 10203 : 10105;
    for (auto v : d.valores) {
      LinhaImposto l;
      l.tipo = 1;
      // Exports give 7101 for company 2 and 7102 for the others; imports give 3102 for all.
      l.cfop = Cfop(d.saida, d.ufEstab, "EX", d.saida ? (e.empresa == 2 ? 101 : 102) : 102);
      l.vc = v;
      if (d.saida) {
        l.cst = "41";
        l.isentas = v;
      } else {
        l.cst = "00";
        l.aliq = d.interna;
        l.base = v;
        l.valor = Porcento(v, d.interna);
      }
      d.linhas.push_back(l);
    }
  }

  // Consumer invoice without a person.
  void CupomConsumidor(Documento& d) {
    d.operacao = 10201;
    d.modelo = "65";
    d.especie = "NFCE";
    // Without a person there is no state to compare, so the in-state CFOP and the internal rate
    // are fixed. Values are a tenth of the drawn ones, cut to whole cents: 12345 becomes 1234.
    for (auto v : d.valores) d.linhas.push_back(Icms(5102, v / 10, d.interna));
  }

  // ---- rows shared by the scenarios ----

  // An ICMS row: exempt, other amounts, reduced base or taxed, by a draw.
  LinhaImposto Icms(int cfop, std::int64_t vc, double aliq) {
    LinhaImposto l;
    l.tipo = 1;
    l.cfop = cfop;
    l.vc = vc;
    // Gives 8% exempt, 6% other amounts, 8% reduced base and 78% taxed. In each case base, isentas
    // and outras add up to vc.
    int caso = r_.Entre(1, 100);
    if (caso <= 8) {  // exempt
      l.cst = "40";
      l.isentas = vc;
    } else if (caso <= 14) {  // other amounts
      l.cst = "90";
      l.outras = vc;
    } else if (caso <= 22) {  // reduced base
      l.cst = "20";
      l.aliq = aliq;
      l.base = Porcento(vc, 60);
      // Found by subtraction, not as 40%, so rounding cannot break the sum: 10001 gives a base of
      // 6001 and 4000 exempt.
      l.isentas = vc - l.base;
      l.reducao = l.isentas;
      l.valor = Porcento(l.base, aliq);
    } else {
      l.cst = "00";
      l.aliq = aliq;
      l.base = vc;
      l.valor = Porcento(vc, aliq);
    }
    return l;
  }

  // A taxed ICMS row that carries substitution tax beside it.
  static LinhaImposto ComST(int cfop, std::int64_t vc, double aliq) {
    // Takes no draw, unlike Icms: the base is always the full value, which Substituicao then
    // builds on.
    LinhaImposto l;
    l.tipo = 1;
    l.cst = "10";
    l.cfop = cfop;
    l.vc = vc;
    l.aliq = aliq;
    l.base = vc;
    l.valor = Porcento(vc, aliq);
    return l;
  }

  // The ICMS rate between the establishment and a person of state `ufPessoa`.
  static double AliqPara(const Documento& d, const std::string& ufPessoa) {
    if (ufPessoa == d.ufEstab) return d.interna;
    // Origin comes first. An SP establishment selling to BA uses 7, but buying from BA uses 12.
    return d.saida ? AliqInterestadual(d.ufEstab, ufPessoa)
                   : AliqInterestadual(ufPessoa, d.ufEstab);
  }

  // Numbers the launch and writes it with its tax rows.
  void Gravar(banco::Comando& lct, banco::Comando& imp, int chave, const Documento& d,
              TDateTime inicio, std::map<std::string, int>& numeracao) {
    const Estab& e = *d.estab;
    const std::vector<LinhaImposto>& linhas = d.linhas;
    std::string data = DateToISO(inicio + r_.Entre(0, 90));
    int serie = r_.Chance(85) ? 1 : 2;
    int numero;
    if (d.saida) {
      std::string chaveNum = std::to_string(e.empresa) + "/" + std::to_string(e.codigo) + "/" +
                             d.modelo + "/" + std::to_string(serie);
      // Exits are numbered in sequence per company, establishment, model and series. try_emplace
      // leaves an existing counter alone, and a new one starts at 1000, so the first number is
      // 1001. Entries below take a random number instead.
      auto it = numeracao.try_emplace(chaveNum, 1000).first;
      numero = ++it->second;
    } else {
      numero = r_.Entre(1, 999999);
    }
    std::int64_t total = 0;
    for (const auto& l : linhas) {
      // Each value appears once per tax, so only rows of the first row's type count, and only
      // those without an operation of their own. A rural purchase of 1000.00 has an ICMS and a
      // FunRural row of 1000.00 each and totals 1000.00, not 2000.00.
      if (l.tipo == linhas.front().tipo && l.operacao == 0) total += l.vc;
    }
    std::string acesso;
    // Services, with model 99, get no key: the column is NULL and the key's eight digits are not
    // drawn.
    if (d.modelo == "55" || d.modelo == "65") {
      acesso = ChaveAcesso(BuscarUF(d.ufEstab).ibge, data, e.cnpj, d.modelo, serie, numero, r_);
    }

    lct.Bind(1, chave)
        .Bind(2, e.empresa)
        .Bind(3, e.codigo)
        .Bind(4, std::string(d.saida ? "B" : "A"));
    lct.Bind(5, data).Bind(6, data).Bind(7, d.modelo).Bind(8, d.especie);
    lct.Bind(9, std::to_string(serie)).Bind(10, numero).Bind(11, std::string("00"));
    if (acesso.empty()) {
      lct.BindNull(12);
    } else {
      lct.Bind(12, acesso);
    }
    if (d.pessoa) {
      lct.Bind(13, d.pessoa->codigo);
    } else {
      lct.BindNull(13);
    }
    lct.Bind(14, d.operacao).Bind(15, Reais(total));
    lct.Run();
    // Repeats to the summary what was just inserted, with 0 for no person. A change to the bound
    // values has to be made here too, or the summary will not match the rows.
    soma_.Lancamento(chave, e.empresa, e.codigo, data, d.saida ? "B" : "A",
                     d.pessoa ? d.pessoa->codigo : 0, "00", d.operacao);
    ++resumo_.lancamentos;

    for (const auto& l : linhas) {
      imp.Bind(1, chave).Bind(2, l.tipo);
      if (l.operacao) {
        imp.Bind(3, l.operacao);
      } else {
        imp.BindNull(3);
      }
      if (l.cst.empty()) {
        imp.BindNull(4);
      } else {
        imp.Bind(4, l.cst);
      }
      imp.Bind(5, l.cfop).Bind(6, l.aliq).Bind(7, Reais(l.vc)).Bind(8, Reais(l.base));
      imp.Bind(9, Reais(l.valor)).Bind(10, Reais(l.isentas)).Bind(11, Reais(l.outras));
      imp.Bind(12, Reais(l.fcpst)).Bind(13, Reais(l.stded)).Bind(14, Reais(l.adic));
      imp.Bind(15, Reais(l.reducao));
      if (l.ufSubst.empty()) {
        imp.BindNull(16);
      } else {
        imp.Bind(16, l.ufSubst);
      }
      imp.Run();
      // Must follow the soma_.Lancamento call for the same launch, and takes the amounts in the
      // order of the insert, without the base reduction.
      soma_.Linha(l.tipo, l.operacao, l.cfop,
                  {Reais(l.vc), Reais(l.base), Reais(l.valor), Reais(l.isentas), Reais(l.outras),
                   Reais(l.fcpst), Reais(l.stded), Reais(l.adic)});
      ++resumo_.impostos;
    }
  }

  // A substitution-tax row (type 13) for the ICMS row `icms` of a line: the same CFOP and
  // rate (one analytical row of the document carries both), the substitution computed
  // with the internal rate of the state `uf`.
  LinhaImposto Substituicao(const LinhaImposto& icms, const std::string& uf, int operacao) {
    // For 1000.00 from SP to RJ at 12%, the base is 1400.00, RJ's 20% of it is 280.00, and taking
    // off the 120.00 of own ICMS leaves 160.00. RJ also charges FCP, 2% of the base, so 28.00.
    LinhaImposto st;
    st.tipo = 13;
    st.operacao = operacao;
    st.cst = "10";
    st.cfop = icms.cfop;
    st.vc = icms.vc;
    st.aliq = icms.aliq;
    st.base = Porcento(icms.vc, 140);  // 40% added value
    // The own ICMS is deducted because it was already charged on the same goods; the floor keeps
    // the tax from going below zero.
    st.valor = std::max<std::int64_t>(0, Porcento(st.base, BuscarUF(uf).aliqInterna) - icms.valor);
    if (TemFCP(uf)) st.fcpst = Porcento(st.base, 2);
    // Both draws are taken for each row, after the tax is known: one row in about seven gets a
    // deduction of 10% of the tax, one in five an addition of 1% of the value.
    if (r_.Chance(15)) st.stded = Porcento(st.valor, 10);
    if (r_.Chance(20)) st.adic = Porcento(icms.vc, 1);
    st.ufSubst = uf;
    return st;
  }

  banco::Conexao& db_;
  int escala_;
  int empresas_;
  // Highest launch key used so far, kept by Lancamento so that further companies can carry on from
  // it.
  int ultimaChave_ = 0;
  std::deque<std::string> textos_;  // the further companies' names (Estab points into them)
  std::deque<Estab> outros_;
  Sorteio r_;
  // Filled only by Cadastros. Documento keeps pointers into it, so adding persons while launches
  // are being drawn would leave them dangling.
  std::vector<Pessoa> pessoas_;
  ResumoAmostra resumo_;
  SomaResumo soma_;  // of the rows written: the book's summary
};

// A server book is written in one transaction, and only when it has no company yet: the
// sample's codes and keys are fixed.
ResumoAmostra GerarNoServidor(const std::string& alvo, int escala, int empresas) {
  auto livro = LivroFiscal::AbrirGravacao(alvo);
  livro->IniciarGravacao();
  banco::Conexao& c = livro->Banco();
  banco::Transacao t(c, banco::Transacao::Iniciada{});
  livro->TravarGravacao("livro de exemplo");
  // One row is enough to refuse. The test stands inside the transaction and after TravarGravacao,
  // and throwing here leaves before the sample has written anything.
  if (c.Preparar("SELECT 1 FROM empresa LIMIT 1")->Step()) {
    throw Exception("O livro fiscal '" + banco::AlvoSemSenha(alvo) +
                    "' já tem empresas; o livro de exemplo só é gravado num livro vazio.");
  }
  ResumoAmostra resumo = Gerador(c, escala, empresas).Gerar();
  AcertarChavesLivro(c);  // the next import's keys and codes come after the sample's
  t.Confirmar();
  return resumo;
}

}  // namespace

ResumoAmostra GerarLivroExemplo(const std::string& caminho, int escala, int empresas) {
  if (escala < 1) throw Exception("A escala do livro de exemplo deve ser positiva.");
  if (empresas < 1 || empresas > 999)
    throw Exception("O número de empresas do livro de exemplo vai de 1 a 999.");
  // Comes before the file checks, since a server target is not a path.
  if (banco::EAlvoPostgreSQL(caminho)) return GerarNoServidor(caminho, escala, empresas);
  std::error_code ec;
  if (fs::exists(caminho, ec)) {
    throw Exception("O arquivo '" + caminho + "' já existe; o livro de exemplo não o substitui.");
  }
  fs::path destino(caminho);
  fs::path pasta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
  // The temporary file sits in the destination's own folder because a rename works only within one
  // file system.
  std::string modelo = (pasta / (destino.filename().string() + ".gerando-XXXXXX")).string();
  // mkstemp creates the file and writes the final name over the X's, so from here on modelo holds
  // the real path.
  int fd = ::mkstemp(modelo.data());
  if (fd < 0) throw Exception("Não foi possível criar o livro de exemplo em '" + caminho + "'.");
  // mkstemp makes the file private; a book gets the usual permissions.
  mode_t mascara = ::umask(0);
  ::umask(mascara);
  ::fchmod(fd, 0666 & ~mascara);
  ::close(fd);
  // Deletes the unfinished file on any way out by exception. It is declared before the database
  // block, so the connection is closed by the time it runs.
  struct Remover {
    std::string caminho;
    bool ativo = true;
    ~Remover() {
      if (ativo) {
        std::error_code e;
        fs::remove(caminho, e);
        fs::remove(caminho + "-journal", e);
      }
    }
  } remover{modelo};

  ResumoAmostra resumo;
  {
    sqlite3* bruto = nullptr;
    // No create flag is needed: mkstemp has left an empty file, which SQLite takes as an empty
    // database.
    int rc = sqlite3_open_v2(modelo.c_str(), &bruto, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // Takes ownership before rc is checked, because sqlite3_open_v2 usually returns a handle even
    // on failure, and that handle must be closed too.
    sqlite::DbPtr db(bruto);
    if (rc != SQLITE_OK) sqlite::Raise(bruto, "Não foi possível criar o livro de exemplo");
    // A scratch file until the rename: speed over durability.
    sqlite::Exec(db.get(), "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;");
    CriarEsquemaLivro(db.get());
    auto conexao = banco::ConexaoSQLite(db.get());
    banco::Transacao t(*conexao);
    // With the journal off SQLite cannot roll back, so a failure in here is undone by Remover
    // deleting the file.
    resumo = Gerador(*conexao, escala, empresas).Gerar();
    t.Confirmar();
  }
  // The block above has closed the database by now, so the file is complete when it gets its final
  // name.
  fs::rename(modelo, destino, ec);
  if (ec) {
    throw Exception("Não foi possível gravar o livro de exemplo em '" + caminho +
                    "': " + ec.message());
  }
  // Switched off only after the rename has worked; a failed rename throws above and still deletes
  // the temporary file.
  remover.ativo = false;
  return resumo;
}

}  // namespace zfis
