/*
 * Converts between the JSON game document and GameDoc, and builds new documents for fresh deals.
 * Reading checks each piece before storing it and returns the first problem as an Error. Keys with
 * no typed field are kept aside, and writing starts from them and lays the typed fields on top, so
 * a round trip preserves them. The map is stored as written; Dominoes_read makes the re-rooted
 * copy for play. Creation passes its seat list through the same check as reading.
 */
#include "rules/game_doc.h"

#include <limits>
#include <set>

#include "rules/move.h"
#include "rules/turns.h"

namespace rules {

namespace {

using nlohmann::json;

Error bad(std::string text) {
  return Error{std::move(text)};
}

// Joins pieces by appending (g++ 12 misreads some chains of operator+ as overlapping copies).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s.append(p);
  return s;
}

// A whole number in 0..limit: integers, or floats with no fraction.
std::optional<int> wholeNumber(const json& v, int limit = 1'000'000'000) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // Compared at 64 bits, before narrowing, so a huge value is refused instead of wrapping into
    // range.
    if (u > std::uint64_t(limit)) return std::nullopt;
    return int(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < 0 || i > limit) return std::nullopt;
    return int(i);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range test is written negated so that NaN fails it too, and it runs first because
    // casting an out-of-range double to an integer is undefined. So 7.0 gives 7, while 7.5 and
    // -1.0 are refused.
    if (!(d >= 0 && d <= limit) || d != double(std::int64_t(d))) return std::nullopt;
    return int(d);
  }
  return std::nullopt;
}

// Seat records share the "data" object with these two keys, so a seat of either name would collide
// with the map or the last move.
bool reservedUid(const std::string& uid) {
  return uid == "match" || uid == "lastMove";
}

Result<std::vector<std::string>> parseOrder(const json& j) {
  if (!j.is_array()) return bad("\"order\" must be a list of seat uids");
  if (j.size() < 2 || j.size() > 4) return bad("\"order\" must list 2 to 4 seats");
  std::vector<std::string> order;
  for (const auto& u : j) {
    if (!u.is_string() || u.get_ref<const std::string&>().empty())
      return bad("\"order\" must hold non-empty uid texts");
    const auto& s = u.get_ref<const std::string&>();
    if (reservedUid(s)) return bad("seat uid \"" + s + "\" is a reserved key");
    for (const auto& o : order)
      if (o == s) return bad("seat \"" + s + "\" is listed twice in \"order\"");
    order.push_back(s);
  }
  return order;
}

// Only "player_uid" is required. A missing or empty "dominoe" leaves nullopt, which means a pass,
// and missing "draw" or "points" stay 0.
Result<LastMove> parseLastMove(const json& j) {
  if (!j.is_object()) return bad("\"lastMove\" must be an object");
  LastMove m;
  if (!j.contains("player_uid") || !j["player_uid"].is_string())
    return bad("\"lastMove\" needs a \"player_uid\" text");
  m.player_uid = j["player_uid"].get<std::string>();
  if (j.contains("dominoe")) {
    if (!j["dominoe"].is_string()) return bad("\"lastMove\"/\"dominoe\" must be a text");
    const auto& code = j["dominoe"].get_ref<const std::string&>();
    if (!code.empty()) {
      m.dominoe = parseTile(code);
      if (!m.dominoe) return bad("\"lastMove\"/\"dominoe\" \"" + code + "\" is not a tile code");
    }
  }
  for (auto [key, field] : {std::pair{"draw", &m.draw}, std::pair{"points", &m.points}}) {
    if (!j.contains(key)) continue;
    auto v = wholeNumber(j[key]);
    if (!v) return bad(std::string("\"lastMove\"/\"") + key + "\" must be a whole number");
    *field = *v;
  }
  return m;
}

}  // namespace

Result<std::vector<Tile>> parseTileList(const json& j) {
  if (j.is_null()) return std::vector<Tile>{};
  if (!j.is_array()) return bad("a hand must be a list of tile codes");
  std::vector<Tile> out;
  TileMask seen = 0;
  for (const auto& c : j) {
    if (!c.is_string()) return bad("a hand must be a list of tile codes");
    auto t = parseTile(c.get_ref<const std::string&>());
    if (!t) return bad(cat({"\"", c.get_ref<const std::string&>(), "\" is not a tile code"}));
    // Repeats must be caught here, because Hand drops a tile it already holds without any sign.
    if (seen & maskOf(*t)) return bad("tile " + t->code() + " is held twice");
    seen |= maskOf(*t);
    out.push_back(*t);
  }
  return out;
}

json toJson(const std::vector<Tile>& tiles) {
  json j = json::array();
  for (Tile t : tiles) j.push_back(t.code());
  return j;
}

Result<GameDoc> parseGameDoc(const json& j) {
  if (!j.is_object()) return bad("a game document must be a JSON object");
  GameDoc doc;
  Table& t = doc.table;

  if (!j.contains("order")) return bad("the document has no \"order\"");
  auto order = parseOrder(j["order"]);
  if (!order) return Error{order.error()};

  if (!j.contains("matchInitData") || !j["matchInitData"].is_object() ||
      !j["matchInitData"].contains("rules"))
    return bad("the document has no \"matchInitData\"/\"rules\"");
  // The limit of 2 makes a larger, negative or non-numeric value come back as nullopt, so all of
  // these end in the one error below.
  auto number = wholeNumber(j["matchInitData"]["rules"], 2);
  auto rules = number ? variantFromInt(*number) : std::nullopt;
  if (!rules) return bad("unknown rules (0, 1 or 2)");
  t.setRules(*rules);

  if (!j.contains("playerTurn") || !j["playerTurn"].is_string())
    return bad("the document has no \"playerTurn\" text");
  const auto& turn = j["playerTurn"].get_ref<const std::string&>();

  if (!j.contains("data") || !j["data"].is_object()) return bad("the document has no \"data\"");
  const json& data = j["data"];

  // Gathers the tiles of the seats read so far; it exposes a tile shared by two hands here and,
  // further down, one that is also on the table.
  TileMask held = 0;
  for (const auto& uid : *order) {
    if (!data.contains(uid) || !data[uid].is_object())
      return bad("\"data\" has no record for seat \"" + uid + "\"");
    const json& rec = data[uid];
    Seat seat;
    seat.uid = uid;
    // An absent "hand" is passed on as null, which parseTileList reads as an empty list.
    auto hand = parseTileList(rec.contains("hand") ? rec["hand"] : json());
    if (!hand) return bad("seat \"" + uid + "\": " + hand.error());
    for (Tile tile : *hand) {
      if (held & maskOf(tile)) return bad("tile " + tile.code() + " is in two hands");
      held |= maskOf(tile);
    }
    seat.hand = Hand(*hand);
    if (rec.contains("points")) {
      auto p = wholeNumber(rec["points"]);
      if (!p) return bad("seat \"" + uid + "\": \"points\" must be a whole number");
      seat.points = *p;
    }
    t.seats.push_back(std::move(seat));
  }
  // The turn is stored as a seat index, so the uid can be resolved only once every seat has been
  // added.
  t.playerTurn = t.seatOf(turn);
  if (t.playerTurn < 0) return bad("\"playerTurn\" \"" + turn + "\" is not a seat of \"order\"");

  if (data.contains("match") && !data["match"].is_null()) {
    auto m = parseMatch(data["match"]);
    if (!m) return Error{m.error()};
    t.match = *m;
    TileMask both = t.match.laid & held;
    if (both) {
      // The lowest shared bit picks the tile to name: if bits 3 and 9 are both shared, the message
      // shows tile 3 alone.
      int i = std::countr_zero(both);
      return bad("tile " + Tile{std::uint8_t(i)}.code() + " is both in a hand and on the table");
    }
  }
  if (data.contains("lastMove") && !data["lastMove"].is_null()) {
    auto m = parseLastMove(data["lastMove"]);
    if (!m) return Error{m.error()};
    doc.lastMove = *m;
  }
  // Runs after the seats are filled, since seatOf is what separates seat records from keys to be
  // kept.
  for (const auto& [key, value] : data.items()) {
    if (key == "match" || key == "lastMove" || t.seatOf(key) >= 0) continue;
    doc.dataExtra[key] = value;
  }
  // "matchInitData" is not skipped: it goes into extra whole, so settings beside "rules" survive
  // being written back.
  for (const auto& [key, value] : j.items()) {
    if (key == "order" || key == "data" || key == "playerTurn") continue;
    if (key == "timestamp")
      doc.timestamp = value;
    else
      doc.extra[key] = value;
  }
  return doc;
}

Result<GameDoc> parseGameDoc(std::string_view text) {
  // The final false turns exceptions off; bad text yields a discarded value, which becomes an
  // ordinary Error.
  json j = json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return bad("the game document is not valid JSON");
  return parseGameDoc(j);
}

json toJson(const GameDoc& doc) {
  const Table& t = doc.table;
  // Starting from the kept keys lets the assignments below win wherever a name occurs in both.
  json j = doc.extra;
  json order = json::array();
  json data = doc.dataExtra;
  for (const auto& s : t.seats) {
    order.push_back(s.uid);
    data[s.uid] = {{"hand", toJson(s.hand.tiles())}, {"points", s.points}};
  }
  if (!t.match.empty()) data["match"] = toJson(t.match);
  if (doc.lastMove) {
    const auto& m = *doc.lastMove;
    data["lastMove"] = {{"player_uid", m.player_uid},
                        {"dominoe", m.dominoe ? m.dominoe->code() : ""},
                        {"draw", m.draw},
                        {"points", m.points}};
  }
  j["order"] = std::move(order);
  j["data"] = std::move(data);
  if (!j.contains("matchInitData") || !j["matchInitData"].is_object())
    j["matchInitData"] = json::object();
  // Replaces just this entry, so the table's rules are what gets written while the other settings
  // stay.
  j["matchInitData"]["rules"] = toInt(t.rules);
  j["playerTurn"] = t.seats.empty() ? "" : t.turnSeat().uid;
  if (!doc.timestamp.is_null()) j["timestamp"] = doc.timestamp;
  return j;
}

// Works on a copy, so the document keeps its map as written.
Table Dominoes_read(const GameDoc& doc) {
  Table t = doc.table;
  Dominoes_rerootInPlace(t.match);
  t.setRules(t.rules);
  return t;
}

Result<GameDoc> Dominoes_init(Variant rules, std::vector<std::string> order, Rng& rng) {
  // An enum can carry a number outside its named values, so the variant is converted to int and
  // back to check it.
  if (!variantFromInt(toInt(rules))) return bad("unknown rules (0, 1 or 2)");
  // The JSON value holds its own copy of the uids, which leaves order intact to be moved from
  // below.
  auto checked = parseOrder(json(order));
  if (!checked) return Error{checked.error()};
  GameDoc doc;
  Table& t = doc.table;
  t.setRules(rules);
  for (auto& uid : order) t.seats.push_back(Seat{std::move(uid), {}, 0});
  dealInto(t, rng);
  t.playerTurn = Dominoes_firstPlayerTurn(t);
  doc.extra["matchInitData"] = {{"rules", toInt(rules)}};
  return doc;
}

Result<GameDoc> Dominoes_init(Variant rules, std::vector<std::string> order) {
  return Dominoes_init(rules, std::move(order), gameRng());
}

Result<GameDoc> Dominoes_vsCPU_init(Variant rules, const std::string& myUid, bool cpu1, bool cpu2,
                                    bool cpu3, Rng& rng) {
  // Names follow the flag, not the position: with only cpu3 set the order is myUid, CPU_3. With no
  // flag set there is a single seat, which the seat check refuses.
  std::vector<std::string> order{myUid};
  if (cpu1) order.push_back("CPU_1");
  if (cpu2) order.push_back("CPU_2");
  if (cpu3) order.push_back("CPU_3");
  return Dominoes_init(rules, std::move(order), rng);
}

GameDoc Dominoe_inject_lastMove(GameDoc doc, const std::string& player_uid,
                                std::optional<Tile> dominoe, int points, int draw) {
  doc.lastMove = LastMove{player_uid, dominoe, draw, points};
  return doc;
}

GameDoc Dominoe_getGame(const GameDoc& creation, const Table& now) {
  GameDoc doc = creation;
  Table& t = doc.table;
  t.match = now.match;
  // Seats are paired by uid because the two tables may list them differently. One that is absent
  // from now keeps its hand and points from creation.
  for (auto& seat : t.seats) {
    int i = now.seatOf(seat.uid);
    if (i < 0) continue;
    seat.hand = now.seats[std::size_t(i)].hand;
    seat.points = now.seats[std::size_t(i)].points;
  }
  if (now.playerTurn >= 0 && now.playerTurn < int(now.seats.size())) {
    // The index is translated through the uid: if now has seat 0 to move and that uid is seat 1 in
    // creation, the result is 1.
    int i = t.seatOf(now.turnSeat().uid);
    if (i >= 0) t.playerTurn = i;
  }
  return doc;
}

}  // namespace rules
