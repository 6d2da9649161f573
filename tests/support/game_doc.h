#pragma once
// A game document for tests, as the room carries it: seats with hands, the
// rules, the turn, and optionally the lines' map and the last move.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

inline nlohmann::json doc(
    int rules, const std::vector<std::pair<std::string, std::vector<std::string>>>& seats,
    const std::string& turn, const nlohmann::json& match = nullptr,
    const nlohmann::json& lastMove = nullptr) {
  nlohmann::json d;
  d["order"] = nlohmann::json::array();
  d["data"] = nlohmann::json::object();
  for (const auto& [uid, hand] : seats) {
    d["order"].push_back(uid);
    d["data"][uid] = {{"hand", hand}, {"points", 0}};
  }
  d["matchInitData"] = {{"rules", rules}};
  d["playerTurn"] = turn;
  if (!match.is_null()) d["data"]["match"] = match;
  if (!lastMove.is_null()) d["data"]["lastMove"] = lastMove;
  return d;
}

}  // namespace testsupport
