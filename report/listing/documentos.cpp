// Document detail listing of the detailed mode: one line per document, CFOP and rate
// under each totals row, fed into the group accumulators as it prints.

#include <string>
#include <unordered_set>

#include "host/fields.h"
#include "report/data/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {

const char* const kIndiceListagem = "ORIGEM;TIPOIMPOSTO;CODIGOCFOP;CHAVELCTOFIS;ALIQIMPOSTO";

// The field at a cached position, provided it is the field of that name; a dataset whose
// fields come in another order is read by name instead of giving a wrong value.
TField& CampoEm(TDataSet& ds, int posicao, const char* nome) {
  if (posicao >= 0 && posicao < ds.FieldCount()) {
    TField& f = ds.Fields(posicao);
    if (SameText(f.FieldName(), nome)) return f;
  }
  return ds.FieldByName(nome);
}

}  // namespace

void TzFisORTotalImpostoEstado::ImprimirDocumentos() {
  const bool porOperacao = FQuebraInicialPorOperacao;
  TField& totOrigem = cdsTotal->Fields(ixTOT_ORIGEM);
  const std::string termoOrigem = ValorParaFiltro(totOrigem, "=", true);

  // The filters set here stay in force after the walk (the next totals row sets its own);
  // the providers deliver their datasets afresh for each company, so none of them reaches
  // the next company's preparation.
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(cdsImposto);
  AoSair restaurar([&] { AtualizarIndiceDataSet(cdsImposto, indiceAnterior); });

  cdsDocFiscal->SetFilter(termoOrigem + " and " +
                          ValorParaFiltro(cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM), "=", true) +
                          " and " +
                          ValorParaFiltro(cdsTotal->Fields(ixTOT_CODIGOESTAB), "=", true));
  cdsDocFiscal->SetFiltered(true);

  AtualizarIndiceDataSet(cdsImposto, kIndiceListagem);

  FFiltro = termoOrigem;
  if (porOperacao) {
    FFiltro += " and " + ValorParaFiltro(cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS), "=", true);
  }
  if (FTipoImposto == 13) {
    FFiltro += " and TipoImposto = " + ValorParaFiltro(Variant(13), TFieldType::ftSmallint);
  }
  cdsImposto->SetFilter(FFiltro);
  cdsImposto->SetFiltered(true);

  if (FTipoImposto == 13) {
    cdsImpostoICMS->SetFilter(
        termoOrigem + " and TipoImposto = " + ValorParaFiltro(Variant(1), TFieldType::ftSmallint));
    cdsImpostoICMS->SetFiltered(true);
  }

  TField& impChave = cdsImposto->Fields(ixIMP_CHAVELCTOFIS);
  TField& impCFOP = cdsImposto->Fields(ixIMP_CODIGOCFOP);
  TField& impAliq = cdsImposto->Fields(ixIMP_ALIQIMPOSTO);
  TField& impBase = cdsImposto->FieldByName(fld::BASEIMPOSTO);
  const bool exterior = cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString() == "EX";

  TRecTotal linha;
  LimparTotal(linha);
  FLstChave->Clear();
  std::unordered_set<std::string> chavesVistas;  // FLstChave's keys, for a fast test
  bool continua = false;
  double baseLinha = 0.0;  // the sum of the line's own rows' bases
  cdsImposto->First();

  while (!cdsImposto->Eof()) {
    FChaveLcto = impChave.AsFloat();
    FCodigoCFOP = impCFOP.AsInteger();
    FAliqCFOP = impAliq.AsFloat();
    std::string chave = impChave.AsString() + ";" + impCFOP.AsString() + ";" + impAliq.AsString();

    const bool achou = FindKeyDataSet(cdsDocFiscal, {Variant(FChaveLcto)});
    if (achou) {
      RepParam("RDataLctoFis", cdsDocFiscal->Fields(ixDOC_DATALCTOFIS).AsString());
      RepParam("RNumeroNF", cdsDocFiscal->Fields(ixDOC_NUMERONF).AsString());
      RepParam("REspecieNF", cdsDocFiscal->Fields(ixDOC_ESPECIENF).AsString());
      RepParam("RSerieNF", cdsDocFiscal->Fields(ixDOC_SERIENF).AsString());
      RepParam("RCodigoPessoa", cdsDocFiscal->Fields(ixDOC_CODIGOPESSOA).AsString());
      RepParam("RChaveLctoFis", impChave.AsString());
      RepParam("RCodigoCFOP", FormatarCFOP(impCFOP.AsString()));
      RepParam("RAliqImposto", FormatFloat("#,##0.00", FAliqCFOP));

      const bool nova = chavesVistas.insert(chave).second;
      if (nova) FLstChave->Add(chave);
      SomarICMSDocumento(nova);

      // Under the initial break by operation the period takes only taxed rows; a zero-base
      // line reaches it by its accounting value when the line is printed.
      const double base = impBase.AsFloat();
      baseLinha += base;
      SomarTotal(linha, cdsImposto, nova, continua);
      SomarTotal(FTotalQuebra, cdsImposto, nova, continua);
      if (!porOperacao || base > 0.0) SomarTotal(FTotalPeriodo, cdsImposto, nova, continua);
      SomarTotal(FTotalOperacao, cdsImposto, nova, continua);
      SomarTotal(exterior ? FTotalExterior : FTotalBrasil, cdsImposto, nova, continua);
    }

    cdsImposto->Next();
    const bool fim = cdsImposto->Eof();
    continua = !porOperacao || (!fim && impChave.AsFloat() != FChaveLcto);

    const bool fimLinha =
        achou && (fim || impChave.AsFloat() != FChaveLcto || impCFOP.AsInteger() != FCodigoCFOP ||
                  impAliq.AsFloat() != FAliqCFOP);
    if (fimLinha) {
      RepParam("RValorContabil", FormatFloat("#,##0.00", linha.ValorContabil));
      RepParam("RBaseImposto", FormatFloat("#,##0.00", linha.BaseImposto));
      RepParam("RValorImposto", FormatFloat("#,##0.00", linha.ValorImposto));
      RepParam("RIsentasImposto", FormatFloat("#,##0.00", linha.IsentasImposto));
      RepParam("ROutrasImposto", FormatFloat("#,##0.00", linha.OutrasImposto));
      RepParam("RBaseCalculoSubTribut", FormatFloat("#,##0.00", linha.BaseCalculoSubTribut));
      RepParam("RValorSubTribut", FormatFloat("#,##0.00", linha.ValorSubTribut));
      RepParam("RValorFCPST", FormatFloat("#,##0.00", linha.ValorFCPST));
      RepParam("RValorSTDeduzido", FormatFloat("#,##0.00", linha.ValorSTDeduzido));
      if (porOperacao && baseLinha == 0.0) FTotalPeriodo.ValorContabil += linha.ValorContabil;
      Relatorio->RepPrintSection(9);
      LimparTotal(linha);
      baseLinha = 0.0;
    }
  }
  restaurar.Executar();
}

void TzFisORTotalImpostoEstado::SomarICMSDocumento(bool New) {
  FBaseICMS = 0.0;
  FValorICMS = 0.0;
  if (FTipoImposto != 13 || !New) return;

  const bool achou = FindKeyDataSet(
      cdsImpostoICMS.get(), {Variant(cdsTotal->Fields(ixTOT_ORIGEM).AsString()), Variant(1),
                             Variant(FCodigoCFOP), Variant(FChaveLcto), Variant(FAliqCFOP)});
  if (!achou) return;
  // The copy has the tax rows' fields, so the tax rows' cached positions serve it.
  FBaseICMS = CampoEm(*cdsImpostoICMS, ixIMP_BASEIMPOSTO, fld::BASEIMPOSTO).AsFloat();
  FValorICMS = CampoEm(*cdsImpostoICMS, ixIMP_VALORIMPOSTO, fld::VALORIMPOSTO).AsFloat();
}

}  // namespace zfis
