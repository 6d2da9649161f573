// Database writes: an input is a kind byte, a relative path line and a JSON
// body. The body goes through parsing and normalization, then into the
// store as the player (rules apply) or as the server (rules bypassed).
// Checked: no write is an internal error, normalized values hold only valid
// keys within the depth limit, and a plain replacement reads back as stored.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_env.h"
#include "server/db/database.h"
#include "server/db/path.h"
#include "server/db/tree.h"

using server::db::json;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

// Every key valid, no nulls or empty objects left, no leaf deeper than the limit.
void checkNormalized(const json& v, std::size_t depth) {
  if (depth > server::db::kMaxDepth) fail("normalized value too deep", v.dump());
  if (v.is_null()) fail("null left in a normalized value", v.dump());
  if (v.is_array()) fail("array left in a normalized value", v.dump());
  if (!v.is_object()) return;
  if (v.contains(".sv")) return;
  if (v.empty()) fail("empty object left in a normalized value", v.dump());
  for (auto& [k, child] : v.items()) {
    if (!server::db::validKey(k)) fail("invalid key kept", k);
    checkNormalized(child, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  auto& env = fuzzserver::Env::get();
  static unsigned runs = 0;
  // Keep the store small so every input runs at the same speed.
  if (++runs % 2000 == 0) {
    server::db::Write wipe;
    wipe.kind = server::db::WriteKind::remove;
    wipe.caller = server::db::Caller::server();
    env.database->writeNow(std::move(wipe));
  }

  std::uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto nl = rest.find('\n');
  std::string_view pathText = rest.substr(0, nl);
  std::string_view body = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);

  bool asServer = control & 4;
  server::db::Path base;
  if (!asServer) base.keys = {"Users", fuzzserver::kUid};
  auto path = server::db::parseRelative(pathText, base);
  if (!path) return 0;

  std::string error;
  auto value = server::db::parseBody(body, &error);
  if (!value) return 0;
  auto normalized = server::db::normalize(*value, path->depth(), &error);
  if (normalized && !normalized->is_null()) checkNormalized(*normalized, path->depth());

  server::db::Write w;
  w.kind = static_cast<server::db::WriteKind>(control & 3);
  w.path = *path;
  w.value = *value;
  if (asServer) {
    w.caller = server::db::Caller::server();
  } else {
    w.caller.uid = fuzzserver::kUid;
    w.caller.tokenExpires = 4102444800;  // 2100
  }
  if (control & 8)
    w.ifMatch = env.database->read(*path, server::db::Caller::server(), false, true).etag;
  auto result = env.database->writeNow(std::move(w));
  if (result.status >= 500) fail("write answered 5xx", result.body.dump());

  auto admin = server::db::Caller::server();
  auto stored = env.database->read(*path, admin, false, true);
  if (stored.status != 200) fail("server read refused", std::to_string(stored.status));
  if (stored.etag != server::db::etagOf(stored.value))
    fail("etag does not name the value", path->display());
  env.database->read(*path, admin, true);

  bool plainSet = (control & 3) == static_cast<int>(server::db::WriteKind::set) && normalized &&
                  !server::db::hasServerValues(*normalized);
  if (plainSet && result.status == 200) {
    json expected = server::db::render(*normalized);
    if (stored.value != expected)
      fail("read back differs", expected.dump() + " vs " + stored.value.dump());
  }
  return 0;
}
