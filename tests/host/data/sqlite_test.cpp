// The SQLite wrapper's messages for what the user must mend.
#include "host/data/sqlite.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>

namespace zfis::test {
namespace {

namespace fs = std::filesystem;

// Regression: a full temporary folder came out as SQLite's "database or disk is full".
TEST(SqliteWrapper, FullDiskNamesTheFileAndItsFolder) {
  std::string pasta = (fs::temp_directory_path() / "zfis-sqlite-XXXXXX").string();
  ASSERT_NE(mkdtemp(pasta.data()), nullptr);
  const std::string arquivo = pasta + "/cheio.db";
  std::string mensagem;
  {
    sqlite3* bruto = nullptr;
    ASSERT_EQ(sqlite3_open(arquivo.c_str(), &bruto), SQLITE_OK);
    sqlite::DbPtr db(bruto);
    sqlite::Exec(db.get(), "CREATE TABLE t (x TEXT); PRAGMA max_page_count = 3");
    sqlite::Statement ins(db.get(), "INSERT INTO t VALUES (?1)");
    try {
      for (int i = 0; i < 1000; ++i) ins.Bind(1, std::string(1000, 'x')).Run();
    } catch (const Exception& e) {
      mensagem = e.what();
    }
  }
  fs::remove_all(pasta);
  EXPECT_NE(mensagem.find("espaço em disco"), std::string::npos) << mensagem;
  EXPECT_NE(mensagem.find(arquivo), std::string::npos) << mensagem;
  EXPECT_EQ(mensagem.find("database or disk is full"), std::string::npos) << mensagem;
}

}  // namespace
}  // namespace zfis::test
