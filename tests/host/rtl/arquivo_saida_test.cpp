#include "host/rtl/arquivo_saida.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>

namespace zfis {
namespace {

// A stream named by its descriptor gets what was rendered, all of it and only at Confirmar,
// though the rendering is larger than any buffer on the way.
TEST(ArquivoSaida, FluxoRecebeTudoSoAoConfirmar) {
  int tubo[2];
  ASSERT_EQ(::pipe(tubo), 0);
  ASSERT_EQ(::fcntl(tubo[0], F_SETFL, O_NONBLOCK), 0);
  std::string esperado;
  for (int i = 0; esperado.size() < (3u << 20); ++i)
    esperado += "linha " + std::to_string(i) + "\n";

  ArquivoSaida saida("/dev/fd/" + std::to_string(tubo[1]));
  saida.Gravar([&](std::ostream& out) { out << esperado; });
  char c;
  EXPECT_EQ(::read(tubo[0], &c, 1), -1);  // nothing yet
  EXPECT_EQ(errno, EAGAIN);

  std::thread escritor([&] {
    saida.Confirmar();
    ::close(tubo[1]);
  });
  std::string lido;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(tubo[0], buffer, sizeof buffer);
    if (n > 0) {
      lido.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EAGAIN && errno != EINTR) {
      break;
    }
  }
  escritor.join();
  ::close(tubo[0]);
  EXPECT_EQ(lido.size(), esperado.size());
  EXPECT_TRUE(lido == esperado);
}

}  // namespace
}  // namespace zfis
