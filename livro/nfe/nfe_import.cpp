// Import of NF-e/NFC-e XML into the tax book.

#include "livro/nfe/nfe_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "host/data/banco.h"
#include "livro/efd/efd_import.h"
#include "livro/gravacao.h"
#include "livro/nfe/nfe_reader.h"
#include "livro/schema.h"

namespace zfis {

namespace {

namespace fs = std::filesystem;

// No NF-e comes near this; a larger "XML" (or a zip entry that inflates beyond it) is
// refused before it is read into memory.
constexpr std::uintmax_t kMaiorXml = 64u << 20;

// One XML text to read: a file, or an entry of a zip file already read into memory.
struct Fonte {
  std::string nome;     // for messages and the summary
  std::string caminho;  // file to read; empty when `conteudo` holds the text
  std::string conteudo;
};

bool Extensao(std::string_view nome, std::string_view ext) {
  return nome.size() > ext.size() && SameText(nome.substr(nome.size() - ext.size()), ext);
}

std::string Aspas(const std::string& s) {
  return "'" + s + "'";
}

void LerZip(const std::string& caminho, std::vector<Fonte>& fontes, long& naoXml) {
  int erro = 0;
  zip_t* z = zip_open(caminho.c_str(), ZIP_RDONLY, &erro);
  if (!z) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, erro);
    std::string msg = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    throw Exception("Não foi possível abrir o arquivo zip " + Aspas(caminho) + ": " + msg + ".");
  }
  std::unique_ptr<zip_t, int (*)(zip_t*)> fechar(z, zip_close);
  const zip_int64_t n = zip_get_num_entries(z, 0);
  std::vector<std::pair<std::string, zip_uint64_t>> entradas;
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* nome = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
    if (!nome) continue;
    std::string s = nome;
    if (!s.empty() && s.back() == '/') continue;
    if (!Extensao(s, ".xml")) {
      ++naoXml;
      continue;
    }
    entradas.emplace_back(s, static_cast<zip_uint64_t>(i));
  }
  std::sort(entradas.begin(), entradas.end());
  for (const auto& [nome, indice] : entradas) {
    Fonte f;
    f.nome = caminho + ":" + nome;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, indice, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
      throw Exception("Arquivo " + Aspas(f.nome) + ": não foi possível ler a entrada do zip.");
    }
    if (st.size > kMaiorXml) {
      throw Exception("Arquivo " + Aspas(f.nome) + ": grande demais para uma NF-e (" +
                      std::to_string(st.size) + " bytes).");
    }
    zip_file_t* zf = zip_fopen_index(z, indice, 0);
    if (!zf) {
      throw Exception("Arquivo " + Aspas(f.nome) + ": " + zip_strerror(z) + ".");
    }
    f.conteudo.resize(static_cast<size_t>(st.size));
    const zip_int64_t lidos = zip_fread(zf, f.conteudo.data(), st.size);
    zip_fclose(zf);
    if (lidos < 0 || static_cast<zip_uint64_t>(lidos) != st.size) {
      throw Exception("Arquivo " + Aspas(f.nome) + ": a entrada do zip está corrompida.");
    }
    fontes.push_back(std::move(f));
  }
}

bool PareceZip(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  char m[4] = {};
  in.read(m, 4);
  return in.gcount() == 4 && m[0] == 'P' && m[1] == 'K' && m[2] == 3 && m[3] == 4;
}

// Files given by name are read whatever their name; in folders only *.xml and *.zip.
void Listar(const std::string& entrada, std::vector<Fonte>& fontes, long& naoXml) {
  std::error_code ec;
  const fs::file_status st = fs::status(entrada, ec);
  if (ec || !fs::exists(st))
    throw Exception("Arquivo ou pasta não encontrado: " + Aspas(entrada) + ".");
  if (fs::is_directory(st)) {
    std::vector<std::string> arquivos;  // sorted as text: far cheaper than as paths
    try {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(entrada)) {
        if (e.is_regular_file()) arquivos.push_back(e.path().string());
      }
    } catch (const fs::filesystem_error& e) {
      throw Exception("Não foi possível ler a pasta " + Aspas(e.path1().string()) + ": " +
                      e.code().message() + ".");
    }
    std::sort(arquivos.begin(), arquivos.end());
    for (std::string& p : arquivos) {
      if (Extensao(p, ".zip")) {
        LerZip(p, fontes, naoXml);
      } else if (Extensao(p, ".xml")) {
        Fonte f;
        f.nome = p;
        f.caminho = std::move(p);
        fontes.push_back(std::move(f));
      } else {
        ++naoXml;
      }
    }
    return;
  }
  if (Extensao(entrada, ".zip") || PareceZip(entrada)) {
    LerZip(entrada, fontes, naoXml);
  } else {
    fontes.push_back({entrada, entrada, {}});
  }
}

std::string LerArquivo(const Fonte& f) {
  const int fd = ::open(f.caminho.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Exception("Não foi possível abrir o arquivo " + Aspas(f.nome) + ".");
  struct Fechar {
    int fd;
    ~Fechar() { ::close(fd); }
  } fechar{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    throw Exception("Não foi possível ler o arquivo " + Aspas(f.nome) + ".");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > kMaiorXml) {
    throw Exception("Arquivo " + Aspas(f.nome) + ": grande demais para uma NF-e (" +
                    std::to_string(st.st_size) + " bytes).");
  }
  std::string s(static_cast<size_t>(st.st_size), '\0');
  size_t lidos = 0;
  while (lidos < s.size()) {
    const ssize_t n = ::read(fd, s.data() + lidos, s.size() - lidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Exception("Erro ao ler o arquivo " + Aspas(f.nome) + ".");
    if (n == 0) break;
    lidos += static_cast<size_t>(n);
  }
  s.resize(lidos);
  return s;
}

// Reads and parses the sources on a few threads, ahead of the writer, which takes them in
// order. Workers stay within a window of the writer so that memory holds only that much; a
// failure reaches the writer when it asks for that source (the ones before it are written
// first, inside the transaction that the failure then rolls back).
class LeitorParalelo {
 public:
  LeitorParalelo(std::vector<Fonte>& fontes, int threads) : fontes_(fontes), n_(fontes.size()) {
    r_ = std::make_unique<NfeXml[]>(n_);
    erros_ = std::make_unique<std::exception_ptr[]>(n_);
    prontos_ = std::make_unique<std::atomic<bool>[]>(n_);
    int t =
        threads > 0 ? threads : std::min(8, static_cast<int>(std::thread::hardware_concurrency()));
    t = std::max(1, std::min<int>(t, static_cast<int>(n_ / 64) + 1));
    for (int k = 0; k < t; ++k) threads_.emplace_back([this] { Trabalhar(); });
  }
  ~LeitorParalelo() {
    parar_ = true;
    base_.fetch_add(kJanela);
    base_.notify_all();
    for (std::thread& th : threads_) th.join();
  }
  LeitorParalelo(const LeitorParalelo&) = delete;
  LeitorParalelo& operator=(const LeitorParalelo&) = delete;

  // The source `i`, read; raises its error. Sources are asked for in order.
  NfeXml Obter(size_t i) {
    prontos_[i].wait(false, std::memory_order_acquire);
    if (erros_[i]) std::rethrow_exception(erros_[i]);
    NfeXml x = std::move(r_[i]);
    if (i % 256 == 0) {
      base_.store(i, std::memory_order_release);
      base_.notify_all();
    }
    return x;
  }

 private:
  static constexpr size_t kJanela = 8192;

  void Trabalhar() {
    for (;;) {
      const size_t i = proximo_.fetch_add(1);
      if (i >= n_) return;
      for (size_t b = base_.load(std::memory_order_acquire); i >= b + kJanela && !parar_;
           b = base_.load(std::memory_order_acquire)) {
        base_.wait(b);
      }
      if (parar_) return;
      try {
        Fonte& f = fontes_[i];
        std::string texto = f.caminho.empty() ? std::move(f.conteudo) : LerArquivo(f);
        r_[i] = LerXmlNfeNoLugar(texto, f.nome);
      } catch (...) {
        erros_[i] = std::current_exception();
      }
      prontos_[i].store(true, std::memory_order_release);
      prontos_[i].notify_one();
    }
  }

  std::vector<Fonte>& fontes_;
  const size_t n_;
  std::unique_ptr<NfeXml[]> r_;
  std::unique_ptr<std::exception_ptr[]> erros_;
  std::unique_ptr<std::atomic<bool>[]> prontos_;
  std::atomic<size_t> proximo_{0};
  std::atomic<size_t> base_{0};  // the writer's position, now and then
  std::atomic<bool> parar_{false};
  std::vector<std::thread> threads_;  // last: they start once the rest is built
};

std::string Digitos(const std::string& s) {
  std::string d;
  for (char c : s) {
    if (c >= '0' && c <= '9') d += c;
  }
  return d;
}

double Reais(std::int64_t centavos) {
  return static_cast<double>(centavos) / 100.0;
}

// Denied documents are "04" as in the EFD; every other refusal or cancellation is "02".
std::string Situacao(const NfeDocumento& d) {
  if (d.Autorizado()) return "00";
  static const std::set<std::string> kDenegadas = {"110", "205", "301", "302", "303"};
  return kDenegadas.count(d.cStat) ? "04" : "02";
}

class GravadorNfe {
 public:
  GravadorNfe(LivroFiscal& livro, const std::string& cnpj, ResumoImportacaoNfe& r)
      : livro_(livro), db_(livro.Banco()), cadastro_(livro), chaves_(db_), cnpj_(cnpj), r_(r) {
    {
      auto uf = db_.Preparar("SELECT sigla_estado FROM estado");
      while (uf->Step()) ufs_.insert(uf->Text(0));
    }
    {
      auto est = db_.Preparar(
          "SELECT codigo_empresa, codigo_estab, cnpj, nome, sigla_estado FROM estabelecimento "
          "WHERE cnpj IS NOT NULL ORDER BY 1, 2");
      while (est->Step()) {
        EstabLivro e{static_cast<int>(est->Int(0)),
                     static_cast<int>(est->Int(1)),
                     est->Text(2),
                     est->Text(3),
                     est->Text(4),
                     -1,
                     nullptr};
        estabs_.emplace(e.cnpj, e);  // the first of a CNPJ given twice
      }
    }
    delImpostos_ = db_.Preparar("DELETE FROM imposto_lancamento WHERE chave_lcto_fis = ?1");
    delLancamento_ = db_.Preparar("DELETE FROM lancamento_fiscal WHERE chave_lcto_fis = ?1");
    selData_ =
        db_.Preparar("SELECT data_lcto_fis FROM lancamento_fiscal WHERE chave_lcto_fis = ?1");
    insLancamento_ = db_.Preparar(
        "INSERT INTO lancamento_fiscal (chave_lcto_fis, codigo_empresa, codigo_estab, origem, "
        "data_lcto_fis, data_emissao, modelo, especie_nf, serie_nf, numero_nf, situacao, "
        "chave_acesso, codigo_pessoa, codigo_operacao_fis, valor_documento) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
    insImposto_ = db_.Preparar(
        "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_operacao_fis, cst, "
        "codigo_cfop, aliq_imposto, valor_contabil, base_imposto, valor_imposto, "
        "isentas_imposto, outras_imposto, valor_fcp_st, sigla_estado_subst) VALUES (?1, ?2, ?3, "
        "?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    insOperacao_ = db_.Preparar(
        "INSERT INTO operacao_fiscal (codigo_operacao_fis, descricao) VALUES (?1, ?2) ON "
        "CONFLICT DO NOTHING");
  }

  void Documento(const NfeDocumento& d, const std::string& nome) {
    ++r_.documentos;
    struct Alvo {
      EstabLivro* estab;
      bool emitente;
    };
    std::vector<Alvo> alvos;
    const std::string& emit = d.emit.Documento();
    const std::string& dest = d.dest.Documento();
    if (!cnpj_.empty()) {
      if (emit == cnpj_) {
        alvos.push_back({Estab(cnpj_, d.emit, nome), true});
      } else if (dest == cnpj_) {
        alvos.push_back({Estab(cnpj_, d.dest, nome), false});
      }
    } else {
      if (auto it = estabs_.find(emit); it != estabs_.end()) alvos.push_back({&it->second, true});
      if (!dest.empty() && dest != emit) {
        if (auto it = estabs_.find(dest); it != estabs_.end())
          alvos.push_back({&it->second, false});
      }
    }
    if (alvos.empty()) {
      std::string partes = "emitente " + emit;
      if (!dest.empty()) {
        partes += ", destinatário " + dest;
      } else {
        partes += d.dest.presente ? ", destinatário sem CNPJ nem CPF" : ", sem destinatário";
      }
      r_.ignorados.emplace_back(nome, (cnpj_.empty() ? "fora do livro: " : "de outros: ") + partes);
      return;
    }
    for (const Alvo& a : alvos) Lancamento(d, nome, *a.estab, a.emitente);
  }

  // A registered cancellation for a key of the book (or of this run): the launches of the
  // key keep no tax rows. Returns false when the book has no launch of the key.
  bool Cancelar(const std::string& chave) {
    if (!selCancelar_) {
      selCancelar_ = db_.Preparar(
          "SELECT chave_lcto_fis, codigo_empresa, codigo_estab, data_lcto_fis FROM "
          "lancamento_fiscal WHERE chave_acesso = ?1 ORDER BY 1");
      updCancelar_ = db_.Preparar(
          "UPDATE lancamento_fiscal SET situacao = '02', valor_documento = 0, "
          "codigo_operacao_fis = NULL WHERE chave_lcto_fis = ?1");
    }
    std::vector<std::int64_t> chaves;
    selCancelar_->Bind(1, chave);
    while (selCancelar_->Step()) {
      const std::string cnpj =
          CnpjDe(static_cast<int>(selCancelar_->Int(1)), static_cast<int>(selCancelar_->Int(2)));
      if (cnpj_.empty() || cnpj == cnpj_) {
        chaves.push_back(selCancelar_->Int(0));
        if (!somaAqui_) Tocado(selCancelar_->Int(1), selCancelar_->Int(2), selCancelar_->Text(3));
      }
    }
    selCancelar_->Reset();
    for (std::int64_t k : chaves) {
      if (somaAqui_) soma_.Retirar(db_, k);
      delImpostos_->Bind(1, k).Run();
      updCancelar_->Bind(1, k).Run();
      ++r_.cancelamentos;
    }
    return !chaves.empty();
  }

  // Before the commit: the summary of the months whose launches this run added, replaced or
  // cancelled.
  void RefazerResumo() {
    if (somaAqui_) {
      soma_.GravarDiferenca(livro_);
      return;
    }
    std::vector<FaixaResumo> faixas;
    for (const auto& [empresa, estab, data] : tocados_)
      faixas.push_back(FaixaResumoDoPeriodo(empresa, estab, data, data));
    RefazerResumoImposto(livro_, faixas);
  }

 private:
  void Tocado(std::int64_t empresa, std::int64_t estab, const std::string& data) {
    tocados_.emplace(empresa, estab, data.substr(0, 7));
  }

  struct Existente {  // a launch of the establishment with an access key
    std::int64_t chave = 0;
    bool cancelado = false;
  };
  using ChavesEstab = std::unordered_map<std::string, Existente>;  // by access key
  struct EstabLivro {
    int empresa = 0, estab = 0;
    std::string cnpj, nome, uf;
    int resumo = -1;                // position in r_.estabelecimentos
    ChavesEstab* chaves = nullptr;  // read at first use
  };

  // The access keys the establishment already has, read once, so that each document finds
  // the launch it replaces without a query of its own.
  ChavesEstab& Chaves(EstabLivro& e) {
    if (e.chaves) return *e.chaves;
    ChavesEstab& m = chavesPorEstab_[{e.empresa, e.estab}];
    auto sel = db_.Preparar(
        "SELECT chave_acesso, chave_lcto_fis, situacao FROM lancamento_fiscal WHERE "
        "codigo_empresa = ?1 AND codigo_estab = ?2 AND chave_acesso IS NOT NULL ORDER BY "
        "chave_lcto_fis DESC");
    sel->Bind(1, e.empresa).Bind(2, e.estab);
    while (sel->Step()) m[sel->Text(0)] = {sel->Int(1), sel->Text(2) == "02"};  // the first
    e.chaves = &m;
    return m;
  }
  struct PessoaLivro {
    std::int64_t codigo = 0;
    std::string uf;
  };
  struct Escrito {  // a launch written by this run
    int resumo = 0;
    bool entrada = false, cancelado = false;
    long itens = 0, impostos = 0;
    const std::string* nome = nullptr;  // of its file; the run's list outlives the writer
  };

  std::string CnpjDe(int empresa, int estab) const {
    for (const auto& [cnpj, e] : estabs_) {
      if (e.empresa == empresa && e.estab == estab) return cnpj;
    }
    return {};
  }

  ResumoImportacaoNfe::Estab& Resumo(EstabLivro& e, bool novo = false) {
    if (e.resumo < 0) {
      e.resumo = static_cast<int>(r_.estabelecimentos.size());
      ResumoImportacaoNfe::Estab s;
      s.codigoEmpresa = e.empresa;
      s.codigoEstab = e.estab;
      s.cnpj = e.cnpj;
      s.nome = e.nome;
      s.novo = novo;
      r_.estabelecimentos.push_back(s);
    }
    return r_.estabelecimentos[static_cast<size_t>(e.resumo)];
  }

  std::string Uf(const NfeParte& p, const std::string& padrao, const std::string& nome) const {
    if (p.Exterior()) return "EX";
    if (p.uf.empty()) return padrao;
    if (!ufs_.count(p.uf)) {
      throw Exception("Arquivo " + Aspas(nome) + ": UF desconhecida " + Aspas(p.uf) + " de " +
                      (p.nome.empty() ? p.Documento() : p.nome) + ".");
    }
    return p.uf;
  }

  // The establishment of the --cnpj option, created from the party's data when the book
  // lacks it: the company by the CNPJ's root, as the EFD import finds it.
  EstabLivro* Estab(const std::string& cnpj, const NfeParte& p, const std::string& nome) {
    if (auto it = estabs_.find(cnpj); it != estabs_.end()) return &it->second;
    const std::string uf = Uf(p, "", nome);
    if (uf.empty() || uf == "EX") {
      throw Exception("Arquivo " + Aspas(nome) + ": o estabelecimento " + cnpj +
                      " não informa a UF do seu endereço.");
    }
    EstabLivro e;
    e.cnpj = cnpj;
    e.nome = p.nome.empty() ? cnpj : p.nome;
    e.uf = uf;
    const DadosEmpresa dados{e.nome, cnpj, p.ie, uf, p.codMun};
    e.empresa = cadastro_.Empresa(dados);
    bool criado = false;
    e.estab = cadastro_.NovoEstabelecimento(
        e.empresa, Trim(p.fantasia).empty() ? std::string_view(e.nome) : p.fantasia, dados,
        &criado);
    EstabLivro& novo = estabs_.emplace(cnpj, e).first->second;
    Resumo(novo, criado);
    return &novo;
  }

  // The other party as a person; one already in the book with the same data is reused.
  PessoaLivro Pessoa(const NfeParte& p, bool destinatario, const std::string& ufEstab,
                     const std::string& nome) {
    const std::string id = p.Documento().empty() ? p.idEstrangeiro : p.Documento();
    // A recipient is a contributor only by its indicator; an issuer by its registration.
    const std::string ie = destinatario ? (p.indIEDest == 1 ? p.ie : std::string()) : p.ie;
    const std::string uf = Uf(p, ufEstab, nome);
    const std::string pessoaNome = p.nome.empty() ? (id.empty() ? "Sem nome" : id) : p.nome;
    std::string chave;
    for (const std::string* s :
         {&id, &pessoaNome, &p.cnpj, &p.cpf, &ie, &uf, &p.codMun, &p.codPais}) {
      chave += *s;
      chave += '\x1f';
    }
    if (auto it = pessoas_.find(chave); it != pessoas_.end()) return it->second;
    bool nova = false;
    PessoaLivro r{
        cadastro_.Pessoa({id, pessoaNome, p.cnpj, p.cpf, ie, uf, p.codMun, p.codPais}, &nova), uf};
    if (nova) ++r_.pessoasNovas;
    pessoas_.emplace(chave, r);
    return r;
  }

  void Operacao(int cfop) {
    if (!operacoes_.insert(cfop).second) return;
    insOperacao_->Bind(1, cfop).Bind(2, DescricaoCfop(cfop));
    insOperacao_->Run();
  }

  void Lancamento(const NfeDocumento& d, const std::string& nome, EstabLivro& e, bool emitente) {
    ResumoImportacaoNfe::Estab& res = Resumo(e);
    const bool entrada = !emitente || d.tpNF == 0;
    const std::string& data = !entrada || d.dataSaiEnt.empty() ? d.dataEmissao : d.dataSaiEnt;
    const NfeParte& outra = emitente ? d.dest : d.emit;
    std::optional<PessoaLivro> pessoa;
    if (outra.presente) pessoa = Pessoa(outra, emitente, e.uf, nome);
    std::string situacao = Situacao(d);

    std::int64_t chave = 0;
    Existente& existente = Chaves(e)[d.chave];
    if (existente.chave) {
      chave = existente.chave;
      // A cancellation is final: the document imported again does not revive the launch.
      if (existente.cancelado) situacao = "02";
    }
    if (chave) {
      if (somaAqui_) {
        soma_.Retirar(db_, chave);
      } else {
        selData_->Bind(1, chave);
        if (selData_->Step()) Tocado(e.empresa, e.estab, selData_->Text(0));
        selData_->Reset();
      }
      delImpostos_->Bind(1, chave).Run();
      delLancamento_->Bind(1, chave).Run();
      if (auto it = escritos_.find(chave); it != escritos_.end()) {
        Desfazer(it->second, nome);  // the same document twice in this run: the last counts
        escritos_.erase(it);
      } else {
        ++res.substituidos;
      }
    } else {
      chave = chaves_.Proxima();
    }
    const bool comValores = situacao == "00";
    const int cfopDoc = comValores && !d.analiticos.empty() ? d.analiticos.front().cfop : 0;
    banco::Comando& lct = *insLancamento_;
    lct.Bind(1, chave).Bind(2, e.empresa).Bind(3, e.estab).Bind(4, entrada ? "A" : "B");
    lct.Bind(5, data).Bind(6, d.dataEmissao);
    if (!somaAqui_) Tocado(e.empresa, e.estab, data);
    lct.Bind(7, std::to_string(d.modelo)).Bind(8, std::string(d.modelo == 65 ? "NFCE" : "NFE"));
    BindTextoOuNulo(lct, 9, d.serie);
    lct.Bind(10, d.numero).Bind(11, situacao).Bind(12, d.chave);
    if (pessoa) {
      lct.Bind(13, pessoa->codigo);
    } else {
      lct.BindNull(13);
    }
    if (cfopDoc) {
      Operacao(cfopDoc);
      lct.Bind(14, cfopDoc);
    } else {
      lct.BindNull(14);
    }
    lct.Bind(15, comValores ? Reais(d.vNF) : 0.0);
    lct.Run();
    if (somaAqui_) {
      soma_.Lancamento(chave, e.empresa, e.estab, data, entrada ? "A" : "B",
                       pessoa ? pessoa->codigo : 0, situacao, cfopDoc);
    }
    ++r_.lancamentos;
    ++(entrada ? res.entradas : res.saidas);
    res.itens += d.itens;
    r_.itens += d.itens;
    existente = {chave, situacao == "02"};
    Escrito& escrito = escritos_[chave];
    escrito = {e.resumo, entrada, !comValores, d.itens, r_.impostos, &nome};
    if (!comValores) {
      ++res.cancelados;
      return;
    }
    const std::string& ufOutro = pessoa ? pessoa->uf : e.uf;
    banco::Comando& imp = *insImposto_;
    imp.Bind(1, chave);
    for (const NfeAnalitico& a : d.analiticos) {
      Operacao(a.cfop);
      imp.Bind(3, a.cfop).Bind(4, a.cst).Bind(5, a.cfop);
      cfopLinha_ = a.cfop;
      const double aliq = static_cast<double>(a.aliq) / 10000.0;
      EfdAnalitico efd;  // the EFD import's split of the ICMS row
      efd.cstIcms = a.cst;
      efd.csosn = a.csosn;
      efd.vlOpr = Reais(a.vc);
      efd.vlBcIcms = Reais(a.bc);
      const DivisaoIcms div = ClassificarIcms(efd);
      Linha(1, aliq, a.vc, a.bc, a.icms, div.isentas, div.outras, 0, nullptr);
      if (a.bcSt || a.icmsSt || a.fcpSt) {
        Linha(13, aliq, a.vc, a.bcSt, a.icmsSt, 0, 0, a.fcpSt, &ufOutro);
      }
      if (a.ipi) {
        const std::int64_t outras = std::max<std::int64_t>(0, a.vc - a.bcIpi);
        Linha(10, 0, a.vc, a.bcIpi, a.ipi, 0, Reais(outras), 0, nullptr);
      }
    }
    escrito.impostos = r_.impostos - escrito.impostos;
  }

  // Takes back the counts of a launch of this run that a later file replaced, and lists
  // the earlier file as skipped.
  void Desfazer(const Escrito& w, const std::string& nome) {
    ResumoImportacaoNfe::Estab& res = r_.estabelecimentos[static_cast<size_t>(w.resumo)];
    --r_.lancamentos;
    --(w.entrada ? res.entradas : res.saidas);
    res.itens -= w.itens;
    r_.itens -= w.itens;
    if (w.cancelado) --res.cancelados;
    r_.impostos -= w.cancelado ? 0 : w.impostos;
    if (duplicados_.insert(*w.nome).second) {
      r_.ignorados.emplace_back(*w.nome, "a mesma chave de acesso está em " + nome);
    }
  }

  void Linha(int tipo, double aliq, std::int64_t vc, std::int64_t base, std::int64_t valor,
             double isentas, double outras, std::int64_t fcpSt, const std::string* ufSubst) {
    banco::Comando& imp = *insImposto_;
    imp.Bind(2, tipo).Bind(6, aliq).Bind(7, Reais(vc)).Bind(8, Reais(base)).Bind(9, Reais(valor));
    imp.Bind(10, isentas).Bind(11, outras).Bind(12, Reais(fcpSt));
    // The row's operation is its CFOP; the ST deducted and the additional value stay 0.
    if (somaAqui_) {
      soma_.Linha(tipo, cfopLinha_, cfopLinha_,
                  {Reais(vc), Reais(base), Reais(valor), isentas, outras, Reais(fcpSt), 0, 0});
    }
    if (ufSubst) {
      imp.Bind(13, *ufSubst);
    } else {
      imp.BindNull(13);
    }
    imp.Run();
    ++r_.impostos;
  }

  LivroFiscal& livro_;
  banco::Conexao& db_;
  CadastroLivro cadastro_;
  ChavesLancamento chaves_;
  std::string cnpj_;
  ResumoImportacaoNfe& r_;
  std::set<std::string> ufs_;
  std::unordered_map<std::string, EstabLivro> estabs_;  // by CNPJ (or CPF)
  std::unordered_map<std::string, PessoaLivro> pessoas_;
  std::set<int> operacoes_;
  std::unordered_map<std::int64_t, Escrito> escritos_;  // by launch key
  std::map<std::pair<int, int>, ChavesEstab> chavesPorEstab_;
  // The book's summary: on SQLite changed by the rows written less those replaced; on a
  // server, where other imports write beside, the months touched summed anew by the server.
  const bool somaAqui_ = db_.Tipo() == banco::Dialeto::SQLite;
  SomaResumo soma_;
  int cfopLinha_ = 0;
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> tocados_;  // months, by "AAAA-MM"
  std::unordered_set<std::string> duplicados_;
  std::unique_ptr<banco::Comando> selData_, delImpostos_, delLancamento_, insLancamento_,
      insImposto_, insOperacao_, selCancelar_, updCancelar_;
};

}  // namespace

ResumoImportacaoNfe ImportarNfe(const std::string& livro, const std::vector<std::string>& entradas,
                                const OpcoesImportacaoNfe& opcoes) {
  std::string cnpj;
  if (!opcoes.cnpj.empty()) {
    cnpj = Digitos(opcoes.cnpj);
    if (cnpj.size() != 14 && cnpj.size() != 11) {
      throw Exception("CNPJ inválido: " + Aspas(opcoes.cnpj) +
                      " (informe os 14 dígitos do CNPJ ou os 11 do CPF).");
    }
  }
  ResumoImportacaoNfe r;
  std::vector<Fonte> fontes;
  for (const std::string& e : entradas) Listar(e, fontes, r.naoXml);
  r.arquivos = static_cast<long>(fontes.size());

  // Through GravarLivro, so that a failed run never removes a book another import
  // committed; a second attempt (on a book made meanwhile) starts from the listing's summary.
  const ResumoImportacaoNfe listado = r;
  GravarLivro(
      livro,
      [&](LivroFiscal& l) {
        r = listado;
        l.IniciarGravacao();
        banco::Transacao t(l.Banco(), banco::Transacao::Iniciada{});
        // A run writes its whole book in one transaction: pages kept in memory instead of spilled
        // to the file while it lasts.
        if (l.Banco().Tipo() == banco::Dialeto::SQLite)
          l.Banco().Executar("PRAGMA cache_size = -65536");
        // NF-e imports replace launches by access key, wherever they are: one at a time on a
        // server too.
        l.TravarGravacao("NF-e");
        GravadorNfe g(l, cnpj, r);
        std::vector<std::pair<size_t, NfeEvento>> eventos;
        {
          LeitorParalelo leitor(fontes, opcoes.threads);
          const long total = static_cast<long>(fontes.size());
          for (size_t i = 0; i < fontes.size(); ++i) {
            NfeXml x = leitor.Obter(i);
            const std::string& nome = fontes[i].nome;
            if (x.tipo == NfeXml::Tipo::Outro) {
              r.ignorados.emplace_back(nome, "não é uma NF-e nem um evento de NF-e (elemento " +
                                                 (x.raiz.empty() ? std::string("?") : x.raiz) +
                                                 ")");
            } else if (x.tipo == NfeXml::Tipo::Documento) {
              g.Documento(x.documento, nome);
            } else {
              eventos.emplace_back(i, std::move(x.evento));
            }
            const long feitos = static_cast<long>(i) + 1;
            if (opcoes.progresso && (feitos % 512 == 0 || feitos == total)) {
              opcoes.progresso("importacao", feitos, total);
            }
          }
        }
        // Events last, so that a cancellation finds its document wherever it was in the run.
        for (const auto& [i, e] : eventos) {
          const std::string& nome = fontes[i].nome;
          ++r.eventos;
          if (!e.Cancelamento()) {
            r.ignorados.emplace_back(nome, "evento " + e.tpEvento + " (não é cancelamento)");
          } else if (!e.Registrado()) {
            r.ignorados.emplace_back(
                nome, "cancelamento sem registro da SEFAZ (cStat " +
                          (e.cStat.empty() ? std::string("ausente") : e.cStat) + ")");
          } else if (!g.Cancelar(e.chave)) {
            r.ignorados.emplace_back(
                nome, "cancelamento da chave " + e.chave + ", que não está no livro");
          }
        }
        g.RefazerResumo();
        t.Confirmar();
      },
      opcoes.aoEsperar);
  return r;
}

}  // namespace zfis
