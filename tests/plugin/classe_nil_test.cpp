// The entry point's own unit, compiled into the test binary, so that a test can empty the
// class reference that library start-up filled.

#include <gtest/gtest.h>

#include "plugin/zrwBaseDllReg.cpp"
#include "tests/support/e2e.h"

namespace zfis::test {
namespace {

struct ClassDllNil {
  TzrwBaseDllClassRef saved = FClassDll;
  ClassDllNil() { FClassDll = nullptr; }
  ~ClassDllNil() { FClassDll = saved; }
};

std::string MessageOf(std::int32_t address) {
  try {
    ::Imprimir(address);
  } catch (const Exception& e) {
    return e.what();
  }
  return "(nenhuma exceção)";
}

TEST(PluginUnit, StartUpRegistersTheReportClass) {
  EXPECT_EQ(FClassDll, &TzFisORTotalImpostoEstado::Class);
  EXPECT_EQ(::ClassDll(), &TzFisORTotalImpostoEstado::Class);
}

TEST(PluginUnit, WithoutAClassNothingIsCreated) {
  auto report = CreateReport({}, {1});
  ScopedTestProvider provider(ProviderConfig{});
  ClassDllNil nil;
  EXPECT_EQ(::ClassDll(), nullptr);
  EXPECT_EQ(MessageOf(EnderecoRelatorio(report.get())), "FClassDll está nil.");
  // The address test comes first.
  EXPECT_EQ(MessageOf(0), "Erro: Endereço: 00000000 nao é de relatório.");
  EXPECT_EQ(provider.Log().created, 0);
  EXPECT_FALSE(report->HasOnImprimirSecao());
}

}  // namespace
}  // namespace zfis::test
