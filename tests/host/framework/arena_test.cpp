#include "host/framework/arena.h"

#include <gtest/gtest.h>

#include "host/framework/engine.h"
#include "tests/host/framework/small_layout.h"

namespace zfis {
namespace {

TEST(LowAddressReport, AddressFitsInASigned32BitIntegerAndWidensBack) {
  auto a = CriarRelatorioEnderecoBaixo(testing::SmallLayout());
  auto b = CriarRelatorioEnderecoBaixo(testing::SmallLayout());
  for (TzrwReport* r : {a.get(), b.get()}) {
    std::int32_t addr = EnderecoRelatorio(r);
    EXPECT_GT(addr, 0);
    // The plug-in widens the integer by sign extension.
    auto widened = reinterpret_cast<TzrwReport*>(static_cast<std::intptr_t>(addr));
    EXPECT_EQ(widened, r);
    EXPECT_TRUE(TzrwReport::IsLiveReport(widened));
  }
  EXPECT_NE(a.get(), b.get());
  // The object is fully usable.
  a->RepParam("RTotal", "x");
  a->RepPrintSection(10);
  EXPECT_EQ(a->Engine().Pages().size(), 1u);
  const void* gone = a.get();
  a.reset();
  EXPECT_FALSE(TzrwReport::IsLiveReport(gone));
}

TEST(LowAddressReport, AnAddressAbove2GiBIsRefused) {
  TzrwReport onStack(testing::SmallLayout());
  if (reinterpret_cast<std::uintptr_t>(&onStack) <= 0x7fffffffu) GTEST_SKIP();
  EXPECT_THROW(EnderecoRelatorio(&onStack), Exception);
}

}  // namespace
}  // namespace zfis
