#pragma once
// The report class of the library: taxes of a period added up by state. It holds the
// whole state of one print run; its methods live under report/run, report/data,
// report/totals and report/listing, one file per concern.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/data/hostdata.h"
#include "host/framework/basedll.h"
#include "host/framework/cabecalho.h"
#include "host/rtl/rtl.h"

namespace zfis {

struct TRecTotal {
  double ValorContabil = 0;
  double BaseImposto = 0;
  double ValorImposto = 0;
  double IsentasImposto = 0;
  double OutrasImposto = 0;
  double BaseCalculoSubTribut = 0;
  double ValorSubTribut = 0;
  double ValorFCPST = 0;
  double ValorSTDeduzido = 0;
};

// Tax types of the book's tax rows (TIPOIMPOSTO), as the option pTipoImposto chooses them.
constexpr int kImpostoICMS = 1;
constexpr int kImpostoISS = 2;
constexpr int kImpostoIPI = 10;
constexpr int kImpostoFunRural = 11;
constexpr int kImpostoComplementar = 12;
constexpr int kImpostoSubTribut = 13;  // ICMS substitution: its rows pair with the ICMS rows

// The tax types whose rows carry exempt and other amounts; the others leave both at zero.
inline bool TemIsentasOutras(int tipoImposto) {
  return tipoImposto == kImpostoICMS || tipoImposto == kImpostoISS || tipoImposto == kImpostoIPI;
}

// Sections of the report's layout.
constexpr int kSecaoCabecalho = 1;
constexpr int kSecaoQuebra = 8;     // group line
constexpr int kSecaoDocumento = 9;  // document line (detailed mode)
constexpr int kSecaoTotal = 10;     // totals line

// Nesting of the group headings for the page engine, which repeats those still open at the
// top of a page that continues them.
constexpr int kGrupoMovimento = 0;
constexpr int kGrupoOperacao = 1;
constexpr int kGrupoPrincipal = 2;
constexpr int kGrupoSubQuebra = 3;

// The text of an amount on the report's lines.
constexpr const char* kFormatoValor = "#,##0.00";
inline std::string FormatarValor(double v) {
  return FormatFloat(kFormatoValor, v);
}

// The nine amount variables of a document or totals line, from `v`; `formatar` gives an
// amount's text (the listing keeps the texts it made).
template <class Formatar>
void AtribuirValores(TzrwReport& relatorio, const TRecTotal& v, Formatar&& formatar) {
  relatorio.RepParam("RValorContabil", formatar(v.ValorContabil));
  relatorio.RepParam("RBaseImposto", formatar(v.BaseImposto));
  relatorio.RepParam("RValorImposto", formatar(v.ValorImposto));
  relatorio.RepParam("RIsentasImposto", formatar(v.IsentasImposto));
  relatorio.RepParam("ROutrasImposto", formatar(v.OutrasImposto));
  relatorio.RepParam("RBaseCalculoSubTribut", formatar(v.BaseCalculoSubTribut));
  relatorio.RepParam("RValorSubTribut", formatar(v.ValorSubTribut));
  relatorio.RepParam("RValorFCPST", formatar(v.ValorFCPST));
  relatorio.RepParam("RValorSTDeduzido", formatar(v.ValorSTDeduzido));
}

struct TMapaListagem;  // report/listing/documentos.cpp
std::shared_ptr<TMapaListagem> NovoMapaListagem();

struct TRecFilial {
  std::string ApelidoEstab;
  std::string NomeEstab;
};

class TzFisORTotalImpostoEstado : public TzrwBaseDll {
 public:
  explicit TzFisORTotalImpostoEstado(TzrwReport* report);
  ~TzFisORTotalImpostoEstado() override;

  static const TzrwBaseDllClass Class;  // the class reference registered in FClassDll

  // ---- run: class and run driver, parameters, panel reactions, captions -------------
  std::string Versao() override;
  void ImprimirInterno() override;
  void DoParamChange(TObject* Sender, TzpqParamItem* _AParam) override;
  void DoParamEnter(TObject* Sender, TzpqParamItem* _AParam) override;
  void DoParamExit(TObject* Sender, TzpqParamItem* _AParam) override;

  void DoImprimirSecao(TObject* Sender, int Section);
  std::string TextoSeIgual(int A, int B);
  std::string ValorListarICMS();
  int ValorDetalharOrigem();
  int ContemTipoMovimento(const std::string& Valor);
  void ValidarParametros();
  void ConfigurarEtiquetas();

  // ---- data: access to the two storage kinds and temporary copies ------------------
  bool FindKeyDataSet(TDataSet* ds, const std::vector<Variant>& keys);
  void SetRangeDataSet(TDataSet* ds, const std::vector<Variant>& start,
                       const std::vector<Variant>& end);
  std::string GetIndexFieldNamesDataSet(TDataSet* ds);
  void AtualizarIndiceDataSet(TDataSet* ds, const std::string& list);
  std::unique_ptr<TDataSet> CriarCopiaDataSet(TDataSet* ds, const std::string& suffix);

  // ---- data: consolidation, sort keys, caches, look-ups, accounting value ----------
  void PreencherCodigoOperacao();
  void ConsolidarImpostos(TDataSet* dsImposto);
  void AbaterTotal(const std::string& siglaEstado);
  void AbaterCampo(const std::string& campo);
  std::string MontarIndiceTotal();
  void DefinirIndiceDocumentos();
  void CarregarIndicesCampos();
  std::string NomeEstado(const std::string& sigla);
  TRecFilial DadosFilial(const std::string& codigo);
  std::string DescricaoOperacao(const std::string& codigo);
  void RecalcularValorContabil();
  // The accounting value of each group of the tax rows, by the group's key, for
  // RecalcularValorContabil: read in one walk over them.
  void SomarValoresContabeis();
  std::optional<std::unordered_map<std::string, double>> FValoresContabeis;
  // The tax rows that AbaterTotal and AbaterCampo read during one ConsolidarImpostos
  // (the dataset it was given); cdsImposto outside of it.
  TDataSet* FImpostoConsolidacao = nullptr;
  // True during the walk of ImprimirTotais, whose tax rows do not change: the sums of
  // SomarValoresContabeis then serve every totals row instead of being read at each.
  bool FManterValoresContabeis = false;

  // ---- totals: accumulators, bands, totals print mode, report lines ----------------
  void LimparTotal(TRecTotal& total);
  // Adds the current row of `ds` (fields read by name) into `total`. `New`: the tax
  // row's key was not met before in the walk (tax type 13 only); `B`: the listing's
  // continuation flag (a zero-base row counts its accounting value either way).
  void SomarTotal(TRecTotal& total, TDataSet* ds, bool New, bool B);
  // Positions of the fields SomarTotal reads, for the last datasets it was given; each
  // is checked by name at its use (a dataset may be refilled with another structure).
  struct TCamposSomar {
    const TDataSet* ds = nullptr;
    int ix[7] = {-1, -1, -1, -1, -1, -1, -1};
  };
  TCamposSomar FCamposSomar[2];
  int FCamposSomarProximo = 0;
  TField& CampoSomar(TDataSet* ds, int campo);
  bool TotalPreenchido(const TRecTotal& total);
  void ImprimirOperacoes();
  void ImprimirTotalContribuinte();
  void ImprimirTotalSubQuebra();
  void ImprimirTotalPeriodo();
  void FimOperacao();
  void FimMovimento();
  void ImprimirTotais();
  int RecuoNivel(int nivel);
  void ImprimirQuebra(int nivel, const std::string& texto);
  void ImprimirLinhaEmBranco();
  void ImprimirTotal(int nivel, const std::string& caption, const TRecTotal& total);
  void ImprimirTotal(int nivel, const std::string& caption);  // the current cdsTotal row
  // The general form: with `DataSet` (cdsTotal) its current row's values overwrite those
  // of `Total` by the tax type's rules; without it (nullptr) `Total` is printed as is.
  void ImprimirTotal(TDataSet* DataSet, const TRecTotal& Total, const std::string& Texto,
                     int Nivel);
  bool MudouMovimento();

  // ---- listing: group headers and breaks, document lines, detailed print mode ------
  void IniciarMovimento();
  void QuebraOperacao();
  std::string ChaveQuebra();
  void QuebraGrupo();
  void ImprimirSubQuebra();
  void FimGrupo();
  void ImprimirDocumentos();
  void SomarICMSDocumento(bool New);  // New: the line's key was not met before in the walk
  void ImprimirDetalhado();
  // The document lines by the plain walk: every tax row of the origin, one document
  // look-up per row. ImprimirDocumentos prints the same lines while it jumps over the tax
  // rows whose documents are not in the group; this walk stays as its reference.
  void ImprimirDocumentosPorVarredura();
  static inline bool FListagemPorVarredura = false;  // true: ImprimirDocumentos uses it
  // What the detailed walk of one company knows of its documents and tax rows (set by
  // ImprimirDetalhado for its walk; absent, ImprimirDocumentos reads them for its call).
  std::shared_ptr<TMapaListagem> FMapaListagem;

  // ---- fields, in declaration order -------------------------------------------------
  std::unique_ptr<TzCabecalhoRelatorio> FCabecalho;
  double FBaseICMS = 0;
  double FValorICMS = 0;
  double FChaveLcto = 0;
  double FAliqCFOP = 0;
  int FCodigoCFOP = 0;
  bool FListarTotalContribuinte = false;
  bool FQuebraPorMovimento = false;
  bool FDetalharOperacao = false;
  bool FMultiplaSelecaoFilial = false;
  bool FListarComplementar = false;
  bool FQuebraInicialPorOperacao = false;
  TzClientDataSetMem* cdsOperacao = nullptr;
  TzClientDataSetMem* cdsEstado = nullptr;
  TzClientDataSetMem* cdsFilial = nullptr;
  TzClientDataSetMem* cdsTotal = nullptr;
  TDataSet* cdsImposto = nullptr;
  std::unique_ptr<TDataSet> cdsImpostoICMS;  // the run's own copy
  TDataSet* cdsDocFiscal = nullptr;
  TRecTotal FTotalQuebra, FTotalPeriodo, FTotalOperacao, FTotalBrasil, FTotalExterior, FTotalNulo;
  // The ICMS base and value of the document lines of the current totals row (substitution
  // tax), shown by its sub-group total.
  TRecTotal FTotalSubQuebra;
  int ixFIL_APELIDOESTAB = 0;
  int ixFIL_NOMEESTAB = 0;
  int ixEST_NOMEESTADO = 0;
  int ixOPE_DESCROPERACAOFIS = 0;
  int ixTOT_ORIGEM = 0;
  int ixTOT_CODIGOESTAB = 0;
  int ixTOT_SIGLAESTADOORIGEM = 0;
  int ixTOT_CODIGOOPERACAOFIS = 0;
  int ixTOT_TIPOREGISTRO = 0;
  int ixTOT_VALORCONTABIL = 0;
  int ixTOT_BASEIMPOSTO = 0;
  int ixTOT_VALORIMPOSTO = 0;
  int ixTOT_VALORFCPST = 0;
  int ixTOT_VALORSTDEDUZIDO = 0;
  int ixTOT_ISENTASIMPOSTO = 0;
  int ixTOT_OUTRASIMPOSTO = 0;
  int ixDOC_DATALCTOFIS = 0;
  int ixDOC_NUMERONF = 0;
  int ixDOC_ESPECIENF = 0;
  int ixDOC_SERIENF = 0;
  int ixDOC_CODIGOPESSOA = 0;
  int ixIMP_CHAVELCTOFIS = 0;
  int ixIMP_CODIGOCFOP = 0;
  int ixIMP_VALORCONTABIL = 0;
  int ixIMP_BASEIMPOSTO = 0;
  int ixIMP_VALORIMPOSTO = 0;
  int ixIMP_ISENTASIMPOSTO = 0;
  int ixIMP_OUTRASIMPOSTO = 0;
  int ixIMP_ALIQIMPOSTO = 0;
  int FCodigoEmpresa = 0;
  int FModelo = 0;
  int FQuebra = 0;
  int FOrdenar = 0;
  int FTipoImposto = 0;
  std::string FFiltro;
  std::string FDescrQuebra, FDescrSubQuebra, FDescrTotal;
  std::string FTipo;
  std::string FOldValor;
  std::string FOldCodigoOperacaoFis;
  std::string FOldDescricaoOperacaoFis;
  TDateTime FDataInicial = 0, FDataFinal = 0;
  std::unique_ptr<TStringList> FLstChave;
  std::unique_ptr<TzDMPowerParam> ADM;
};

}  // namespace zfis
