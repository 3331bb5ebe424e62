#pragma once
// Test files of the EFD with their closing records made right: each block's x990 counts its
// lines, and block 9 is written anew (9001, one 9900 per record kind, 9990, 9999), so that a
// fixture can be edited line by line and stay a whole file.

#include <map>
#include <string>
#include <vector>

namespace zfis::test {

inline std::vector<std::string> FecharEfd(const std::vector<std::string>& linhas) {
  std::vector<std::string> r;
  std::map<std::string, long> contagem;
  size_t inicioBloco = 0;
  for (const std::string& l : linhas) {
    const std::string reg = l.size() >= 5 && l[0] == '|' ? l.substr(1, 4) : std::string();
    if (!reg.empty() && reg[0] == '9') continue;
    if (reg.size() == 4 && reg.compare(1, 3, "001") == 0)
      inicioBloco = reg[0] == '0' ? 0 : r.size();
    if (reg.size() == 4 && reg.compare(1, 3, "990") == 0) {
      r.push_back("|" + reg + "|" + std::to_string(r.size() + 1 - inicioBloco) + "|");
    } else {
      r.push_back(l);
    }
    if (!reg.empty()) ++contagem[reg];
  }
  contagem["9001"] = 1;
  contagem["9990"] = 1;
  contagem["9999"] = 1;
  contagem["9900"] = static_cast<long>(contagem.size()) + 1;
  r.push_back("|9001|0|");
  for (const auto& [reg, n] : contagem) r.push_back("|9900|" + reg + "|" + std::to_string(n) + "|");
  r.push_back("|9990|" + std::to_string(contagem["9900"] + 3) + "|");
  r.push_back("|9999|" + std::to_string(r.size() + 1) + "|");
  return r;
}

}  // namespace zfis::test
