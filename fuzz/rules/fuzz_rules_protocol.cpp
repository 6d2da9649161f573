// Feeds arbitrary bytes to the dominoes-rules line handler. An input that
// reads as a JSON object without "op" is also handed, as the game document,
// to every op that reads one, so that the document reader is fuzzed deeply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "rules/rules_protocol.h"

namespace {

void expectAnswer(const std::string& answer) {
  // Every answer is one JSON object line; anything else is a fault.
  const auto j = nlohmann::json::parse(answer, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains("ok") ||
      answer.find('\n') != std::string::npos)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  expectAnswer(rules::RulesProtocol_answer(line));

  const auto doc = nlohmann::json::parse(line, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.contains("op")) return 0;
  static const char* const kDocOps[] = {
      "table",       "endpoints",   "endpoints_in_map", "valid",          "hand_first",
      "boneyard",    "stuck",       "who_done",         "fives_who_done", "first_player",
      "next_player", "line_points", "options",          "best",           "end_check"};
  for (const char* op : kDocOps) {
    nlohmann::json req = {{"op", op}, {"doc", doc}};
    expectAnswer(rules::RulesProtocol_answer(req.dump()));
  }
  for (const char* tile : {"", "00", "12", "56", "66"}) {
    for (const char* key : {"", "L", "R", "U", "D"}) {
      nlohmann::json req = {{"op", "move"}, {"doc", doc}, {"tile", tile}, {"line_key", key}};
      expectAnswer(rules::RulesProtocol_answer(req.dump()));
    }
    nlohmann::json req = {{"op", "draw"}, {"doc", doc}, {"tile", tile}};
    expectAnswer(rules::RulesProtocol_answer(req.dump()));
    req = {{"op", "endpoint_matches"}, {"doc", doc}, {"tile", tile}};
    expectAnswer(rules::RulesProtocol_answer(req.dump()));
    req = {{"op", "line_of_move"}, {"doc", doc}, {"tile", tile}, {"against", "25"}};
    expectAnswer(rules::RulesProtocol_answer(req.dump()));
  }
  return 0;
}
