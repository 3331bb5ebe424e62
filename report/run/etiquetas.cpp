// The column captions of the one layout both print modes share, adapted to the options.

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

void TzFisORTotalImpostoEstado::ConfigurarEtiquetas() {
  TzrLabel& nrLcto = Relatorio->LabelByName("etiNrLcto");
  if (FModelo == 2 && FQuebra == 2) {
    nrLcto.Left = RecuoNivel(2);
    nrLcto.Width = 60;
    nrLcto.AutoSize = false;
    Relatorio->SetObjCaption("etiNrLcto", "Estado");
    nrLcto.Visible = true;
  } else if (FModelo == 1) {
    nrLcto.Left = RecuoNivel(0);
    nrLcto.Width = 42;
    nrLcto.AutoSize = true;
    Relatorio->SetObjCaption("etiNrLcto", "Nr Lcto");
    nrLcto.Visible = true;
  } else {
    nrLcto.Visible = false;
  }

  const bool detalhado = FModelo == 1;
  if (FListarComplementar) Relatorio->LabelByName("etiAliqImposto").Visible = detalhado;

  for (const char* nome : {"etiPessoa", "etiDataLctoFis", "etiNumeroNF", "etiEspecieNF",
                           "etiSerieNF", "etiCodigoCFOP"})
    Relatorio->LabelByName(nome).Visible = detalhado;

  if (FTipoImposto == kImpostoSubTribut)
    for (const char* nome :
         {"etiBaseICMS", "etiValorICMS", "etqTotalBaseImposto", "etqTotalValorImposto"})
      Relatorio->LabelByName(nome).Visible = detalhado;
}

}  // namespace zfis
