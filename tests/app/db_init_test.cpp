// zfis db init as a user runs it: what it did on standard output, its refusals on standard
// error with a non-zero status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/zfis_cli.h"
#include "tests/support/servidor_pg.h"

namespace zfis::test {
namespace {

using ::testing::HasSubstr;

TEST(DbInit, CreatesTheBookOnceAndSaysWhatItDid) {
  ServidorPG& s = ServidorPG::Instancia();
  const std::string alvo = s.NovoBanco();
  Execucao r = Zfis({"db", "init", "--db", alvo, "--papel-leitura", "firma_leitura"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Esquema do livro fiscal criado"));
  EXPECT_THAT(r.out, HasSubstr("Papel firma_leitura criado"));
  EXPECT_THAT(r.out, HasSubstr("Papel zfis_importacao"));
  r = Zfis({"db", "init", "--db", alvo, "--papel-leitura", "firma_leitura"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("nada a criar"));
  EXPECT_THAT(r.out, HasSubstr("Papel firma_leitura já existe"));

  r = Zfis({"db", "init", "--db", s.Alvo("nao_ha")});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("não existe no servidor"));
  r = Zfis({"db", "init", "--db", "livro.db"});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("servidor PostgreSQL"));
}

}  // namespace
}  // namespace zfis::test
