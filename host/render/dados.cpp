#include "host/render/dados.h"

#include "host/framework/engine.h"
#include "host/render/linhas.h"
#include "host/render/resumo.h"

namespace zfis {

namespace {

CelulaDados TextoCel(const std::string& s) {
  CelulaDados c;
  c.texto = s;
  c.vazia = s.empty();
  return c;
}

CelulaDados InteiroCel(const std::string& s) {
  CelulaDados c = TextoCel(s);
  int64_t v = 0;
  bool ok = !s.empty() && s.size() <= 15;
  for (char ch : s) {
    if (ch == '.') continue;  // "2.101": a CFOP as printed
    if (ch < '0' || ch > '9') {
      ok = false;
      break;
    }
    v = v * 10 + (ch - '0');
  }
  if (ok) {
    c.tipo = CelulaDados::Inteiro;
    c.inteiro = v;
  }
  return c;
}

CelulaDados NumeroCel(const Valor& v) {
  CelulaDados c;
  c.tipo = CelulaDados::Numero;
  if (v.centavos) {
    c.inteiro = *v.centavos;
    c.texto = TextoDeCentavos(*v.centavos, false);
    c.vazia = false;
  }
  return c;
}

// "dd/mm/yyyy" as a date cell; any other text stays text.
CelulaDados DataCel(const std::string& s) {
  CelulaDados c = TextoCel(s);
  if (s.size() == 10 && s[2] == '/' && s[5] == '/') {
    const int d = StrToIntDef(s.substr(0, 2), 0), m = StrToIntDef(s.substr(3, 2), 0),
              a = StrToIntDef(s.substr(6, 4), 0);
    if (d >= 1 && d <= 31 && m >= 1 && m <= 12 && a > 1800) {
      c.tipo = CelulaDados::Data;
      c.dia = d;
      c.mes = m;
      c.ano = a;
    }
  }
  return c;
}

std::string Var(const LinhaRelatorio& l, const char* nome) {
  const std::optional<std::string_view> v = l.secao->Variable(nome);
  return v ? std::string(*v) : std::string();
}

// "5102  Descrição" -> code and description.
void Operacao(const std::string& s, std::string& codigo, std::string& descricao) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  codigo = s.substr(0, i);
  descricao = s.compare(i, 2, "  ") == 0 ? s.substr(i + 2) : s.substr(i);
}

}  // namespace

namespace {

// The flat table's columns, found once; then its rows from the lines a walk gives, which
// may be a block of pages on a thread of its own (Linhas only reads what the object holds).
class TabelaDados {
 public:
  TabelaDados(const TzrwReport& report, const DadosComplementares* dados) : extra(dados) {
    detalhado = TemDocumentos(report);
    const std::vector<ColunaRelatorio> colunas = ColunasRelatorio(report, true);
    auto titulo = [&](const char* var, const char* padrao) {
      for (const ColunaRelatorio& c : colunas)
        if (SameText(c.variavel, var)) return c.titulo;
      return std::string(padrao);
    };
    auto coluna = [&](const std::string& nome, bool numerica = false) {
      t.colunas.push_back(nome);
      t.numericas.push_back(numerica);
    };
    coluna("Empresa");
    coluna("Nome da Empresa");
    coluna("CNPJ da Empresa");
    coluna("Movimento");
    coluna("UF");
    coluna("Estado");
    coluna("Filial");
    coluna("Apelido da Filial");
    coluna("Operação");
    coluna("Descrição da Operação");
    if (detalhado) {
      coluna("CFOP");
      coluna(titulo("RDataLctoFis", "Data"));
      coluna(titulo("RNumeroNF", "Número NF"));
      coluna(titulo("REspecieNF", "Espécie"));
      coluna(titulo("RSerieNF", "Série"));
      coluna("Pessoa");
      coluna("Nome da Pessoa");
      coluna("CNPJ/CPF da Pessoa");
      coluna(titulo("RChaveLctoFis", "Nr Lcto"));
      coluna(titulo("RAliqImposto", "Alíq."), true);
    }
    for (const char* v : kVariaveisValor) coluna(titulo(v, v), true);
  }

  using Percorrer = std::function<void(const std::function<void(const LinhaRelatorio&)>&)>;
  void Linhas(const Percorrer& percorrer,
              const std::function<void(const std::vector<CelulaDados>&)>& emitir) const {
    const TPapelLinha papel = detalhado ? TPapelLinha::Documento : TPapelLinha::LinhaTotal;
    std::vector<CelulaDados> r;
    percorrer([&](const LinhaRelatorio& l) {
      if (l.papel != papel) return;
      const DadosEmpresa* emp = nullptr;
      if (extra)
        if (auto it = extra->empresas.find(l.empresa); it != extra->empresas.end())
          emp = &it->second;
      std::string nomeEmpresa = emp && !emp->nome.empty() ? emp->nome : std::string();
      if (nomeEmpresa.empty()) {
        const size_t traco = l.nomeEmpresa.find(" - ");
        nomeEmpresa = traco == std::string::npos ? std::string() : l.nomeEmpresa.substr(traco + 3);
      }
      std::string uf = SiglaDoEstado(l.nomeEstado), nomeEstado = l.nomeEstado;
      int estab = StrToIntDef(l.codigoEstab, 0);
      std::string codOp, descrOp;
      if (!l.operacao.empty()) Operacao(l.operacao, codOp, descrOp);
      int64_t chave = 0;
      int cfop = 0;
      if (detalhado) {
        chave = StrToIntDef(Var(l, "RChaveLctoFis"), 0);
        CelulaDados c = InteiroCel(Var(l, "RCodigoCFOP"));
        cfop = static_cast<int>(c.inteiro);
        if (emp) {
          if (const auto d = emp->documentos.Achar(chave)) {
            if (!d->uf.empty()) uf = d->uf;
            if (d->estab != 0) estab = d->estab;
          }
          if (codOp.empty())
            if (const std::optional<int> o = emp->operacao.Achar(chave, cfop))
              codOp = std::to_string(*o);
        }
      }
      if (emp) {
        if (auto n = emp->nomeEstado.find(uf); n != emp->nomeEstado.end()) nomeEstado = n->second;
        if (descrOp.empty() && !codOp.empty())
          if (auto d = emp->descricaoOperacao.find(StrToIntDef(codOp, 0));
              d != emp->descricaoOperacao.end())
            descrOp = d->second;
      }
      std::string apelido = l.apelidoEstab;
      if (emp && estab != 0)
        if (auto f = emp->filiais.find(estab); f != emp->filiais.end()) apelido = f->second.apelido;

      r.clear();
      r.push_back(InteiroCel(std::to_string(l.empresa)));
      r.push_back(TextoCel(nomeEmpresa));
      r.push_back(TextoCel(emp ? emp->cnpj : std::string()));
      r.push_back(TextoCel(l.movimento));
      r.push_back(TextoCel(uf));
      r.push_back(TextoCel(nomeEstado));
      r.push_back(estab != 0 ? InteiroCel(std::to_string(estab)) : TextoCel(""));
      r.push_back(TextoCel(apelido));
      r.push_back(InteiroCel(codOp));
      r.push_back(TextoCel(descrOp));
      if (detalhado) {
        r.push_back(cfop != 0 ? InteiroCel(std::to_string(cfop)) : TextoCel(""));
        r.push_back(DataCel(Var(l, "RDataLctoFis")));
        r.push_back(TextoCel(Var(l, "RNumeroNF")));
        r.push_back(TextoCel(Var(l, "REspecieNF")));
        r.push_back(TextoCel(Var(l, "RSerieNF")));
        const std::string pessoa = Var(l, "RCodigoPessoa");
        r.push_back(TextoCel(pessoa));
        const DadosComplementares::Pessoa* p = nullptr;
        if (extra)
          if (auto it = extra->pessoas.find(pessoa); it != extra->pessoas.end()) p = &it->second;
        r.push_back(TextoCel(p ? p->nome : std::string()));
        r.push_back(TextoCel(p ? p->documento : std::string()));
        r.push_back(InteiroCel(Var(l, "RChaveLctoFis")));
        Valor aliq;
        aliq.centavos = CentavosDeTexto(Var(l, "RAliqImposto"));
        r.push_back(NumeroCel(aliq));
      }
      for (const Valor& v : l.valores) r.push_back(NumeroCel(v));
      emitir(r);
    });
  }

  const DadosComplementares* extra;
  bool detalhado = false;
  struct {
    std::vector<std::string> colunas;
    std::vector<bool> numericas;
  } t;
};

}  // namespace

void PercorrerTabelaDados(
    const TzrwReport& report, const DadosComplementares* extra,
    const std::function<void(const std::vector<std::string>&, const std::vector<bool>&)>& cabecalho,
    const std::function<void(const std::vector<CelulaDados>&)>& emitir) {
  const TabelaDados tabela(report, extra);
  cabecalho(tabela.t.colunas, tabela.t.numericas);
  tabela.Linhas(
      [&](const std::function<void(const LinhaRelatorio&)>& f) { PercorrerLinhas(report, f); },
      emitir);
}

void DadosEmpresa::Documentos::Guardar(int64_t chave, const std::string& uf, int estab) {
  auto [it, novo] = indiceUf_.try_emplace(uf, static_cast<uint32_t>(ufs_.size()));
  if (novo) ufs_.push_back(uf);
  itens_.push_back({chave, static_cast<int32_t>(estab), it->second});
}

void DadosEmpresa::Documentos::Concluir() {
  // Stable, so that of the items of one key the last stored is the last of its run.
  std::stable_sort(itens_.begin(), itens_.end(),
                   [](const Item& a, const Item& b) { return a.chave < b.chave; });
  size_t n = 0;
  for (size_t i = 0; i < itens_.size(); ++i) {
    if (i + 1 < itens_.size() && itens_[i + 1].chave == itens_[i].chave) continue;
    itens_[n++] = itens_[i];
  }
  itens_.resize(n);
  itens_.shrink_to_fit();
}

std::optional<DadosEmpresa::Documentos::Documento> DadosEmpresa::Documentos::Achar(
    int64_t chave) const {
  auto it = std::lower_bound(itens_.begin(), itens_.end(), chave,
                             [](const Item& a, int64_t k) { return a.chave < k; });
  if (it == itens_.end() || it->chave != chave) return std::nullopt;
  return Documento{ufs_[it->uf], it->estab};
}

void DadosEmpresa::Operacoes::Guardar(int64_t chave, int cfop, int operacao) {
  itens_.push_back({chave, static_cast<int32_t>(cfop), static_cast<int32_t>(operacao)});
}

namespace {

bool MenorOperacao(int64_t chaveA, int cfopA, int64_t chaveB, int cfopB) {
  return chaveA != chaveB ? chaveA < chaveB : cfopA < cfopB;
}

}  // namespace

void DadosEmpresa::Operacoes::Concluir() {
  auto menor = [](const Item& a, const Item& b) {
    return MenorOperacao(a.chave, a.cfop, b.chave, b.cfop);
  };
  // Stable, so that of the items of one pair the last stored is the last of its run.
  std::stable_sort(itens_.begin(), itens_.end(), menor);
  size_t n = 0;
  for (size_t i = 0; i < itens_.size(); ++i) {
    if (i + 1 < itens_.size() && !menor(itens_[i], itens_[i + 1])) continue;
    itens_[n++] = itens_[i];
  }
  itens_.resize(n);
  itens_.shrink_to_fit();
}

std::optional<int> DadosEmpresa::Operacoes::Achar(int64_t chave, int cfop) const {
  auto it = std::lower_bound(itens_.begin(), itens_.end(), std::make_pair(chave, cfop),
                             [](const Item& a, const std::pair<int64_t, int>& k) {
                               return MenorOperacao(a.chave, a.cfop, k.first, k.second);
                             });
  if (it == itens_.end() || it->chave != chave || it->cfop != cfop) return std::nullopt;
  return it->operacao;
}

std::string Csv(std::string_view s) {
  if (s.find_first_of(";\"\r\n") == std::string::npos) return std::string(s);
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

void RenderizarCsvDados(const TzrwReport& report, const DadosComplementares* extra,
                        std::ostream& out, const Paralelismo& p) {
  const TabelaDados tabela(report, extra);
  out << "\xEF\xBB\xBF";
  for (size_t i = 0; i < tabela.t.colunas.size(); ++i)
    out << (i ? ";" : "") << Csv(tabela.t.colunas[i]);
  out << "\r\n";
  const std::vector<size_t> inicios = InicioDosBlocos(report.Engine().Pages().size(), p);
  const std::vector<ContextoPagina> contextos = ContextosDasPaginas(report, inicios);
  EscreverEmBlocos(out, inicios.size(), HilosSaida(p.hilos), [&](size_t k, std::string& texto) {
    const size_t fim = FimDoBloco(inicios, k, report.Engine().Pages().size());
    tabela.Linhas(
        [&](const std::function<void(const LinhaRelatorio&)>& f) {
          PercorrerLinhas(report, inicios[k], fim, contextos[k], f);
        },
        [&](const std::vector<CelulaDados>& linha) {
          for (size_t i = 0; i < linha.size(); ++i) {
            if (i) texto += ';';
            const CelulaDados& c = linha[i];
            if (c.vazia) continue;
            if (c.tipo == CelulaDados::Inteiro)
              texto += std::to_string(c.inteiro);
            else
              texto += Csv(c.texto);
          }
          texto += "\r\n";
        });
  });
}

}  // namespace zfis
