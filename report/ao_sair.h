#pragma once
// A clean-up that runs however a scope ends: the walks that change a shared dataset's
// order or range put it back through one of these.

#include <functional>
#include <utility>

namespace zfis {

class AoSair {
 public:
  explicit AoSair(std::function<void()> acao) : acao_(std::move(acao)) {}
  AoSair(const AoSair&) = delete;
  AoSair& operator=(const AoSair&) = delete;

  // Runs the clean-up now, on the normal way out, so that its own error reaches the
  // caller. Later calls and the destructor do nothing.
  void Executar() {
    auto acao = std::move(acao_);
    acao_ = nullptr;
    if (acao) acao();
  }

  // Reached with the clean-up still pending only when an exception leaves the scope:
  // that exception is the one the caller must see, so an error of the clean-up itself
  // cannot replace it.
  ~AoSair() {
    if (!acao_) return;
    try {
      acao_();
    } catch (...) {
    }
  }

 private:
  std::function<void()> acao_;
};

}  // namespace zfis
