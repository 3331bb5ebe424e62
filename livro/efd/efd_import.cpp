// Import of EFD ICMS/IPI files into the tax book.

#include "livro/efd/efd_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "host/data/banco.h"
#include "livro/efd/efd_leitor_paralelo.h"
#include "livro/gravacao.h"
#include "livro/schema.h"

namespace zfis {

namespace {

// Loads a parsed EFD file into the SQLite tax book and replaces what an earlier import stored for
// the same establishment and period. ImportarArquivoEfd streams the file in batches and GravarEfd
// takes one already in memory; both drive a Gravador inside one transaction. Iniciar must run
// first, because it settles the company, the establishment and the last launch key that later
// steps use. Participants go in before the documents that cite them, then come the block E
// assessments and the import record. Each document yields one launch and, unless cancelled, tax
// rows under the same key.
double Centavos(double v) {
  return std::round(v * 100.0) / 100.0;
}

// Accepts plain digits only: a sign, a space or a point gives `padrao`, as does empty text. The
// limit of 9 digits keeps the result, at most 999999999, inside a 32-bit int.
int Inteiro(const std::string& s, int padrao) {
  if (s.empty() || s.size() > 9) return padrao;
  int v = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return padrao;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// A document's number as the book keeps it (an integer): its digits, 0 when it has none.
std::int64_t NumeroDocumento(const std::string& s) {
  std::int64_t v = 0;
  int n = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') continue;
    // Stops after 18 digits, since 10^18 - 1 still fits in 64 bits; further digits are dropped.
    // Other characters are skipped rather than ending the number, so "12-3" gives 123.
    if (++n > 18) break;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// Gives "" for a model that is not in the table; Documento passes the result through BindTexto, so
// such a launch has a NULL especie_nf.
const char* Especie(const std::string& modelo) {
  static const std::map<std::string, const char*> kEspecies = {
      {"01", "NF"},    {"1B", "NFA"},  {"02", "NFVC"}, {"2D", "CF"},   {"2E", "BP"},
      {"04", "NFP"},   {"06", "NFEE"}, {"07", "NFST"}, {"08", "CTRC"}, {"09", "CTAQ"},
      {"10", "CA"},    {"11", "CTFC"}, {"13", "BPR"},  {"14", "BPA"},  {"15", "BPNB"},
      {"16", "BPF"},   {"18", "RMD"},  {"21", "NFSC"}, {"22", "NFST"}, {"26", "CTMC"},
      {"27", "NFTF"},  {"28", "NFGC"}, {"29", "NFAC"}, {"55", "NFE"},  {"57", "CTE"},
      {"59", "CFE"},   {"60", "CFEE"}, {"63", "BPE"},  {"65", "NFCE"}, {"66", "NF3E"},
      {"67", "CTEOS"},
  };
  const auto it = kEspecies.find(modelo);
  return it == kEspecies.end() ? "" : it->second;
}

// The analytical record under each kind of document.
std::string Analitico(const std::string& documento) {
  if (documento.size() != 4) return documento;
  // C100 gives "C1" + "90" = C190, while C405 would wrongly come out as C490's neighbour by that
  // rule and so is named apart. The result is used for the error message in Analiticos.
  return documento == "C405" ? std::string("C490") : documento.substr(0, 2) + "90";
}

}  // namespace

// The ICMS row of an analytical record: VL_OPR is the accounting value, VL_BC_ICMS the base;
// what the operation carries beyond its base goes to "isentas" or "outras" by the last two
// digits of the CST (or the CSOSN of the simplified regime):
//   CST 40, 41, 50 (exempt, not taxed, suspended)               all to isentas
//   CST 20, 70 (reduced base)                                   VL_RED_BC (or VL_OPR -
//                                                               VL_BC_ICMS) to isentas,
//                                                               any rest to outras
//   CST 00, 10, 30, 51, 60, 90 and the others                   all to outras (IPI and ST
//                                                               inside VL_OPR, deferral,
//                                                               ST paid before, the rest)
//   CSOSN 103, 300, 400 (exempt, immune, not taxed)             all to isentas
//   CSOSN 101, 102, 201, 202, 203, 500, 900                     all to outras
// so that VL_OPR = base + isentas + outras. A base above VL_OPR leaves both at 0.
DivisaoIcms ClassificarIcms(const EfdAnalitico& a) {
  DivisaoIcms d;
  // Rounding before the test keeps floating-point residue from a subtraction of equal amounts from
  // showing up as a tiny exempt or other value.
  const double resto = Centavos(a.vlOpr - a.vlBcIcms);
  if (resto <= 0) return d;
  const std::string& c = a.cstIcms;
  if (a.csosn) {
    // Only the last three digits count, so a code with an origin digit in front, such as "0400",
    // is read as "400". A shorter code is compared as it stands.
    std::string cod = c.size() >= 3 ? c.substr(c.size() - 3) : c;
    if (cod == "103" || cod == "300" || cod == "400") {
      d.isentas = resto;
    } else {
      d.outras = resto;
    }
    return d;
  }
  std::string trib = c.size() >= 2 ? c.substr(c.size() - 2) : c;
  if (trib == "40" || trib == "41" || trib == "50") {
    d.isentas = resto;
  } else if (trib == "20" || trib == "70") {
    // The reduction is capped at what is left over, so the parts still add up to VL_OPR. With
    // VL_OPR 1000, base 600 and VL_RED_BC 300, resto is 400: 300 goes to isentas and 100 to
    // outras. With VL_RED_BC 0 the whole 400 goes to isentas.
    double reducao = a.vlRedBc > 0 ? std::min(Centavos(a.vlRedBc), resto) : resto;
    d.isentas = reducao;
    d.outras = Centavos(resto - reducao);
  } else {
    d.outras = resto;
  }
  return d;
}

// Identifies a file by its content: the text returned is the 64-bit hash in 16 hex digits, a
// hyphen and the length in bytes. The file is read in pieces of 1 MiB, so its size does not weigh
// on memory.
std::string HashArquivo(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  if (!in) throw Exception("Não foi possível abrir o arquivo '" + caminho + "'.");
  // FNV-1a over 8-byte words, with the length folded in at the end.
  std::uint64_t h = 1469598103934665603ULL;
  std::uint64_t tamanho = 0;
  // The size must stay a multiple of 8. Full reads then split into whole words and only the end of
  // the file leaves single bytes; another size would move the word boundaries and change the hash
  // of the same file.
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<size_t>(in.gcount());
    tamanho += n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      // The word is put together byte by byte, lowest first, so the hash does not depend on the
      // byte order of the machine.
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k)
        w |= std::uint64_t(static_cast<unsigned char>(buf[i + k])) << (8 * k);
      h = (h ^ w) * 1099511628211ULL;
    }
    // The bytes that do not fill a word are mixed one at a time: a file of 20 bytes takes two
    // words and then four single bytes.
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ULL;
  }
  h = (h ^ tamanho) * 1099511628211ULL;
  char out[32];
  std::snprintf(out, sizeof out, "%016llx-%llu", static_cast<unsigned long long>(h),
                static_cast<unsigned long long>(tamanho));
  return out;
}

namespace {

// The current time in UTC, to the second, as the trailing Z says.
std::string Agora() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class Gravador {
 public:
  Gravador(LivroFiscal& livro, std::string arquivo, ResumoImportacaoEfd& r)
      : livro_(livro), db_(livro.Banco()), cadastro_(livro), arquivo_(std::move(arquivo)), r_(r) {}

  // The company, the establishment and the removal of an earlier import of the period.
  void Iniciar(const EfdAbertura& a) {
    abertura_ = a;
    const std::string& id = a.cnpj.empty() ? a.cpf : a.cnpj;
    if (id.empty()) {
      throw Exception("O arquivo '" + arquivo_ + "' não informa o CNPJ nem o CPF do contribuinte.");
    }
    {
      auto uf =
          db_.Preparar("SELECT 1 FROM estado WHERE sigla_estado = ?1 AND sigla_estado <> 'EX'");
      uf->Bind(1, a.uf);
      if (!uf->Step()) {
        throw Exception("O arquivo '" + arquivo_ +
                        "' informa um estado desconhecido no registro 0000: '" + a.uf + "'.");
      }
    }
    ufEstab_ = a.uf;
    dtIni_ = DateToISO(a.dtIni);
    dtFin_ = DateToISO(a.dtFin);
    r_.dtIni = a.dtIni;
    r_.dtFin = a.dtFin;
    Travar(id);
    r_.codigoEmpresa = cadastro_.Empresa(Dados(id), &r_.empresaNova);
    Estabelecimento(id);
    Substituir();
    chaves_.emplace(db_);  // after the replaced launches are gone
  }

  // Block E as the file declares it.
  void Apuracoes(const EfdFile& efd, const std::string& hash) {
    auto ins = db_.Preparar(
        "INSERT INTO apuracao_icms (codigo_empresa, codigo_estab, data_inicial, data_final, "
        "arquivo, vl_tot_debitos, vl_aj_debitos, vl_tot_aj_debitos, vl_estornos_cred, "
        "vl_tot_creditos, vl_aj_creditos, vl_tot_aj_creditos, vl_estornos_deb, "
        "vl_sld_credor_ant, vl_sld_apurado, vl_tot_ded, vl_icms_recolher, "
        "vl_sld_credor_transportar, deb_esp) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19) RETURNING id");
    auto insAj = db_.Preparar(
        "INSERT INTO ajuste_apuracao_icms (id_apuracao, codigo_ajuste, "
        "descricao, valor) VALUES (?1, ?2, ?3, ?4)");
    for (const EfdApuracaoIcms& a : efd.apuracoes) {
      ins->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, DateToISO(a.dtIni));
      ins->Bind(4, DateToISO(a.dtFin)).Bind(5, hash);
      const double valores[] = {a.vlTotDebitos,           a.vlAjDebitos,   a.vlTotAjDebitos,
                                a.vlEstornosCred,         a.vlTotCreditos, a.vlAjCreditos,
                                a.vlTotAjCreditos,        a.vlEstornosDeb, a.vlSldCredorAnt,
                                a.vlSldApurado,           a.vlTotDed,      a.vlIcmsRecolher,
                                a.vlSldCredorTransportar, a.debEsp};
      for (int i = 0; i < 14; ++i) ins->Bind(6 + i, valores[i]);
      ins->Step();
      const std::int64_t id = ins->Int(0);
      ins->Reset();
      for (const EfdAjusteApuracao& aj : a.ajustes) {
        insAj->Bind(1, id).Bind(2, aj.codigo);
        BindTextoOuNulo(*insAj, 3, aj.descricao);
        insAj->Bind(4, aj.valor).Run();
      }
      ++r_.apuracoes;
    }
    auto st = db_.Preparar(
        "INSERT INTO apuracao_icms_st (codigo_empresa, codigo_estab, sigla_estado, "
        "data_inicial, data_final, ind_mov, vl_sld_cred_ant_st, vl_devol_st, vl_ressarc_st, "
        "vl_out_cred_st, vl_aj_creditos_st, vl_retencao_st, vl_out_deb_st, vl_aj_debitos_st, "
        "vl_sld_dev_ant_st, vl_deducoes_st, vl_icms_recol_st, vl_sld_cred_st_transportar, "
        "deb_esp_st) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "?16, ?17, ?18, ?19)");
    for (const EfdApuracaoSt& a : efd.apuracoesSt) {
      st->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, a.uf);
      st->Bind(4, DateToISO(a.dtIni)).Bind(5, DateToISO(a.dtFin));
      BindTextoOuNulo(*st, 6, a.indMov);
      const double valores[] = {a.vlSldCredAnt, a.vlDevol,    a.vlRessarc,   a.vlOutCred,
                                a.vlAjCreditos, a.vlRetencao, a.vlOutDeb,    a.vlAjDebitos,
                                a.vlSldDevAnt,  a.vlDeducoes, a.vlIcmsRecol, a.vlSldCredTransportar,
                                a.debEsp};
      for (int i = 0; i < 13; ++i) st->Bind(7 + i, valores[i]);
      st->Run();
    }
    auto difal = db_.Preparar(
        "INSERT INTO apuracao_difal (codigo_empresa, codigo_estab, sigla_estado, data_inicial, "
        "data_final, ind_mov, vl_sld_cred_ant_difal, vl_tot_debitos_difal, vl_out_deb_difal, "
        "vl_tot_creditos_difal, vl_out_cred_difal, vl_sld_dev_ant_difal, vl_deducoes_difal, "
        "vl_recol_difal, vl_sld_cred_transportar_difal, deb_esp_difal, vl_sld_cred_ant_fcp, "
        "vl_tot_deb_fcp, vl_out_deb_fcp, vl_tot_cred_fcp, vl_out_cred_fcp, vl_sld_dev_ant_fcp, "
        "vl_deducoes_fcp, vl_recol_fcp, vl_sld_cred_transportar_fcp, deb_esp_fcp) VALUES (?1, "
        "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, "
        "?21, ?22, ?23, ?24, ?25, ?26)");
    for (const EfdApuracaoDifal& a : efd.apuracoesDifal) {
      difal->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, a.uf);
      difal->Bind(4, DateToISO(a.dtIni)).Bind(5, DateToISO(a.dtFin));
      BindTextoOuNulo(*difal, 6, a.indMov);
      const double valores[] = {
          a.vlSldCredAntDifal,    a.vlTotDebitosDifal, a.vlOutDebDifal,      a.vlTotCreditosDifal,
          a.vlOutCredDifal,       a.vlSldDevAntDifal,  a.vlDeducoesDifal,    a.vlRecolDifal,
          a.vlSldCredTranspDifal, a.debEspDifal,       a.vlSldCredAntFcp,    a.vlTotDebFcp,
          a.vlOutDebFcp,          a.vlTotCredFcp,      a.vlOutCredFcp,       a.vlSldDevAntFcp,
          a.vlDeducoesFcp,        a.vlRecolFcp,        a.vlSldCredTranspFcp, a.debEspFcp};
      for (int i = 0; i < 20; ++i) difal->Bind(7 + i, valores[i]);
      difal->Run();
    }
  }

  void Concluir(const std::string& hash) {
    auto del = db_.Preparar("DELETE FROM arquivo_importado WHERE hash = ?1");
    del->Bind(1, hash).Run();
    auto arq = db_.Preparar(
        "INSERT INTO arquivo_importado (nome, hash, codigo_empresa, data_inicial, "
        "data_final, importado_em) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    arq->Bind(1, arquivo_).Bind(2, hash).Bind(3, r_.codigoEmpresa).Bind(4, dtIni_).Bind(5, dtFin_);
    arq->Bind(6, Agora());
    arq->Run();
    // Every launch written or replaced lies in the file's period (dates are kept within it).
    resumo_.Gravar(livro_, FaixaResumoDoPeriodo(r_.codigoEmpresa, r_.codigoEstab, dtIni_, dtFin_),
                   dtIni_, dtFin_);
  }

  // Participants from position `desde` of the file's list on (those not seen before).
  void Pessoas(const std::vector<EfdParticipante>& participantes, size_t desde) {
    for (size_t i = desde; i < participantes.size(); ++i) Pessoa(participantes[i]);
  }

  void Documentos(const std::vector<EfdDocumento>& documentos, const ProgressFn& progresso = {}) {
    const long total = static_cast<long>(documentos.size());
    long feitos = 0;
    chaves_->Prever(documentos.size());
    for (const EfdDocumento& d : documentos) {
      Documento(d);
      if (progresso && (++feitos % 4096 == 0 || feitos == total)) progresso(feitos, total);
    }
    // The rest, while the documents they point into are there.
    GravarLancamentos();
    GravarImpostos(linhas_.size());
  }

 private:
  // Imports of the same establishment whose periods meet go one after the other (on a server;
  // an SQLite book has one writer anyway): one lock per month of the period, taken in order.
  void Travar(const std::string& id) {
    int ano = 0, mes = 0, dia = 0, anoFim = 0, mesFim = 0;
    DecodeDate(abertura_.dtIni, ano, mes, dia);
    DecodeDate(abertura_.dtFin, anoFim, mesFim, dia);
    for (int n = 0; (ano < anoFim || (ano == anoFim && mes <= mesFim)) && n < 120; ++n) {
      char nome[96];
      std::snprintf(nome, sizeof nome, "EFD do estabelecimento %s, %02d/%04d", id.c_str(), mes,
                    ano);
      livro_.TravarGravacao(nome);
      if (++mes > 12) {
        mes = 1;
        ++ano;
      }
    }
  }

  DadosEmpresa Dados(const std::string& id) const {
    const EfdAbertura& a = abertura_;
    return {a.nome, id, a.ie, a.uf, a.codMun};
  }

  void Estabelecimento(const std::string& id) {
    const EfdAbertura& a = abertura_;
    const std::string apelido = Trim(a.fantasia).empty() ? a.nome : a.fantasia;
    auto sel = db_.Preparar(
        "SELECT codigo_estab FROM estabelecimento WHERE codigo_empresa = ?1 AND cnpj = ?2 ORDER "
        "BY codigo_estab LIMIT 1");
    sel->Bind(1, r_.codigoEmpresa).Bind(2, id);
    if (sel->Step()) {
      r_.codigoEstab = static_cast<int>(sel->Int(0));
      sel->Reset();
      // Written only when it changed: a row left alone is not held against other writers.
      auto upd = db_.Preparar(
          "UPDATE estabelecimento SET apelido = ?3, nome = ?4, inscricao_estadual = ?5, "
          "sigla_estado = ?6, codigo_municipio = ?7 WHERE codigo_empresa = ?1 AND codigo_estab = "
          "?2 AND (apelido IS DISTINCT FROM ?3 OR nome IS DISTINCT FROM ?4 OR inscricao_estadual "
          "IS DISTINCT FROM ?5 OR sigla_estado IS DISTINCT FROM ?6 OR codigo_municipio IS "
          "DISTINCT FROM ?7)");
      upd->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, apelido).Bind(4, a.nome);
      BindTextoOuNulo(*upd, 5, a.ie);
      upd->Bind(6, a.uf);
      BindTextoOuNulo(*upd, 7, a.codMun);
      upd->Run();
      return;
    }
    sel->Reset();
    r_.codigoEstab =
        cadastro_.NovoEstabelecimento(r_.codigoEmpresa, apelido, Dados(id), &r_.estabNovo);
  }

  // An earlier import of this establishment and period goes away with its tax rows.
  // An earlier import of the company whose period this file covers only in part would be
  // left split (its launches inside this period replaced, the rest kept): refused, naming it.
  void ConferirSobreposicao() {
    auto sel = db_.Preparar(
        "SELECT nome, data_inicial, data_final FROM arquivo_importado a WHERE codigo_empresa = "
        "?1 AND data_inicial <= ?4 AND data_final >= ?3 AND NOT (data_inicial >= ?3 AND "
        "data_final <= ?4) AND EXISTS (SELECT 1 FROM lancamento_fiscal l WHERE "
        "l.codigo_empresa = ?1 AND l.codigo_estab = ?2 AND l.data_lcto_fis >= ?3 AND "
        "l.data_lcto_fis <= ?4 AND l.data_lcto_fis >= a.data_inicial AND l.data_lcto_fis <= "
        "a.data_final) AND EXISTS (SELECT 1 FROM lancamento_fiscal l WHERE l.codigo_empresa = ?1 "
        "AND l.codigo_estab = ?2 AND l.data_lcto_fis >= a.data_inicial AND l.data_lcto_fis <= "
        "a.data_final AND (l.data_lcto_fis < ?3 OR l.data_lcto_fis > ?4)) ORDER BY data_inicial "
        "LIMIT 1");
    sel->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
    if (!sel->Step()) return;
    auto data = [](const std::string& iso) {
      TDateTime d = 0;
      return TryISOToDate(iso, d) ? DateToStr(d) : iso;
    };
    throw Exception("O arquivo '" + arquivo_ + "' (" + DateToStr(r_.dtIni) + " a " +
                    DateToStr(r_.dtFin) + ") cobre só uma parte do período do arquivo '" +
                    sel->Text(0) + "' (" + data(sel->Text(1)) + " a " + data(sel->Text(2)) +
                    "), já importado para o estabelecimento " + std::to_string(r_.codigoEstab) +
                    ": importe o mesmo período, ou um que o contenha inteiro, para substituí-lo.");
  }

  // The records of earlier imports of the company meeting this period whose launches are all
  // gone now (replaced by this file). A record whose period still has launches of another
  // establishment stays: the record does not say which establishment it was.
  void EsquecerImportacoesSubstituidas() {
    auto del = db_.Preparar(
        "DELETE FROM arquivo_importado WHERE codigo_empresa = ?1 AND data_inicial <= ?3 AND "
        "data_final >= ?2 AND NOT EXISTS (SELECT 1 FROM lancamento_fiscal l WHERE "
        "l.codigo_empresa = ?1 AND l.data_lcto_fis >= arquivo_importado.data_inicial AND "
        "l.data_lcto_fis <= arquivo_importado.data_final)");
    del->Bind(1, r_.codigoEmpresa).Bind(2, dtIni_).Bind(3, dtFin_).Run();
  }

  void Substituir() {
    ConferirSobreposicao();
    const char* filtro =
        "SELECT chave_lcto_fis FROM lancamento_fiscal WHERE codigo_empresa = ?1 AND "
        "codigo_estab = ?2 AND data_lcto_fis >= ?3 AND data_lcto_fis <= ?4";
    auto conta = db_.Preparar(std::string("SELECT COUNT(*) FROM (") + filtro + ") AS l");
    conta->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
    conta->Step();
    r_.substituidos = static_cast<long>(conta->Int(0));
    // The assessment of the period goes with it (block E of the earlier file).
    auto aj = db_.Preparar(
        "DELETE FROM ajuste_apuracao_icms WHERE id_apuracao IN (SELECT id FROM "
        "apuracao_icms WHERE codigo_empresa = ?1 AND codigo_estab = ?2 AND "
        "data_inicial >= ?3 AND data_final <= ?4)");
    aj->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
    aj->Run();
    for (const char* tabela : {"apuracao_icms", "apuracao_icms_st", "apuracao_difal"}) {
      auto del = db_.Preparar(std::string("DELETE FROM ") + tabela +
                              " WHERE codigo_empresa = ?1 AND codigo_estab = ?2 AND "
                              "data_inicial >= ?3 AND data_final <= ?4");
      del->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
      del->Run();
    }
    if (r_.substituidos == 0) {
      EsquecerImportacoesSubstituidas();
      return;
    }
    auto imp = db_.Preparar(
        std::string("DELETE FROM imposto_lancamento WHERE chave_lcto_fis IN (") + filtro + ")");
    imp->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
    imp->Run();
    auto lct = db_.Preparar(std::string("DELETE FROM lancamento_fiscal WHERE chave_lcto_fis IN (") +
                            filtro + ")");
    lct->Bind(1, r_.codigoEmpresa).Bind(2, r_.codigoEstab).Bind(3, dtIni_).Bind(4, dtFin_);
    lct->Run();
    EsquecerImportacoesSubstituidas();
  }

  // Each participant becomes a person; one already in the book with the same data is reused.
  void Pessoa(const EfdParticipante& p) {
    ++r_.participantes;
    if (!ufValida_) ufValida_ = db_.Preparar("SELECT 1 FROM estado WHERE sigla_estado = ?1");
    // A Brazilian participant whose municipality names no state is taken as local.
    std::string sigla = p.uf;
    if (!sigla.empty()) {
      ufValida_->Bind(1, sigla);
      if (!ufValida_->Step()) sigla.clear();
      ufValida_->Reset();
    }
    if (sigla.empty()) sigla = ufEstab_;
    const std::string pais = Trim(p.codPais).empty() ? std::string("1058") : p.codPais;
    bool nova = false;
    const std::int64_t codigo =
        cadastro_.Pessoa({p.codPart, p.nome, p.cnpj, p.cpf, p.ie, sigla, p.codMun, pais}, &nova);
    if (nova) ++r_.pessoasNovas;
    pessoas_[p.codPart] = {codigo, sigla};
  }

  void Operacao(int cfop) {
    if (!operacoes_.insert(cfop).second) return;
    if (!insOperacao_) {
      insOperacao_ = db_.Preparar(
          "INSERT INTO operacao_fiscal (codigo_operacao_fis, descricao) VALUES (?1, ?2) ON "
          "CONFLICT DO NOTHING");
    }
    insOperacao_->Bind(1, cfop).Bind(2, DescricaoCfop(cfop));
    insOperacao_->Run();
  }

  // A launch to write; its texts point into the document (see LinhaImposto).
  struct Lancamento {
    std::int64_t chave;
    const char* origem;
    std::string data, emissao;  // emissao empty: none
    const std::string *modelo, *serie, *situacao, *acesso;
    const char* especie;
    std::int64_t numero, pessoa;  // pessoa 0: none
    int operacao;                 // 0: none
    double valor;
  };

  void Documento(const EfdDocumento& d) {
    const bool entrada = d.indOper == 0;
    TDateTime data = entrada ? (d.dtES ? d.dtES : d.dtDoc) : (d.dtDoc ? d.dtDoc : d.dtES);
    if (data < abertura_.dtIni) data = abertura_.dtIni;
    if (data > abertura_.dtFin) data = abertura_.dtFin;
    const std::string* ufOutro = &ufEstab_;
    std::int64_t pessoa = 0;
    if (!d.codPart.empty()) {
      const auto it = pessoas_.find(d.codPart);
      if (it != pessoas_.end()) {
        pessoa = it->second.codigo;
        ufOutro = &it->second.uf;
      }
    }
    const bool cancelado = d.Cancelado();
    int cfopDoc = 0;
    if (!cancelado && !d.analiticos.empty()) cfopDoc = Inteiro(d.analiticos.front().cfop, 0);
    if (cfopDoc) Operacao(cfopDoc);
    // A summary without a value of its own is worth its rows.
    double valor = d.vlDoc;
    if (d.consolidado && valor == 0) {
      for (const EfdAnalitico& a : d.analiticos) valor += a.vlOpr;
      valor = Centavos(valor);
    }
    const std::int64_t chave = chaves_->Proxima();
    lancamentos_.push_back({chave, entrada ? "A" : "B", DateToISO(data),
                            d.dtDoc ? DateToISO(d.dtDoc) : std::string(), &d.codMod, &d.ser,
                            &d.codSit, &d.chave, Especie(d.codMod), NumeroDocumento(d.numDoc),
                            pessoa, cfopDoc, cancelado ? 0.0 : valor});
    const Lancamento& l = lancamentos_.back();
    resumo_.Lancamento(chave, r_.codigoEmpresa, r_.codigoEstab, l.data, l.origem, pessoa, d.codSit,
                       cfopDoc);
    if (lancamentos_.size() == kLinhasPorInsercao) GravarLancamentos();
    ++r_.documentos;
    r_.analiticos += static_cast<long>(d.analiticos.size());
    if (cancelado) {
      ++r_.cancelados;
    } else {
      Analiticos(chave, d, *ufOutro);
      Partilha(chave, cfopDoc, valor, d, *ufOutro);
    }
  }

  // The launches so far, then the tax rows that are whole statements (the rest point to
  // launches already written and wait for more company).
  void GravarLancamentos() {
    static const std::string sql =
        "INSERT INTO lancamento_fiscal (codigo_empresa, codigo_estab, origem, data_lcto_fis, "
        "data_emissao, modelo, especie_nf, serie_nf, numero_nf, situacao, chave_acesso, "
        "codigo_pessoa, codigo_operacao_fis, valor_documento, chave_lcto_fis) VALUES ";
    Inserir(lancamentos_, lancamentos_.size(), insLancamentos_, sql, kColunasLancamento,
            [this](banco::Comando& c, int b, const Lancamento& l) {
              c.Bind(b + 1, r_.codigoEmpresa).Bind(b + 2, r_.codigoEstab).Bind(b + 3, l.origem);
              c.Bind(b + 4, l.data);
              BindTextoOuNulo(c, b + 5, l.emissao);
              BindTextoOuNulo(c, b + 6, *l.modelo);
              BindTextoOuNulo(c, b + 7, l.especie);
              BindTextoOuNulo(c, b + 8, *l.serie);
              c.Bind(b + 9, l.numero);
              BindTextoOuNulo(c, b + 10, *l.situacao);
              BindTextoOuNulo(c, b + 11, *l.acesso);
              if (l.pessoa) {
                c.Bind(b + 12, l.pessoa);
              } else {
                c.BindNull(b + 12);
              }
              if (l.operacao) {
                c.Bind(b + 13, l.operacao);
              } else {
                c.BindNull(b + 13);
              }
              c.Bind(b + 14, l.valor).Bind(b + 15, l.chave);
            });
    GravarImpostos(linhas_.size() - linhas_.size() % kLinhasPorInsercao);
  }

  void Analiticos(std::int64_t chave, const EfdDocumento& d, const std::string& ufOutro) {
    for (const EfdAnalitico& a : d.analiticos) {
      const int cfop = Inteiro(a.cfop, 0);
      if (cfop == 0) {
        throw Exception("Arquivo '" + arquivo_ + "', linha " + std::to_string(a.linha) +
                        ", registro " + Analitico(d.registro) + ": CFOP inválido '" + a.cfop +
                        "'.");
      }
      Operacao(cfop);
      const DivisaoIcms div = ClassificarIcms(a);
      // C191: the FCP inside the ICMS as the row's additional value, the FCP of the
      // substitution tax in its own column.
      Linha({chave, 1, cfop, &a.cstIcms, a.aliqIcms, a.vlOpr, a.vlBcIcms, a.vlIcms, div.isentas,
             div.outras, a.vlRedBc, nullptr, 0, a.vlFcpOp});
      if (a.vlBcIcmsSt != 0 || a.vlIcmsSt != 0) {
        Linha({chave, 13, cfop, &a.cstIcms, a.aliqIcms, a.vlOpr, a.vlBcIcmsSt, a.vlIcmsSt, 0, 0, 0,
               &ufOutro, a.vlFcpSt, 0});
      }
      if (a.vlIpi != 0) {
        // C190 gives no IPI base: the operation without the IPI and the ST it carries.
        const double base = std::max(0.0, Centavos(a.vlOpr - a.vlIpi - a.vlIcmsSt));
        Linha({chave, 10, cfop, &a.cstIcms, 0, a.vlOpr, base, a.vlIpi, 0, Centavos(a.vlOpr - base),
               0, nullptr, 0, 0});
      }
    }
  }

  // C101: the destination state's share (and its FCP) of a sale to a non-contributor of
  // another state, as a complementary-tax row of that state; the origin's share, of the
  // years it existed, as the row's additional value.
  void Partilha(std::int64_t chave, int cfop, double valor, const EfdDocumento& d,
                const std::string& ufDestino) {
    if (d.vlIcmsUfDest == 0 && d.vlFcpUfDest == 0 && d.vlIcmsUfRem == 0) return;
    if (cfop == 0) return;  // a document without analytical rows has nothing to split
    Linha({chave, 12, cfop, nullptr, 0, valor, 0, d.vlIcmsUfDest, 0, 0, 0, &ufDestino,
           d.vlFcpUfDest, d.vlIcmsUfRem});
  }

  // A tax row; the texts it points to live until the rows are written (GravarImpostos, at
  // the end of each batch of documents).
  struct LinhaImposto {
    std::int64_t chave;
    int tipo, cfop;
    const std::string* cst;  // null: none
    double aliq, vc, base, valor, isentas, outras, reducao;
    const std::string* ufSubst;  // null: none
    double fcp, adicional;
  };

  // Launches and tax rows go in kLinhasPorInsercao to a statement: one statement costs about
  // as much as its rows, on a server and less so on SQLite. A remainder goes in statements
  // of 16, 8, 4, 2 and 1 rows.
  static constexpr size_t kLinhasPorInsercao = 32;
  static constexpr int kTamanhos = 6;  // 32, 16, …, 1 rows
  static constexpr int kColunasImposto = 15;
  static constexpr int kColunasLancamento = 15;
  using Insercoes = std::array<std::unique_ptr<banco::Comando>, kTamanhos>;

  // "(?1, ?2), (?3, ?4)" for 2 rows of 2 columns.
  static std::string Valores(size_t linhas, int colunas) {
    std::string v;
    int n = 0;
    for (size_t i = 0; i < linhas; ++i) {
      v += i ? ", (" : "(";
      for (int c = 0; c < colunas; ++c) v += (c ? ", ?" : "?") + std::to_string(++n);
      v += ")";
    }
    return v;
  }

  // Writes the first `n` of `linhas` (and drops them), `vincular(comando, base, linha)`
  // binding a row's columns after parameter `base`.
  template <class T, class Vincular>
  void Inserir(std::vector<T>& linhas, size_t n, Insercoes& insercoes, const std::string& sql,
               int colunas, const Vincular& vincular) {
    size_t feitas = 0;
    for (int t = 0; t < kTamanhos; ++t) {
      const size_t tamanho = kLinhasPorInsercao >> t;
      while (n - feitas >= tamanho) {
        auto& c = insercoes[t];
        if (!c) c = db_.Preparar(sql + Valores(tamanho, colunas));
        for (size_t i = 0; i < tamanho; ++i)
          vincular(*c, colunas * static_cast<int>(i), linhas[feitas + i]);
        c->Run();
        feitas += tamanho;
      }
    }
    linhas.erase(linhas.begin(), linhas.begin() + static_cast<std::ptrdiff_t>(n));
  }

  void Linha(const LinhaImposto& l) {
    // The row's operation is its CFOP (GravarImpostos); the ST deducted is not written.
    resumo_.Linha(l.tipo, l.cfop, l.cfop,
                  {l.vc, l.base, l.valor, l.isentas, l.outras, l.fcp, 0, l.adicional});
    linhas_.push_back(l);
    ++r_.impostos;
  }

  // The first `n` tax rows, whose launches are written.
  void GravarImpostos(size_t n) {
    static const std::string sql =
        "INSERT INTO imposto_lancamento (chave_lcto_fis, tipo_imposto, codigo_operacao_fis, "
        "cst, codigo_cfop, aliq_imposto, valor_contabil, base_imposto, valor_imposto, "
        "isentas_imposto, outras_imposto, valor_reducao_base, sigla_estado_subst, "
        "valor_fcp_st, valor_adicional) VALUES ";
    Inserir(linhas_, n, insImpostos_, sql, kColunasImposto,
            [](banco::Comando& c, int b, const LinhaImposto& l) {
              c.Bind(b + 1, l.chave).Bind(b + 2, l.tipo).Bind(b + 3, l.cfop);
              BindTextoOuNulo(c, b + 4, l.cst ? std::string_view(*l.cst) : std::string_view());
              c.Bind(b + 5, l.cfop).Bind(b + 6, l.aliq).Bind(b + 7, l.vc).Bind(b + 8, l.base);
              c.Bind(b + 9, l.valor).Bind(b + 10, l.isentas).Bind(b + 11, l.outras);
              c.Bind(b + 12, l.reducao);
              if (l.ufSubst) {
                c.Bind(b + 13, *l.ufSubst);
              } else {
                c.BindNull(b + 13);
              }
              c.Bind(b + 14, l.fcp).Bind(b + 15, l.adicional);
            });
  }

  struct PessoaLivro {
    std::int64_t codigo;
    std::string uf;  // as the book keeps it
  };

  LivroFiscal& livro_;
  banco::Conexao& db_;
  CadastroLivro cadastro_;
  std::string arquivo_;
  ResumoImportacaoEfd& r_;
  EfdAbertura abertura_;
  std::string ufEstab_, dtIni_, dtFin_;
  std::optional<ChavesLancamento> chaves_;
  std::map<std::string, PessoaLivro> pessoas_;  // by COD_PART
  std::set<int> operacoes_;
  std::unique_ptr<banco::Comando> insOperacao_, ufValida_;
  Insercoes insLancamentos_, insImpostos_;  // by size
  std::vector<Lancamento> lancamentos_;     // not yet written
  std::vector<LinhaImposto> linhas_;
  SomaResumo resumo_;  // of the rows written, for the book's summary of its months
};

// Writes the whole file into the book in one transaction, which also brings the schema to
// an empty file: a refused file leaves the book byte for byte as it was.
ResumoImportacaoEfd Gravar(LivroFiscal& l, const std::string& arquivo, LeitorParalelo& leitor,
                           Lote lote, const OpcoesImportacaoEfd& opcoes) {
  ResumoImportacaoEfd r;
  r.arquivo = arquivo;
  banco::Transacao t(l.Banco(), banco::Transacao::Iniciada{});
  Gravador g(l, arquivo, r);
  g.Iniciar(lote.abertura);
  for (;;) {
    g.Pessoas(lote.participantes, 0);
    g.Documentos(lote.documentos);
    if (opcoes.progresso) opcoes.progresso(lote.lidos, lote.total);
    if (lote.fim) break;
    lote = leitor.Proximo();
  }
  r.ignorados = std::move(lote.ignorados);
  r.codificacao = lote.codificacao;
  r.marcaBom = lote.marcaBom;
  r.avisos = std::move(lote.avisos);
  g.Apuracoes(lote.apuracao, lote.hash);
  g.Concluir(lote.hash);
  t.Confirmar();
  return r;
}

}  // namespace

ResumoImportacaoEfd GravarEfd(LivroFiscal& livro, const EfdFile& efd, const std::string& hash,
                              ProgressFn progresso) {
  ResumoImportacaoEfd r;
  r.arquivo = efd.path;
  r.ignorados = efd.ignorados;
  r.codificacao = efd.codificacao;
  r.marcaBom = efd.marcaBom;
  r.avisos = efd.avisos;
  banco::Transacao t(livro.Banco());
  Gravador g(livro, efd.path, r);
  g.Iniciar(efd.abertura);
  g.Pessoas(efd.participantes, 0);
  g.Documentos(efd.documentos, progresso);
  g.Apuracoes(efd, hash);
  g.Concluir(hash);
  t.Confirmar();
  return r;
}

// The book is written through GravarLivro, so that a failed import never removes a book
// another import committed.
ResumoImportacaoEfd ImportarArquivoEfd(const std::string& livro, const std::string& arquivo,
                                       const OpcoesImportacaoEfd& opcoes) {
  auto leitor = std::make_unique<LeitorParalelo>(arquivo);
  // The first batch has the opening checked (and a file that is not an EFD refused) before
  // an SQLite book is touched. A server book's transaction begins (connection, schema
  // checks) while the file is read: a refused file leaves it as it was all the same.
  const bool servidor = banco::EAlvoPostgreSQL(livro);
  std::optional<Lote> primeiro;
  if (!servidor) primeiro = leitor->Proximo();
  bool lido = false;
  ResumoImportacaoEfd r;
  GravarLivro(
      livro,
      [&](LivroFiscal& l) {
        if (lido) {  // a second attempt, on a book another import made meanwhile
          leitor = std::make_unique<LeitorParalelo>(arquivo);
          primeiro.reset();
        }
        lido = true;
        if (servidor) l.IniciarGravacao();
        if (!primeiro) primeiro = leitor->Proximo();
        if (!servidor) l.IniciarGravacao();
        Lote lote = std::move(*primeiro);
        primeiro.reset();
        r = Gravar(l, arquivo, *leitor, std::move(lote), opcoes);
      },
      opcoes.aoEsperar);
  return r;
}

}  // namespace zfis
