// The run driver: one print run over the selected companies, and the small helpers that
// turn options into the provider's parameters.

#include "host/fields.h"
#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

std::string TzFisORTotalImpostoEstado::Versao() {
  return "[versao: 1.1.27.0]";
}

void TzFisORTotalImpostoEstado::DoImprimirSecao(TObject* /*Sender*/, int Section) {
  if (Section == kSecaoCabecalho && FCabecalho) FCabecalho->ImpressaoCabecalho();
}

std::string TzFisORTotalImpostoEstado::TextoSeIgual(int A, int B) {
  return A == B ? "1" : "0";
}

std::string TzFisORTotalImpostoEstado::ValorListarICMS() {
  std::string r = TextoSeIgual(kImpostoICMS, FTipoImposto);
  if (r != "1") r = TextoSeIgual(kImpostoSubTribut, FTipoImposto);
  return r;
}

int TzFisORTotalImpostoEstado::ValorDetalharOrigem() {
  return FListarTotalContribuinte ? 3 : 0;
}

void TzFisORTotalImpostoEstado::ImprimirInterno() {
  DataSetEmpresas->First();
  if (DataSetEmpresas->IsEmpty()) return;
  int progresso = 0;
  const int totalEmpresas = DataSetEmpresas->RecordCount();

  ValidarParametros();
  ConfigurarEtiquetas();

  // Everything the run creates from here on is released in this order, however the run
  // ends; the section event is unhooked last.
  AoSair limpeza([this] {
    ADM.reset();
    FLstChave.reset();
    FCabecalho.reset();
    if (cdsImpostoICMS) DestruirSQL(cdsImpostoICMS);
    Relatorio->SetOnImprimirSecao(nullptr);
  });

  FCabecalho = std::make_unique<TzCabecalhoRelatorio>(
      Relatorio, false, false, false, false, false, std::vector<Variant>{Variant(11), Variant(11)},
      12, 1, 1, Trim(RepParam("pCodigoEstab")), std::string(), false);
  Relatorio->SetOnImprimirSecao(
      [this](TObject* sender, int section) { DoImprimirSecao(sender, section); });

  cdsOperacao = nullptr;
  cdsEstado = nullptr;
  cdsFilial = nullptr;
  cdsTotal = nullptr;
  cdsImposto = nullptr;
  if (cdsImpostoICMS) DestruirSQL(cdsImpostoICMS);
  cdsDocFiscal = nullptr;

  FLstChave = std::make_unique<TStringList>();

  ADM = CriarDMNovo("TzFisDPListarLctoFisTotal", nullptr);
  if (!ADM) throw Exception("Conversão de classe inválida: o provedor de dados não foi criado.");

  auto& prm = ADM->Parametros();
  prm.Param("pDataInicial").SetAsDate(FDataInicial);
  prm.Param("pDataFinal").SetAsDate(FDataFinal);
  prm.Param("pTipoTotal").SetAsString("1");
  prm.Param("pListarICMS").SetAsString(ValorListarICMS());
  prm.Param("pListarISS").SetAsString(TextoSeIgual(kImpostoISS, FTipoImposto));
  prm.Param("pListarIPI").SetAsString(TextoSeIgual(kImpostoIPI, FTipoImposto));
  prm.Param("pListarFunRural").SetAsString(TextoSeIgual(kImpostoFunRural, FTipoImposto));
  prm.Param("pListarComplementar").SetAsString(TextoSeIgual(kImpostoComplementar, FTipoImposto));
  prm.Param("pListarSubTribut").SetAsString(TextoSeIgual(kImpostoSubTribut, FTipoImposto));
  prm.Param("pSaida").SetAsInteger(ContemTipoMovimento("2"));
  prm.Param("pEntrada").SetAsInteger(ContemTipoMovimento("1"));
  prm.Param("pSiglaEstado").SetAsString(RepParam("pSiglaEstado"));
  prm.Param("pListarAgropecuario").SetAsInteger(StrToIntDef(RepParam("pListarAgropecuario"), 0));
  prm.Param("pDetalharOrigem").SetAsInteger(ValorDetalharOrigem());
  prm.Param("pCodigoCFOP").SetAsString(RepParam("pCodigoCFOP"));
  prm.Param("pControleDados").SetAsString("0");

  const int ixEmpresa = DataSetEmpresas->FieldByName(fld::CODIGOEMPRESA).Index();
  DataSetEmpresas->First();
  while (!DataSetEmpresas->Eof()) {
    FOldValor.clear();
    FOldCodigoOperacaoFis.clear();
    FCodigoEmpresa = DataSetEmpresas->Fields(ixEmpresa).AsInteger();
    FCabecalho->Executar(FCodigoEmpresa);

    prm.Param("pCodigoEmpresa").SetValue(Variant(IntToStr(FCodigoEmpresa)));
    prm.Param("pCodigoEstab").SetValue(Variant(RepParam("pCodigoEstab")));
    prm.Param("pCodigoCFOP").SetValue(Variant(RepParam("pCodigoCFOP")));
    ADM->Processar();

    cdsTotal = &CDSM(ADM->FindComponent(fld::cdsTotal));
    PreencherCodigoOperacao();
    cdsTotal->SetIndexFieldNames(MontarIndiceTotal());
    if (FTipoImposto == kImpostoSubTribut) {
      FFiltro =
          "(TipoImposto = " + ValorParaFiltro(Variant(kImpostoSubTribut), TFieldType::ftSmallint) +
          ")";
      // Only the detailed mode without the initial break by operation keeps to the rows
      // without an operation: under that break every row carries its operation's code.
      if (FModelo == 1 && !FQuebraInicialPorOperacao) FFiltro += " and (CodigoOperacaoFis = 0)";
      cdsTotal->SetFilter(FFiltro);
      cdsTotal->SetFiltered(true);
    }

    cdsFilial = &CDSM(ADM->FindComponent(fld::cdsFilial));
    cdsFilial->SetIndexFieldNames("CODIGOESTAB");
    cdsEstado = &CDSM(ADM->FindComponent(fld::cdsEstado));
    cdsEstado->SetIndexFieldNames("SIGLAESTADO");
    if (FQuebraInicialPorOperacao || FDetalharOperacao) {
      cdsOperacao = &CDSM(ADM->FindComponent(fld::cdsOperacaoFis));
      cdsOperacao->SetIndexFieldNames("CODIGOOPERACAOFIS");
    }
    cdsImposto = ADM->DataSetImposto();

    if (FModelo == 1) {
      ConsolidarImpostos(cdsImposto);
      cdsDocFiscal = ADM->DataSetDocFiscal();
      DefinirIndiceDocumentos();
      if (FTipoImposto == kImpostoSubTribut) {
        if (cdsImpostoICMS) DestruirSQL(cdsImpostoICMS);
        cdsImpostoICMS = CriarCopiaDataSet(cdsImposto, "Imp");
        AtualizarIndiceDataSet(cdsImpostoICMS.get(),
                               "Origem;TipoImposto;CodigoCFOP;ChaveLctoFis;AliqImposto;");
      }
      ImprimirDetalhado();
    } else {
      ImprimirTotais();
    }

    ++progresso;
    Relatorio->CSLShowProgress(progresso, totalEmpresas);
    DataSetEmpresas->Next();
  }

  limpeza.Executar();
}

}  // namespace zfis
