// dominoes-rules: the rules core as a JSON-lines tool. One request a line on
// standard input, one answer a line on standard output, flushed at once so
// that a driving program can wait for each answer.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "log/log.h"
#include "rules/rules_protocol.h"

namespace {

constexpr const char* kUsage =
    "Usage: dominoes-rules < REQUESTS\n"
    "  or:  dominoes-rules --help | --version\n"
    "One JSON object a line, e.g. {\"op\": \"round\", \"value\": 13}; one answer a line,\n"
    "{\"ok\": true, \"result\": ...} or {\"ok\": false, \"error\": \"...\"}. End of input\n"
    "exits 0.\n"
    "\n"
    "  --help     this text\n"
    "  --version  print the version and stop\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "dominoes-rules " << DOMINOES_VERSION << "\n";
      return 0;
    }
    logging::error("dominoes-rules", "unknown argument " + std::string(a));
    std::cerr << kUsage;
    return 2;
  }
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const std::string answer = rules::RulesProtocol_answer(line);
    std::cout << answer << '\n';
    std::cout.flush();
  }
  return 0;
}
