// Access to the tax rows and documents in either storage kind: the provider's UsaSQLite,
// read at every call, picks the memory dataset's or the SQLite table's operation.

#include <filesystem>

#include "report/zFisORTotalImpostoEstado.h"

namespace zfis {

namespace {

// The copy's file sits beside the source, named after the source's file name with every
// "temp" replaced by "temp_" + suffix. The folder is kept as it is, so that a "temp" in a
// folder name never points the copy into a folder that does not exist; a file name
// without "temp" gets the prefix "temp_" + suffix + "_", so the copy is never the source
// itself and its name always marks it as a temporary copy (DestruirSQL removes it).
std::string CaminhoCopia(const std::string& origem, const std::string& sufixo) {
  namespace fs = std::filesystem;
  const fs::path p(origem);
  const std::string nome = p.filename().string();
  std::string novo = StringReplaceAll(nome, "temp", "temp_" + sufixo);
  if (novo == nome) novo = "temp_" + sufixo + "_" + nome;
  return (p.parent_path() / novo).string();
}

}  // namespace

bool TzFisORTotalImpostoEstado::FindKeyDataSet(TDataSet* ds, const std::vector<Variant>& keys) {
  if (ADM && ADM->UsaSQLite()) return FDTSQLite(ds).FindKey(keys);
  return CDSM(ds).FindKey(keys);
}

void TzFisORTotalImpostoEstado::SetRangeDataSet(TDataSet* ds, const std::vector<Variant>& start,
                                                const std::vector<Variant>& end) {
  // Both kinds bound the range inclusively at both ends.
  if (ADM && ADM->UsaSQLite())
    FDTSQLite(ds).SetRange(start, end);
  else
    CDSM(ds).SetRange(start, end);
}

std::string TzFisORTotalImpostoEstado::GetIndexFieldNamesDataSet(TDataSet* ds) {
  if (ADM && ADM->UsaSQLite()) return FDTSQLite(ds).IndexFieldNames();
  return CDSM(ds).IndexFieldNames();
}

void TzFisORTotalImpostoEstado::AtualizarIndiceDataSet(TDataSet* ds, const std::string& list) {
  if (ds == nullptr) throw Exception("Dataset não informado para atualizar o índice.");
  if (ADM)
    ADM->AtualizarIndice(*ds, list);
  else
    ds->SetIndexFieldNames(list);
}

std::unique_ptr<TDataSet> TzFisORTotalImpostoEstado::CriarCopiaDataSet(TDataSet* ds,
                                                                       const std::string& suffix) {
  if (!(ADM && ADM->UsaSQLite())) return CloneCDS(CDSM(ds));

  TzFDTableSQLite& origem = FDTSQLite(ds);
  const std::string caminhoOrigem = origem.Connection().Params["Database"];
  const std::string caminhoCopia = CaminhoCopia(caminhoOrigem, suffix);

  auto tabela = std::make_unique<TzFDTableSQLite>();
  TzFDTableSQLite& copia = *tabela;
  std::unique_ptr<TDataSet> resultado = std::move(tabela);
  copia.Close();
  copia.Connection().Close();
  copia.Connection().Params["Database"] = caminhoCopia;
  try {
    CopyFile(caminhoOrigem, caminhoCopia, true);
    copia.TableName = origem.TableName;
    copia.Connection().Open();
    copia.Open();
    // The index list names fields, which the table knows once it is open.
    copia.SetIndexFieldNames(origem.IndexFieldNames());
  } catch (...) {
    // The copied file must not outlive a copy that never reaches the caller.
    DestruirSQL(resultado);
    throw;
  }
  return resultado;
}

}  // namespace zfis
