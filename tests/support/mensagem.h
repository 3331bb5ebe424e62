#pragma once
// The message of the exception a call raises, so that a test compares texts in one line.

#include <exception>
#include <string>
#include <utility>

namespace zfis::test {

// What `f` raised (what()), or "(sem erro)" when it returned normally.
template <class F>
std::string MensagemDe(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(sem erro)";
}

}  // namespace zfis::test
