// Under the initial break by operation, a totals row without a positive tax base gets its
// accounting value from the tax rows of its own group: movement, operation, state,
// establishment and tax type.

#include <cstring>
#include <unordered_map>

#include "report/ao_sair.h"
#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {

// The group's fields in the tax rows, in the order of the key.
constexpr const char* kCamposGrupo[] = {"ORIGEM", "CODIGOOPERACAOFIS", "SIGLAESTADOORIGEM",
                                        "CODIGOESTAB", "TIPOIMPOSTO"};

// Appends a value of a field of type `t` (already of that type, or null) to a group's key:
// two values give the same bytes exactly when a range over the field finds them equal
// (texts byte for byte, numbers by value, null apart from every value).
void Codificar(std::string& k, const Variant& v, TFieldType t) {
  auto bytes = [&k](const auto& n) {
    char b[sizeof n];
    std::memcpy(b, &n, sizeof n);
    k.append(b, sizeof n);
  };
  if (v.IsNull()) {
    k += 'n';
    return;
  }
  switch (t) {
    case TFieldType::ftString: {
      const std::string s = v.AsString();
      k += 's';
      bytes(static_cast<std::uint32_t>(s.size()));
      k += s;
      return;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
      k += 'i';
      bytes(v.AsInteger());
      return;
    case TFieldType::ftBoolean:
      k += v.AsBoolean() ? 'V' : 'F';
      return;
    case TFieldType::ftFloat:
    case TFieldType::ftDate: {
      double d = t == TFieldType::ftFloat ? v.AsFloat() : v.AsDateTime();
      if (d == 0.0) d = 0.0;  // -0 is found equal to 0
      k += 'f';
      bytes(d);
      return;
    }
  }
}

}  // namespace

void TzFisORTotalImpostoEstado::SomarValoresContabeis() {
  // The rows of a group summed in their stored order, as a range of the index over the
  // group visits them (both kinds keep rows of equal keys in that order).
  TDataSet& imp = *cdsImposto;
  const std::string indiceAnterior = GetIndexFieldNamesDataSet(cdsImposto);
  AoSair restaurarIndice([this, &indiceAnterior] {
    if (!indiceAnterior.empty()) AtualizarIndiceDataSet(cdsImposto, indiceAnterior);
  });
  if (imp.HasRange()) imp.CancelRange();
  if (!indiceAnterior.empty()) AtualizarIndiceDataSet(cdsImposto, "");

  std::vector<TField*> campos;
  for (const char* nome : kCamposGrupo) campos.push_back(&imp.FieldByName(nome));
  TField& valorContabil = imp.FieldByName("VALORCONTABIL");
  auto& somas = FValoresContabeis.emplace();
  std::string chave, anterior;
  double* soma = nullptr;
  for (imp.First(); !imp.Eof(); imp.Next()) {
    chave.clear();
    for (TField* f : campos) Codificar(chave, f->Value(), f->DataType());
    // Rows of one launch come together and mostly share their group.
    if (!soma || chave != anterior) {
      soma = &somas[chave];
      anterior = chave;
    }
    *soma += valorContabil.AsFloat();
  }
  imp.First();
  restaurarIndice.Executar();
}

void TzFisORTotalImpostoEstado::RecalcularValorContabil() {
  if (!FQuebraInicialPorOperacao) return;
  if (cdsTotal->FieldByName("BASEIMPOSTO").AsFloat() > 0.0) return;

  // Origin and operation alone would give every state and establishment of the operation
  // the accounting value of the whole operation, and each tax type that of the others.
  const std::vector<Variant> grupo = {Variant(cdsTotal->Fields(ixTOT_ORIGEM).AsString()),
                                      Variant(cdsTotal->Fields(ixTOT_CODIGOOPERACAOFIS).AsFloat()),
                                      Variant(cdsTotal->Fields(ixTOT_SIGLAESTADOORIGEM).AsString()),
                                      Variant(cdsTotal->Fields(ixTOT_CODIGOESTAB).AsInteger()),
                                      Variant(cdsTotal->FieldByName("TIPOIMPOSTO").AsInteger())};

  // Every tax row carries its own share of its document's accounting value, so rows
  // that share a launch key all count. The sums of all groups are read in one walk over
  // the tax rows, kept through the walk of ImprimirTotais.
  AoSair esquecer([this] {
    if (!FManterValoresContabeis) FValoresContabeis.reset();
  });
  if (!FValoresContabeis) SomarValoresContabeis();
  std::string chave;
  for (std::size_t i = 0; i < grupo.size(); ++i) {
    const TFieldType t = cdsImposto->FieldByName(kCamposGrupo[i]).DataType();
    Codificar(chave, ConvertToFieldType(grupo[i], t), t);
  }
  auto it = FValoresContabeis->find(chave);
  const double valor = it == FValoresContabeis->end() ? 0.0 : it->second;

  cdsTotal->Edit();
  cdsTotal->Fields(ixTOT_VALORCONTABIL).SetAsFloat(valor);
  cdsTotal->Post();
  esquecer.Executar();
}

}  // namespace zfis
