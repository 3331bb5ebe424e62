#include "livro/conferencia/conferencia.h"

#include <cmath>
#include <set>
#include <sstream>

#include "host/data/banco.h"
#include "livro/schema.h"

namespace zfis {

namespace {

double Centavos(double v) {
  return std::round(v * 100.0) / 100.0;
}

// "1.234,56" (the report's numbers) to 1234.56; "" is 0.
double NumeroBr(const std::string& texto) {
  std::string s;
  for (char c : texto) {
    if (c == '.') continue;
    s.push_back(c == ',' ? '.' : c);
  }
  if (s.empty()) return 0;
  try {
    return std::stod(s);
  } catch (const std::exception&) {
    throw Exception("Valor do relatório que não é um número: '" + texto + "'.");
  }
}

// The value of a variable in a section-log line (name="value", quotes doubled inside).
bool ValorDoLog(const std::string& linha, const std::string& nome, std::string& valor) {
  const std::string chave = " " + nome + "=\"";
  const size_t p = linha.find(chave);
  if (p == std::string::npos) return false;
  valor.clear();
  for (size_t i = p + chave.size(); i < linha.size(); ++i) {
    if (linha[i] == '"') {
      if (i + 1 < linha.size() && linha[i + 1] == '"') {
        valor.push_back('"');
        ++i;
        continue;
      }
      return true;
    }
    valor.push_back(linha[i]);
  }
  return true;
}

std::string Lista(const std::vector<int>& v) {
  std::string r;
  for (int x : v) r += (r.empty() ? "" : ",") + std::to_string(x);
  return r;
}

}  // namespace

std::vector<ApuracaoLivro> LerApuracoes(const std::string& caminho,
                                        const FiltroConferencia& filtro) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  banco::Conexao& db = livro->Banco();
  std::string sql =
      "SELECT a.id, a.codigo_empresa, a.codigo_estab, e.nome, f.apelido, a.data_inicial, "
      "a.data_final, a.vl_tot_debitos, a.vl_tot_creditos, a.vl_aj_debitos + "
      "a.vl_tot_aj_debitos, a.vl_aj_creditos + a.vl_tot_aj_creditos, a.vl_estornos_cred, "
      "a.vl_estornos_deb, a.vl_sld_apurado, a.vl_icms_recolher, a.vl_sld_credor_transportar "
      "FROM apuracao_icms a JOIN empresa e ON e.codigo_empresa = a.codigo_empresa "
      "JOIN estabelecimento f ON f.codigo_empresa = a.codigo_empresa AND f.codigo_estab = "
      "a.codigo_estab WHERE 1 = 1";
  // An open end of the period is no term at all (a date column compares only with dates).
  if (filtro.dtIni) sql += " AND a.data_inicial >= ?1";
  if (filtro.dtFin) sql += std::string(" AND a.data_final <= ") + (filtro.dtIni ? "?2" : "?1");
  // The codes are integers the command line parsed: written into the statement as such.
  if (!filtro.empresas.empty()) sql += " AND a.codigo_empresa IN (" + Lista(filtro.empresas) + ")";
  if (!filtro.estabs.empty()) sql += " AND a.codigo_estab IN (" + Lista(filtro.estabs) + ")";
  sql += " ORDER BY a.codigo_empresa, a.codigo_estab, a.data_inicial, a.id";
  auto consulta = db.Preparar(sql);
  banco::Comando& sel = *consulta;
  if (filtro.dtIni) sel.Bind(1, DateToISO(filtro.dtIni));
  if (filtro.dtFin) sel.Bind(filtro.dtIni ? 2 : 1, DateToISO(filtro.dtFin));
  auto st = db.Preparar(
      "SELECT sigla_estado, SUM(vl_retencao_st) FROM apuracao_icms_st WHERE "
      "codigo_empresa = ?1 AND codigo_estab = ?2 AND data_inicial >= ?3 AND "
      "data_final <= ?4 GROUP BY sigla_estado");
  auto difal = db.Preparar(
      "SELECT sigla_estado, SUM(vl_tot_debitos_difal), SUM(vl_tot_deb_fcp) "
      "FROM apuracao_difal WHERE codigo_empresa = ?1 AND codigo_estab = ?2 "
      "AND data_inicial >= ?3 AND data_final <= ?4 GROUP BY sigla_estado");
  std::vector<ApuracaoLivro> r;
  while (sel.Step()) {
    ApuracaoLivro a;
    a.empresa = static_cast<int>(sel.Int(1));
    a.estab = static_cast<int>(sel.Int(2));
    a.nomeEmpresa = sel.Text(3);
    a.apelido = sel.Text(4);
    const std::string ini = sel.Text(5), fim = sel.Text(6);
    TryISOToDate(ini, a.dtIni);
    TryISOToDate(fim, a.dtFin);
    a.debitos = sel.Double(7);
    a.creditos = sel.Double(8);
    a.ajustesDebito = sel.Double(9);
    a.ajustesCredito = sel.Double(10);
    a.estornosCredito = sel.Double(11);
    a.estornosDebito = sel.Double(12);
    a.saldoApurado = sel.Double(13);
    a.icmsRecolher = sel.Double(14);
    a.saldoCredorTransportar = sel.Double(15);
    for (banco::Comando* q : {st.get(), difal.get()}) {
      q->Bind(1, a.empresa).Bind(2, a.estab).Bind(3, ini).Bind(4, fim);
      while (q->Step()) {
        if (q == st.get()) {
          a.stPorUf[q->Text(0)] += q->Double(1);
        } else {
          a.difalPorUf[q->Text(0)] += q->Double(1);
          a.fcpPorUf[q->Text(0)] += q->Double(2);
        }
      }
      q->Reset();
    }
    r.push_back(std::move(a));
  }
  return r;
}

std::map<std::string, std::string> UfsPorNome(const std::string& caminho) {
  auto livro = LivroFiscal::AbrirLeitura(caminho);
  auto sel = livro->Banco().Preparar("SELECT sigla_estado, nome_estado FROM estado");
  std::map<std::string, std::string> r;
  while (sel->Step()) r[sel->Text(1)] = sel->Text(0);
  return r;
}

TotaisRelatorio TotaisDoLog(const std::string& log, const std::string& coluna,
                            const std::map<std::string, std::string>& ufPorNome) {
  TotaisRelatorio t;
  std::istringstream in(log);
  std::string movimento, valor, total;
  for (std::string linha; std::getline(in, linha);) {
    if (ValorDoLog(linha, "RQuebra", valor)) {
      if (valor == "- Entradas") movimento = "entradas";
      if (valor == "- Saídas") movimento = "saidas";
    }
    if (linha.find(" s=10 ") == std::string::npos || !ValorDoLog(linha, "RTotal", total) ||
        !ValorDoLog(linha, coluna, valor)) {
      continue;
    }
    if (total.rfind("Total de Entradas do Período", 0) == 0) {
      t.periodo["entradas"] = NumeroBr(valor);
    } else if (total.rfind("Total de Saídas do Período", 0) == 0) {
      t.periodo["saidas"] = NumeroBr(valor);
    } else if (!movimento.empty()) {
      // A state's line: its name, or "Total <name>" under another break.
      const std::string nome = total.rfind("Total ", 0) == 0 ? total.substr(6) : total;
      const auto uf = ufPorNome.find(nome);
      if (uf != ufPorNome.end()) t.porEstado[movimento][uf->second] = NumeroBr(valor);
    }
  }
  return t;
}

int Conferencia::Divergencias() const {
  int n = 0;
  for (const LinhaConferencia& l : linhas) n += l.diverge;
  return n;
}

Conferencia Comparar(const ApuracaoLivro& a, const FigurasLivro& f) {
  Conferencia c;
  c.apuracao = a;
  auto comparar = [&](const std::string& nome, double livro, double efd) {
    LinhaConferencia l;
    l.verificacao = nome;
    l.livro = Centavos(livro);
    l.efd = Centavos(efd);
    l.diferenca = Centavos(l.livro - l.efd);
    l.diverge = std::fabs(l.diferenca) >= 0.005;
    c.linhas.push_back(l);
  };
  auto informar = [&](const std::string& nome, double efd) {
    LinhaConferencia l;
    l.verificacao = nome;
    l.informativa = true;
    l.efd = Centavos(efd);
    c.linhas.push_back(l);
  };
  auto periodo = [](const TotaisRelatorio& t, const char* mov) {
    const auto it = t.periodo.find(mov);
    return it == t.periodo.end() ? 0.0 : it->second;
  };
  comparar("ICMS das saídas x débitos (E110)", periodo(f.icms, "saidas"), a.debitos);
  comparar("ICMS das entradas x créditos (E110)", periodo(f.icms, "entradas"), a.creditos);
  informar("Ajustes a débito (E110)", a.ajustesDebito);
  informar("Estornos de créditos (E110)", a.estornosCredito);
  informar("Ajustes a crédito (E110)", a.ajustesCredito);
  informar("Estornos de débitos (E110)", a.estornosDebito);
  informar("Saldo devedor apurado (E110)", a.saldoApurado);
  informar("ICMS a recolher (E110)", a.icmsRecolher);
  informar("Saldo credor a transportar (E110)", a.saldoCredorTransportar);

  // Per state: every state either side has.
  auto porEstado = [&](const char* nome, const TotaisRelatorio& t,
                       const std::map<std::string, double>& efd) {
    std::set<std::string> ufs;
    for (const auto& [uf, v] : efd) ufs.insert(uf);
    const auto saidas = t.porEstado.find("saidas");
    if (saidas != t.porEstado.end()) {
      for (const auto& [uf, v] : saidas->second) {
        if (Centavos(v) != 0) ufs.insert(uf);
      }
    }
    for (const std::string& uf : ufs) {
      double livro = 0;
      if (saidas != t.porEstado.end()) {
        const auto it = saidas->second.find(uf);
        if (it != saidas->second.end()) livro = it->second;
      }
      const auto e = efd.find(uf);
      comparar(std::string(nome) + " " + uf, livro, e == efd.end() ? 0.0 : e->second);
    }
  };
  porEstado("ICMS-ST retido nas saídas x E210,", f.st, a.stPorUf);
  porEstado("Partilha do ICMS (UF de destino) x E310,", f.complementar, a.difalPorUf);
  // The report totals no FCP of the complementary rows: the assessment's, as information.
  for (const auto& [uf, v] : a.fcpPorUf)
    informar("FCP da partilha (UF de destino) na E310, " + uf, v);
  return c;
}

}  // namespace zfis
