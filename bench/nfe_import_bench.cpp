// Import of 100,000 generated NF-e documents (one XML file each, in a folder) into a new tax
// book, against a baseline in the same run: the very rows the import wrote (persons,
// operations, launches, tax rows), already in memory, inserted by one prepared statement per
// table in one transaction through the bare SQLite C API into a book of the same schema.
//
//   BM_LerXmlNfe            the reader alone over the texts in memory, one thread (MB/s)
//   BM_ImportarNfe          the whole command: list, read, parse (threads), write
//   BM_ImportarNfe1Thread   the same with one reading thread
//   BM_InserirSQLiteDireto  the baseline
//
// Run: build/bench/nfe_import_bench --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true (ZFIS_BENCH_NFE=N for another number of
// documents); the ratio of interest is the median of BM_ImportarNfe over the median of
// BM_InserirSQLiteDireto (wall time: the import reads on several threads), and the bytes per
// second of BM_LerXmlNfe.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "livro/nfe/nfe_import.h"
#include "livro/nfe/nfe_reader.h"
#include "livro/schema.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kCnpj = "11222333000181";
const char* const kUfs[] = {"SP", "MG", "RJ", "PR", "SC", "RS", "BA", "GO", "PE", "EX"};

long Documentos() {
  const char* e = std::getenv("ZFIS_BENCH_NFE");
  return e && std::atol(e) > 0 ? std::atol(e) : 100000;
}

// An exit of the establishment with two to four items of varied taxation, shaped like the
// documents issuers send (addresses, PIS/COFINS groups, totals, transport, payment).
std::string Documento(long i) {
  char chave[64];
  std::snprintf(chave, sizeof chave, "352403%s55001%09ld1%08ld0", kCnpj, i + 1, i % 100000000);
  const int p = static_cast<int>(i % 997);
  const char* uf = kUfs[p % 10];
  const bool exterior = uf[0] == 'E';
  std::string x;
  x.reserve(6000);
  x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc "
       "xmlns=\"http://www.portalfiscal.inf.br/nfe\" "
       "versao=\"4.00\"><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe versao=\"4.00\" "
       "Id=\"NFe";
  x += chave;
  x +=
      "\"><ide><cUF>35</cUF><cNF>12345678</cNF><natOp>Venda de mercadoria</natOp><mod>55</mod>"
      "<serie>1</serie><nNF>" +
      std::to_string(i + 1) +
      "</nNF><dhEmi>2024-03-15T10:20:30-03:00</dhEmi><dhSaiEnt>2024-03-15T11:00:00-03:00</dhSaiEnt>"
      "<tpNF>1</tpNF><idDest>2</idDest><cMunFG>3550308</cMunFG><tpImp>1</tpImp><tpEmis>1</tpEmis>"
      "<cDV>4</cDV><tpAmb>1</tpAmb><finNFe>1</finNFe><indFinal>0</indFinal><indPres>1</indPres>"
      "<procEmi>0</procEmi><verProc>ERP 1.0</verProc></ide><emit><CNPJ>";
  x += kCnpj;
  x +=
      "</CNPJ><xNome>Empresa Bench Ltda</xNome><xFant>Bench</xFant><enderEmit><xLgr>Rua A</xLgr>"
      "<nro>100</nro><xBairro>Centro</xBairro><cMun>3550308</cMun><xMun>São Paulo</xMun><UF>SP</UF>"
      "<CEP>01000000</CEP><cPais>1058</cPais><xPais>Brasil</xPais></enderEmit><IE>110042490114</IE>"
      "<CRT>3</CRT></emit><dest>";
  if (exterior) {
    x += "<idEstrangeiro>X" + std::to_string(p) + "</idEstrangeiro>";
  } else {
    x += "<CNPJ>" + std::to_string(40000000000000LL + p) + "</CNPJ>";
  }
  x += "<xNome>Cliente " + std::to_string(p) +
       " S.A.</xNome><enderDest><xLgr>Avenida B</xLgr><nro>200</nro><xBairro>Bairro</xBairro>"
       "<cMun>3106200</cMun><xMun>Cidade</xMun><UF>" +
       std::string(uf) + "</UF><CEP>30000000</CEP><cPais>" + (exterior ? "0230" : "1058") +
       "</cPais></enderDest><indIEDest>" + (exterior || p % 3 == 0 ? "9" : "1") + "</indIEDest>" +
       (exterior ? "" : "<IE>0012345670011</IE>") + "</dest>";
  const int itens = 2 + static_cast<int>(i % 3);
  for (int k = 0; k < itens; ++k) {
    const bool st = k == 1 && i % 4 == 0;
    const bool sn = k == 2;
    const std::string cfop = exterior ? "7101" : (st ? "6401" : (k ? "6102" : "6101"));
    x +=
        "<det nItem=\"" + std::to_string(k + 1) + "\"><prod><cProd>P" + std::to_string(k) +
        "</cProd><cEAN>SEM GTIN</cEAN><xProd>Produto de teste " + std::to_string(k) +
        "</xProd><NCM>94033000</NCM><CFOP>" + cfop +
        "</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>50.1250000000</vUnCom>"
        "<vProd>100.25</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>2.0000</qTrib>"
        "<vUnTrib>50.1250000000</vUnTrib><vFrete>3.10</vFrete><vDesc>1.05</vDesc><indTot>1</indTot>"
        "</prod><imposto><vTotTrib>10.00</vTotTrib><ICMS>";
    if (exterior) {
      x += "<ICMS41><orig>0</orig><CST>41</CST></ICMS41>";
    } else if (st) {
      x += "<ICMS10><orig>0</orig><CST>10</CST><modBC>3</modBC><vBC>102.30</vBC><pICMS>12.0000</"
           "pICMS>"
           "<vICMS>12.28</vICMS><modBCST>4</modBCST><pMVAST>40.0000</pMVAST><vBCST>143.22</vBCST>"
           "<pICMSST>18.0000</pICMSST><vICMSST>13.50</vICMSST><vBCFCPST>143.22</vBCFCPST>"
           "<pFCPST>2.0000</pFCPST><vFCPST>2.86</vFCPST></ICMS10>";
    } else if (sn) {
      x += "<ICMS20><orig>1</orig><CST>20</CST><modBC>3</modBC><pRedBC>33.3300</pRedBC>"
           "<vBC>68.20</vBC><pICMS>12.0000</pICMS><vICMS>8.18</vICMS></ICMS20>";
    } else {
      x += "<ICMS00><orig>0</orig><CST>00</CST><modBC>3</modBC><vBC>102.30</vBC>"
           "<pICMS>12.0000</pICMS><vICMS>12.28</vICMS></ICMS00>";
    }
    x += "</ICMS><IPI><cEnq>999</cEnq>";
    x += k == 0 ? "<IPITrib><CST>50</CST><vBC>102.30</vBC><pIPI>5.0000</pIPI><vIPI>5.12</vIPI></"
                  "IPITrib>"
                : "<IPINT><CST>53</CST></IPINT>";
    x += "</IPI><PIS><PISAliq><CST>01</CST><vBC>102.30</vBC><pPIS>1.6500</pPIS><vPIS>1.69</vPIS>"
         "</PISAliq></PIS><COFINS><COFINSAliq><CST>01</CST><vBC>102.30</vBC><pCOFINS>7.6000</"
         "pCOFINS>"
         "<vCOFINS>7.77</vCOFINS></COFINSAliq></COFINS></imposto></det>";
  }
  x +=
      "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</"
      "vFCP>"
      "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet>"
      "<vProd>300.75</vProd><vFrete>9.30</vFrete><vSeg>0.00</vSeg><vDesc>3.15</vDesc><vII>0.00</"
      "vII>"
      "<vIPI>5.12</vIPI><vIPIDevol>0.00</vIPIDevol><vPIS>5.07</vPIS><vCOFINS>23.31</vCOFINS>"
      "<vOutro>0.00</vOutro><vNF>312.02</vNF></ICMSTot></total><transp><modFrete>0</modFrete></"
      "transp>"
      "<pag><detPag><tPag>15</tPag><vPag>312.02</vPag></detPag></pag><infAdic><infCpl>Documento de "
      "teste</infCpl></infAdic></infNFe><Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"
      "<SignedInfo><CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/>"
      "<SignatureMethod Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference "
      "URI=\"#NFe";
  x += chave;
  x += "\"><DigestValue>q4NMRAuQ0kzy/9sCRuH0nZfaXUM=</DigestValue></Reference></SignedInfo>"
       "<SignatureValue>";
  x.append(344, 'A');
  x += "</SignatureValue><KeyInfo><X509Data><X509Certificate>";
  x.append(2200, 'B');
  x += "</X509Certificate></X509Data></KeyInfo></Signature></NFe><protNFe versao=\"4.00\"><infProt>"
       "<tpAmb>1</tpAmb><verAplic>SP_NFE_PL009_V4</verAplic><chNFe>";
  x += chave;
  x +=
      "</chNFe><dhRecbto>2024-03-15T10:21:00-03:00</dhRecbto><nProt>135240000000001</nProt>"
      "<digVal>q4NMRAuQ0kzy/9sCRuH0nZfaXUM=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da "
      "NF-e</xMotivo></infProt></protNFe></nfeProc>";
  return x;
}

// Writes `n` documents into pasta/xml (a thousand files per name prefix); returns their bytes.
long Gerar(const std::string& pasta, long n) {
  fs::create_directories(pasta + "/xml");
  long bytes = 0;
  for (long i = 0; i < n; ++i) {
    const std::string x = Documento(i);
    bytes += static_cast<long>(x.size());
    std::ofstream(pasta + "/xml/" + std::to_string(i / 1000) + "-" + std::to_string(i) + ".xml",
                  std::ios::binary)
        << x;
  }
  return bytes;
}

struct Amostra {
  std::string pasta;
  long bytes = 0;
  Amostra() {
    std::string modelo = (fs::temp_directory_path() / "zfis-bench-nfe-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    pasta = modelo;
    bytes = Gerar(pasta, Documentos());
  }
  ~Amostra() {
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }
};

const Amostra& Dados() {
  static const Amostra a;
  return a;
}

std::string LivroNovo(const char* nome) {
  const std::string p = Dados().pasta + "/" + nome;
  fs::remove(p);
  return p;
}

void BM_LerXmlNfe(benchmark::State& state) {
  std::vector<std::string> textos;
  const long n = std::min(Documentos(), 20000L);
  long bytes = 0;
  for (long i = 0; i < n; ++i) {
    textos.push_back(Documento(i));
    bytes += static_cast<long>(textos.back().size());
  }
  for (auto _ : state) {
    for (const std::string& t : textos) {
      zfis::NfeXml x = zfis::LerXmlNfe(t, "bench.xml");
      benchmark::DoNotOptimize(x.documento.itens);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LerXmlNfe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Importar(benchmark::State& state, int threads) {
  const Amostra& a = Dados();
  const std::string livro = LivroNovo("nfe_import_bench.db");
  zfis::OpcoesImportacaoNfe o;
  o.cnpj = kCnpj;
  o.threads = threads;
  long impostos = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(livro);
    state.ResumeTiming();
    zfis::ResumoImportacaoNfe r = zfis::ImportarNfe(livro, {a.pasta + "/xml"}, o);
    impostos = r.impostos;
    benchmark::DoNotOptimize(r.impostos);
  }
  state.counters["linhas_imposto"] = static_cast<double>(impostos);
  state.SetBytesProcessed(state.iterations() * a.bytes);
  state.SetItemsProcessed(state.iterations() * Documentos());
}

void BM_ImportarNfe(benchmark::State& state) {
  Importar(state, 0);
}
BENCHMARK(BM_ImportarNfe)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ImportarNfe1Thread(benchmark::State& state) {
  Importar(state, 1);
}
BENCHMARK(BM_ImportarNfe1Thread)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void Executar(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// The rows of a table, as SQLite values, in rowid order.
struct Tabela {
  std::string nome;
  int colunas = 0;
  std::vector<sqlite3_value*> valores;
  size_t Linhas() const { return colunas ? valores.size() / static_cast<size_t>(colunas) : 0; }
  ~Tabela() {
    for (sqlite3_value* v : valores) sqlite3_value_free(v);
  }
};

void Ler(sqlite3* db, Tabela& t, const char* consulta) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, consulta, -1, &st, nullptr);
  t.colunas = sqlite3_column_count(st);
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int c = 0; c < t.colunas; ++c) {
      t.valores.push_back(sqlite3_value_dup(sqlite3_column_value(st, c)));
    }
  }
  sqlite3_finalize(st);
}

// The rows an import wrote, read back from its book in the order it wrote them.
struct Linhas {
  Tabela tabelas[4];
  explicit Linhas(const std::string& origem) {
    const char* const consultas[] = {
        "SELECT * FROM pessoa ORDER BY 1", "SELECT * FROM operacao_fiscal ORDER BY 1",
        "SELECT * FROM lancamento_fiscal ORDER BY 1",
        "SELECT * FROM imposto_lancamento ORDER BY chave_lcto_fis, id"};
    const char* const nomes[] = {"pessoa", "operacao_fiscal", "lancamento_fiscal",
                                 "imposto_lancamento"};
    sqlite3* db = nullptr;
    sqlite3_open_v2(origem.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (int k = 0; k < 4; ++k) {
      tabelas[k].nome = nomes[k];
      Ler(db, tabelas[k], consultas[k]);
    }
    sqlite3_close(db);
  }
};

sqlite3_stmt* Insercao(sqlite3* db, const Tabela& t) {
  std::string sql = "INSERT INTO " + t.nome + " VALUES (";
  for (int c = 0; c < t.colunas; ++c) sql += c ? ", ?" : "?";
  sql += ")";
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &ins, nullptr);
  return ins;
}

void Inserir(sqlite3* db, sqlite3_stmt* ins, const Tabela& t, size_t linha) {
  const size_t base = linha * static_cast<size_t>(t.colunas);
  for (int c = 0; c < t.colunas; ++c) {
    sqlite3_bind_value(ins, c + 1, t.valores[base + static_cast<size_t>(c)]);
  }
  if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  sqlite3_reset(ins);
}

// A new book with the company and establishment, then in one transaction the persons and
// operations, and each launch followed by its tax rows, as a writer that streams documents
// does.
void InserirDireto(const Linhas& l, const std::string& livro) {
  fs::remove(livro);
  {
    auto b = zfis::LivroFiscal::AbrirEscrita(livro);
    Executar(b->Handle(),
             "INSERT INTO empresa VALUES (1, 'Empresa Bench Ltda', '11222333000181', "
             "'110042490114', 'SP', '3550308');"
             "INSERT INTO estabelecimento VALUES (1, 1, 'Bench', 'Empresa Bench Ltda', "
             "'11222333000181', '110042490114', 'SP', '3550308');");
  }
  sqlite3* db = nullptr;
  sqlite3_open(livro.c_str(), &db);
  Executar(db, "PRAGMA foreign_keys = ON");
  Executar(db, "BEGIN");
  sqlite3_stmt* ins[4];
  for (int k = 0; k < 4; ++k) ins[k] = Insercao(db, l.tabelas[k]);
  for (int k = 0; k < 2; ++k) {
    for (size_t i = 0; i < l.tabelas[k].Linhas(); ++i) Inserir(db, ins[k], l.tabelas[k], i);
  }
  const Tabela& lct = l.tabelas[2];
  const Tabela& imp = l.tabelas[3];
  size_t j = 0;
  for (size_t i = 0; i < lct.Linhas(); ++i) {
    Inserir(db, ins[2], lct, i);
    const sqlite3_int64 chave =
        sqlite3_value_int64(lct.valores[i * static_cast<size_t>(lct.colunas)]);
    for (; j < imp.Linhas() &&
           sqlite3_value_int64(imp.valores[j * static_cast<size_t>(imp.colunas) + 1]) == chave;
         ++j) {
      Inserir(db, ins[3], imp, j);
    }
  }
  for (sqlite3_stmt* s : ins) sqlite3_finalize(s);
  Executar(db, "COMMIT");
  sqlite3_close(db);
}

void BM_InserirSQLiteDireto(benchmark::State& state) {
  const std::string origem = LivroNovo("nfe_origem_bench.db");
  zfis::OpcoesImportacaoNfe o;
  o.cnpj = kCnpj;
  zfis::ImportarNfe(origem, {Dados().pasta + "/xml"}, o);
  const Linhas linhas(origem);
  const std::string livro = LivroNovo("nfe_direto_bench.db");
  for (auto _ : state) InserirDireto(linhas, livro);
  state.counters["linhas_imposto"] = static_cast<double>(linhas.tabelas[3].Linhas());
  state.SetItemsProcessed(state.iterations() * Documentos());
}
BENCHMARK(BM_InserirSQLiteDireto)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// Besides the benchmarks, two commands for timing whole processes (farm-bench):
//   nfe_import_bench --gerar PASTA           PASTA/xml with ZFIS_BENCH_NFE documents
//   nfe_import_bench --inserir ORIGEM NOVO   the baseline: ORIGEM's rows into a new book
int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--gerar") {
    std::printf("%ld bytes\n", Gerar(argv[2], Documentos()));
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--inserir") {
    InserirDireto(Linhas(argv[2]), argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
