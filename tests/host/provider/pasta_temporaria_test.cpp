// The temporary folder of a provider's SQLite files.

#include "host/provider/pasta_temporaria.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/livro_teste.h"
#include "tests/support/mensagem.h"

namespace zfis::test {
namespace {

TEST(PastaTemporariaProvedor, NewFoldersInTheSettingsFolderWithoutTempInTheirNames) {
  PastaTemporaria raiz;
  // The settings' folder may hold "temp" in its path; the new folders' names never do.
  const std::string base = raiz.Arquivo("temp");
  fs::create_directories(base);
  ConfiguracaoProvedor c;
  c.pastaTemporaria = base;
  ConfiguracaoTemporaria cfg(c);
  std::set<std::string> feitas;
  for (int i = 0; i < 30; ++i) {
    const fs::path p = CriarPastaTemporariaProvedor("zfis-t-");
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(p.parent_path(), fs::path(base));
    EXPECT_EQ(p.filename().string().rfind("zfis-t-", 0), 0u) << p;
    EXPECT_EQ(p.filename().string().find("temp"), std::string::npos) << p;
    feitas.insert(p.string());
  }
  EXPECT_EQ(feitas.size(), 30u);
}

TEST(PastaTemporariaProvedor, AMissingSettingsFolderIsRefusedByName) {
  PastaTemporaria raiz;
  ConfiguracaoProvedor c;
  c.pastaTemporaria = raiz.Arquivo("nao-existe");
  ConfiguracaoTemporaria cfg(c);
  const std::string m = MensagemDe([] { CriarPastaTemporariaProvedor("zfis-t-"); });
  EXPECT_NE(m.find(c.pastaTemporaria), std::string::npos) << m;
}

}  // namespace
}  // namespace zfis::test
