// zfis installed to a prefix: the programs find their libraries, the plug-in and the
// report's definition relative to themselves, so the prefix can move and the build folder
// plays no part.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/app/zfis_cli.h"

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

TEST(Instalacao, ZfisDemoRunsFromAMovedPrefixInAnotherFolder) {
  PastaTeste raiz;
  const std::string primeiro = raiz / "instalado";
  Execucao inst =
      Executar(ZFIS_CMAKE_COMMAND, {"--install", ZFIS_BINARY_DIR, "--prefix", primeiro});
  ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

  // The search paths are relative: the copy runs once the first prefix is gone.
  const std::string prefixo = raiz / "movido";
  fs::copy(primeiro, prefixo, fs::copy_options::recursive);
  fs::remove_all(primeiro);
  ASSERT_TRUE(Existe(prefixo + "/lib/libzFisORTotalImpostoEstado.so"));
  ASSERT_TRUE(Existe(prefixo + "/share/zfis/zFisORTotalImpostoEstado.json"));

  const std::string trabalho = raiz / "trabalho";
  fs::create_directory(trabalho);
  const std::map<std::string, std::string> ambiente = {
      {"XDG_CACHE_HOME", raiz / "cache"}, {"ZFIS_PLUGIN", ""}, {"ZFIS_LAYOUT", ""}};
  const std::string zfis = prefixo + "/bin/zfis";
  Execucao demo = Executar(zfis, {"demo"}, ambiente, trabalho);
  ASSERT_EQ(demo.status, 0) << demo.err;
  EXPECT_NE(demo.out.find("Total de Impostos por Estado"), std::string::npos) << demo.out;
  EXPECT_TRUE(Existe(trabalho + "/zfis-demo.pdf"));

  // The definition read is the installed one, not the source tree's.
  GravarArquivo(prefixo + "/share/zfis/zFisORTotalImpostoEstado.json", "{}");
  Execucao semDefinicao = Executar(zfis, {"demo"}, ambiente, trabalho);
  EXPECT_NE(semDefinicao.status, 0);
  EXPECT_NE(semDefinicao.err.find(prefixo + "/share/zfis"), std::string::npos) << semDefinicao.err;
}

}  // namespace
}  // namespace zfis::test
