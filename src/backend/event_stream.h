#pragma once
// The database's event streams: Server-Sent Events split into events, and the
// put and patch events applied to a local copy of the listened node.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace backend {

struct StreamEvent {
  std::string event;  // "put", "patch", "keep-alive", "cancel", "auth_revoked", ...
  std::string data;   // the data lines joined with "\n"
};

// Splits a byte stream into events; pieces may cut lines and events anywhere.
class StreamParser {
 public:
  // The events completed by PIECE, in order.
  std::vector<StreamEvent> feed(std::string_view piece);
  void reset();

 private:
  std::string line_;
  std::string event_, data_;
  bool hasData_ = false;
  bool lastWasCr_ = false;
  bool skipping_ = false;  // inside an over-long line
};

// Drops null members and empty objects, as the database never stores them;
// an object left empty becomes null.
void normalizeNode(nlohmann::json& node);

// Replaces the node at PATH ("/" or "/a/b", relative to ROOT) with DATA (null
// removes it). False when PATH is malformed; ROOT is then unchanged.
bool applyPut(nlohmann::json& root, std::string_view path, nlohmann::json data);

// Replaces each named child of the node at PATH with its value in DATA (an
// object; keys may be paths "a/b"). False when malformed; ROOT is then unchanged.
bool applyPatch(nlohmann::json& root, std::string_view path, const nlohmann::json& data);

}  // namespace backend
