#pragma once
// Tables for rules tests, read the way a game document is read.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rules/game_doc.h"

namespace rules_test {

// Seats "A", "B", ... in order with the given hands and points; "playerTurn" is
// the seat at index turn. A document the reader refuses fails the test.
inline rules::Table tableOf(int rules, const nlohmann::json& match,
                            const std::vector<std::vector<std::string>>& hands, int turn = 0,
                            const std::vector<int>& points = {}) {
  using nlohmann::json;
  json doc = {
      {"order", json::array()}, {"data", json::object()}, {"matchInitData", {{"rules", rules}}}};
  for (std::size_t i = 0; i < hands.size(); ++i) {
    std::string uid(1, char('A' + i));
    doc["order"].push_back(uid);
    doc["data"][uid] = {{"hand", hands[i]}, {"points", i < points.size() ? points[i] : 0}};
  }
  if (!match.is_null()) doc["data"]["match"] = match;
  doc["playerTurn"] = std::string(1, char('A' + turn));
  auto d = rules::parseGameDoc(doc);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? rules::Dominoes_read(*d) : rules::Table{};
}
inline rules::Table tableOf(rules::Variant rules, const nlohmann::json& match,
                            const std::vector<std::vector<std::string>>& hands, int turn = 0,
                            const std::vector<int>& points = {}) {
  return tableOf(rules::toInt(rules), match, hands, turn, points);
}

}  // namespace rules_test
