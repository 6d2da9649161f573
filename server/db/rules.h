#pragma once
// The fixed access rules of the database: denied unless granted.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/db/path.h"

namespace server::db {

// Who asks. `admin` (the server's own services and commands) bypasses the rules.
struct Caller {
  std::string uid;                // "" when not signed in
  std::int64_t tokenExpires = 0;  // seconds since 1970; 0 when not signed in
  bool admin = false;
  bool signedIn() const { return !uid.empty(); }
  static Caller server() {
    Caller c;
    c.admin = true;
    return c;
  }
};

// The data a rule may look at: the state before the write being checked.
class DataView {
 public:
  virtual ~DataView() = default;
  virtual bool exists(const Path& path) = 0;
  // The value as clients read it (arrays restored), null when absent.
  virtual nlohmann::json value(const Path& path) = 0;
};

// May `caller` read the node at `path` (and everything below it)?
bool canRead(const Path& path, const Caller& caller, DataView& data);

// May `caller` replace the node at `path` with `proposed` (as clients read
// it; null deletes)?
bool canWrite(const Path& path, const nlohmann::json& proposed, const Caller& caller,
              DataView& data);

// Checked once the rules allow a write: the shape of the data that
// `changes` (the write's absolute paths and new values as clients read them,
// null deleting) would leave behind, over `data` as it is before. Returns ""
// when the write may go ahead, else the text of its refusal (answered 400).
// The server's own writes are not checked.
std::string dataProblem(const std::vector<std::pair<Path, nlohmann::json>>& changes,
                        const Caller& caller, DataView& data);

// The room whose record holds `path`, when `path` lies inside
// Matchmaking/GameRooms/<room>; "" otherwise.
std::string roomOf(const Path& path);

// The nodes whose listeners have their reads checked again once a batch of
// changes is committed. A room's reads depend on who is in it and on its
// status, so a change to those, or to a node above the rooms, may take a read
// away; heartbeats and game documents never do.
class ReadRechecks {
 public:
  // One committed change: the absolute path and the value stored there (null deleting).
  void add(const Path& path, const nlohmann::json& stored);
  // Each node once, none inside another; empty when no read can have changed.
  std::vector<Path> nodes() const;

 private:
  bool everyRoom_ = false;
  std::set<std::string> rooms_;
};

}  // namespace server::db
