/*
 * Answers one JSON request, given as text, with one JSON answer on a single line. The request's
 * "op" picks a handler from a fixed table; the handler reads its arguments through the checking
 * helpers, calls the rules functions and returns an ordered JSON value that is wrapped as the
 * result. A helper that meets a bad argument throws a Refusal, which unwinds to the entry function
 * and becomes the error answer, so handlers carry no error paths of their own. No game is kept
 * between requests: the caller sends the whole document or map each time. What does carry over is
 * the handler table and the process's random generator, which unseeded deals advance.
 */
#include "rules/rules_protocol.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/endpoint_match.h"
#include "rules/game_doc.h"
#include "rules/match_lines.h"
#include "rules/move.h"
#include "rules/options.h"
#include "rules/rng.h"
#include "rules/table.h"
#include "rules/table_build.h"
#include "rules/turns.h"

namespace rules {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A request that cannot be answered; its text becomes the error answer.
struct Refusal {
  std::string text;
};

// Being noreturn, it lets callers dereference an optional or a Result right after the check, with
// no else branch. Refusal does not derive from std::exception, so it needs its own catch clause.
[[noreturn]] void refuse(std::string text) {
  throw Refusal{std::move(text)};
}

// The reference points into req and lasts only as long as req does. An explicit null counts as
// present and is left to the caller's type check.
const json& arg(const json& req, const char* name) {
  auto it = req.find(name);
  if (it == req.end()) refuse(std::string(name) + ": missing");
  return *it;
}

// Null pointer only when the key is absent. A key holding JSON null gives a pointer to that null,
// so "hand": null is refused as a wrong type and not treated as omitted.
const json* optionalArg(const json& req, const char* name) {
  auto it = req.find(name);
  return it == req.end() ? nullptr : &*it;
}

// Both bounds are inclusive. A number written as 3.0 is a float to the JSON reader and is refused.
// hi must not be negative, because it is also compared as an unsigned value.
std::int64_t wholeNumber(const json& j, const char* name, std::int64_t lo, std::int64_t hi) {
  if (!j.is_number_integer()) refuse(std::string(name) + ": must be a whole number");
  // Values above the signed range have to be caught before the signed read below:
  // 18446744073709551615 would come out of it as -1.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(hi))
    refuse(std::string(name) + ": out of range");
  const std::int64_t v = j.get<std::int64_t>();
  if (v < lo || v > hi) refuse(std::string(name) + ": out of range");
  return v;
}

// The limit applies to the size of the number, so negative values down to -limit pass; a caller
// that needs a positive one checks that itself.
double finiteNumber(const json& j, const std::string& name, double limit) {
  if (!j.is_number()) refuse(name + ": must be a number");
  const double v = j.get<double>();
  if (!std::isfinite(v) || std::fabs(v) > limit) refuse(name + ": out of range");
  return v;
}

// Returns a reference into j, not a copy; it must not outlive the request.
const std::string& text(const json& j, const char* name) {
  if (!j.is_string()) refuse(std::string(name) + ": must be a text");
  return j.get_ref<const std::string&>();
}

Tile tileArg(const json& req, const char* name) {
  const std::string& code = text(arg(req, name), name);
  const std::optional<Tile> t = parseTile(code);
  if (!t) refuse(std::string(name) + ": not a tile code");
  return *t;
}

LineKey lineKeyArg(const json& req) {
  const std::string& name = text(arg(req, "line_key"), "line_key");
  const std::optional<LineKey> k = parseLineKey(name);
  if (!k) refuse("line_key: must be \"L\", \"R\", \"U\" or \"D\"");
  return *k;
}

GameDoc docArg(const json& req) {
  const json& j = arg(req, "doc");
  if (!j.is_object()) refuse("doc: must be an object");
  Result<GameDoc> doc = parseGameDoc(j);
  if (!doc) refuse("doc: " + doc.error());
  // The Result is a local about to go, so the document is moved out of it instead of copied.
  return std::move(doc).value();
}

MatchLines matchArg(const json& req) {
  const json& j = arg(req, "match");
  if (!j.is_object()) refuse("match: must be an object");
  Result<MatchLines> m = parseMatch(j);
  if (!m) refuse("match: " + m.error());
  return std::move(m).value();
}

// The "hand" argument, or the hand of the seat to move.
Hand handArg(const json& req, const Table& t) {
  const json* j = optionalArg(req, "hand");
  // The default hand is taken as it stands in the table; the check against laid tiles below
  // concerns only a hand sent with the request.
  if (!j) return t.turnSeat().hand;
  if (!j->is_array()) refuse("hand: must be a list of tile codes");
  Result<std::vector<Tile>> tiles = parseTileList(*j);
  if (!tiles) refuse("hand: " + tiles.error());
  for (Tile tile : *tiles) {
    // A given hand may be hypothetical: it is compared with the tiles on the table but not with
    // the hands of the seats.
    if (t.match.laid & maskOf(tile)) refuse("hand: " + tile.code() + " is on the table");
  }
  return Hand(*tiles);
}

Rng rngArg(const json& req) {
  const json* j = optionalArg(req, "seed");
  // Unseeded: a stream of its own drawn from the process's generator, which
  // moves on, so that two unseeded deals in one run differ.
  if (!j) return Rng(gameRng().next());
  if (!j->is_number_integer()) refuse("seed: must be a whole number");
  // Negative seeds are accepted and wrap to unsigned, so -1 and 18446744073709551615 give the same
  // stream.
  const std::uint64_t seed =
      j->is_number_unsigned() ? j->get<std::uint64_t>() : std::uint64_t(j->get<std::int64_t>());
  return Rng(seed);
}

// Numbers of the layout are whole in the usual frames; write them so.
ojson number(double v) {
  // Below 1e15 a whole double is exact and fits the 64-bit integer, so the cast loses nothing:
  // 12.0 is written as 12, while 12.5 stays a double.
  if (v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}

ojson codes(const std::vector<Tile>& tiles) {
  ojson out = ojson::array();
  for (Tile t : tiles) out.push_back(t.code());
  return out;
}

// Bit i of the mask stands for the tile with index i, so the codes come out in rising index order.
ojson codesOf(TileMask mask) {
  ojson out = ojson::array();
  for (int i = 0; i < kTileCount; ++i) {
    if (mask & (TileMask{1} << i)) out.push_back(Tile{std::uint8_t(i)}.code());
  }
  return out;
}

ojson docJson(const GameDoc& doc) {
  return ojson(toJson(doc));
}

ojson optionJson(const Option& o, Variant rules) {
  ojson j;
  j["dominoe"] = o.dominoe.code();
  j["line_key"] = std::string(lineKeyName(o.line));
  // Only Fives scores single moves, so the key is left out for the other variants rather than
  // written as 0.
  if (rules == Variant::Fives) j["points"] = o.points;
  j["priority"] = o.priority;
  return j;
}

// A seat index outside the table, such as -1, gives the empty text. That text is static so that a
// reference to it can be returned; any other result refers into t and must be used while t lives.
const std::string& uidAt(const Table& t, int seat) {
  static const std::string none;
  return seat >= 0 && std::size_t(seat) < t.seats.size() ? t.seats[std::size_t(seat)].uid : none;
}

// Whatever the request omits keeps the default of TableFrame; the two sides of the box can be
// given separately.
TableFrame frameArg(const json& req) {
  TableFrame f;
  if (const json* w = optionalArg(req, "w")) {
    f.w = finiteNumber(*w, "w", 1e6);
    if (f.w <= 0) refuse("w: must be above 0");
  }
  if (const json* c = optionalArg(req, "center")) {
    if (!c->is_array() || c->size() != 2) refuse("center: must be [x, y]");
    f.cx = finiteNumber((*c)[0], "center", 1e9);
    f.cy = finiteNumber((*c)[1], "center", 1e9);
  }
  if (const json* b = optionalArg(req, "box")) {
    if (!b->is_object()) refuse("box: must be {\"left\": l, \"right\": r}");
    if (const json* l = optionalArg(*b, "left")) f.box_left = finiteNumber(*l, "box.left", 1e9);
    if (const json* r = optionalArg(*b, "right")) f.box_right = finiteNumber(*r, "box.right", 1e9);
  }
  return f;
}

ojson tileJson(const TableLayout& layout, const LaidTile& t) {
  // Owner and child are positions in layout.tiles. The answer names them by tile code, and a
  // position outside the list becomes null.
  auto codeAt = [&](int i) -> ojson {
    if (i < 0 || std::size_t(i) >= layout.tiles.size()) return nullptr;
    return layout.tiles[std::size_t(i)].dominoe;
  };
  ojson j;
  j["dominoe"] = t.dominoe;
  j["line_key"] = t.line_key;
  j["owner"] = codeAt(t.owner);
  j["child"] = codeAt(t.child);
  j["endpoint"] = t.endpoint ? 1 : 0;
  j["origin"] = t.origin ? 1 : 0;
  j["spinner"] = t.spinner ? 1 : 0;
  j["pips"] = ojson::array({t.pips[0], t.pips[1], t.pips[2], t.pips[3]});
  j["distances"] = ojson::array();
  for (double d : t.distances) j["distances"].push_back(number(d));
  j["dir"] = t.dir;
  j["angle"] = t.angle;
  j["x"] = number(t.x);
  j["y"] = number(t.y);
  return j;
}

using Op = std::function<ojson(const json&)>;

// The table is built on the first call and only read afterwards. The handlers capture nothing, so
// what they know of a game comes from the request alone.
const std::map<std::string, Op>& ops() {
  static const std::map<std::string, Op> table = {
      {"add",
       [](const json& req) {
         const MatchLines m = matchArg(req);
         const Tile tile = tileArg(req, "tile");
         // The key must be present and a text even on an empty map, although its value is then not
         // looked at.
         text(arg(req, "line_key"), "line_key");
         // The first tile of a round has no line to fit.
         const LineKey key = m.empty() ? LineKey::L : lineKeyArg(req);
         // Dominoe_fitsLine also turns down a laid tile; testing it first gives that case its own
         // error text.
         if (m.laid & maskOf(tile)) refuse("tile: " + tile.code() + " is on the table");
         if (!Dominoe_fitsLine(m, tile, key))
           refuse("tile: " + tile.code() + " does not fit line " + std::string(lineKeyName(key)));
         // The answer is the map before any re-rooting; a caller that wants it re-rooted follows
         // with "reroot".
         return ojson(toJson(Dominoes_add(m, tile, key)));
       }},
      {"reroot", [](const json& req) { return ojson(toJson(Dominoes_reroot(matchArg(req)))); }},
      {"table",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         const TableLayout layout = Dominoes_toGame(t, frameArg(req));
         ojson tiles = ojson::array();
         for (const LaidTile& tile : layout.tiles) tiles.push_back(tileJson(layout, tile));
         ojson out;
         out["match"] = ojson(toJson(t.match));
         out["tiles"] = std::move(tiles);
         return out;
       }},
      {"endpoints",
       [](const json& req) {
         ojson out = ojson::array();
         for (Pip p : Dominoes_getEndpoints(Dominoes_read(docArg(req))))
           out.push_back(std::string(1, char('0' + p)));
         return out;
       }},
      {"endpoints_in_map",
       [](const json& req) {
         const auto ends = Dominoes_getEndpoints_inMap(Dominoes_read(docArg(req)));
         ojson out = ojson::object();
         for (LineKey k : kLineKeys) {
           // Lines without an open end are left out of the object, not written as null.
           if (ends[std::size_t(k)])
             out[std::string(lineKeyName(k))] = std::string(1, char('0' + *ends[std::size_t(k)]));
         }
         return out;
       }},
      {"valid",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return codes(Dominoes_getValid(t, handArg(req, t)));
       }},
      {"hand_first",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return codes(Dominoes_getValid_hand_first(t, handArg(req, t)));
       }},
      {"endpoint_matches",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         const Tile tile = tileArg(req, "tile");
         // The layout holds only laid tiles, so a tile already among them is refused before it is
         // matched against the ends.
         if (t.match.laid & maskOf(tile)) refuse("tile: " + tile.code() + " is on the table");
         // The default frame will do here, since no position or size goes into the answer.
         const TableLayout layout = Dominoes_toGame(t);
         ojson out = ojson::array();
         for (int e : Dominoes_getEndpointMatchs(layout, tile.code()))
           out.push_back(layout.tiles[std::size_t(e)].dominoe);
         return out;
       }},
      {"line_of_move",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         const Tile tile = tileArg(req, "tile");
         const Tile against = tileArg(req, "against");
         if (t.match.laid & maskOf(tile)) refuse("tile: " + tile.code() + " is on the table");
         // With nothing laid there is no tile to lay against, so "L" is answered whatever
         // "against" names; it must still be a tile code.
         if (t.empty()) return ojson("L");
         const TableLayout layout = Dominoes_toGame(t);
         const int e = layout.find(against.code());
         // This has to come before e is used as an index below.
         if (e == kNoTile) refuse("against: " + against.code() + " is not on the table");
         if (!layout.tiles[std::size_t(e)].endpoint)
           refuse("against: " + against.code() + " is not an open end");
         const std::string key = Dominoes_getLineOfMove(layout, e, tile.code());
         // Reached when the other tile is an open end but the two cannot be joined, which is a
         // different mistake from the two refusals above.
         if (key.empty())
           refuse("tile: " + tile.code() + " cannot be laid against " + against.code());
         return ojson(key);
       }},
      {"boneyard",
       [](const json& req) { return codesOf(boneyardMask(Dominoes_read(docArg(req)))); }},
      {"stuck",
       [](const json& req) { return ojson(Dominoes_isStuck(Dominoes_read(docArg(req)))); }},
      {"who_done",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return ojson(uidAt(t, Dominoes_whoPlayerDone(t)));
       }},
      {"fives_who_done",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return ojson(uidAt(t, Dominoes_Fives_whoPlayerDone(t)));
       }},
      {"first_player",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return ojson(uidAt(t, Dominoes_firstPlayerTurn(t)));
       }},
      {"next_player",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         return ojson(uidAt(t, Dominoes_getNextPlayerTurn(t)));
       }},
      {"line_points",
       [](const json& req) {
         const LinePoints lp = Dominoes_Fives_getLinePoints(Dominoes_read(docArg(req)));
         ojson out = ojson::object();
         for (LineKey k : kLineKeys) {
           if (lp.value[std::size_t(k)])
             out[std::string(lineKeyName(k))] = *lp.value[std::size_t(k)];
         }
         // The loop covers the four line keys, indexes 0 to 3; the spinner's value sits at index 4
         // and is added by hand.
         if (lp.value[LinePoints::kS]) out["S"] = *lp.value[LinePoints::kS];
         return out;
       }},
      {"options",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         MoveList list;
         generateRankedOptions(t, handArg(req, t), list);
         ojson out = ojson::array();
         // The list itself is in insertion order; ranked() gives highest priority first, and equal
         // priorities in the order they were added.
         for (const Option& o : list.ranked()) out.push_back(optionJson(o, t.rules));
         return out;
       }},
      {"best",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         // Always judges the hand of the seat to move; unlike "options", this op does not read a
         // "hand" argument.
         const std::optional<Option> o = Dominoes_getBest(t, t.turnSeat().hand);
         return o ? optionJson(*o, t.rules) : ojson(nullptr);
       }},
      {"points_of_move",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         const Tile tile = tileArg(req, "tile");
         const LineKey key = lineKeyArg(req);
         // A result of 0 can mean a move that scores nothing or one that matches no option, so it
         // says nothing about whether the move is legal.
         return ojson(Dominoes_Fives_getPointsOfMove(t, tile, key, t.turnSeat().hand));
       }},
      {"round",
       [](const json& req) {
         // The upper bound keeps the value within int with room left for rounding up, as 13 goes
         // to 15.
         const std::int64_t v = wholeNumber(arg(req, "value"), "value", 0, 1'000'000'000);
         return ojson(Dominoes_Fives_round(int(v)));
       }},
      {"deal",
       [](const json& req) {
         // The range 0 to 2 covers the variant numbers, which is why the optional is dereferenced
         // unchecked; widening the range would need a check here.
         const Variant rules = *variantFromInt(wholeNumber(arg(req, "rules"), "rules", 0, 2));
         const json& order = arg(req, "order");
         if (!order.is_array()) refuse("order: must be a list of uids");
         std::vector<std::string> uids;
         for (const json& u : order) uids.push_back(text(u, "order"));
         Rng rng = rngArg(req);
         Result<GameDoc> doc = Dominoes_init(rules, std::move(uids), rng);
         if (!doc) refuse(doc.error());
         return docJson(*doc);
       }},
      {"draw",
       [](const json& req) {
         const GameDoc doc = docArg(req);
         Result<GameDoc> next = Dominoes_draw(doc, tileArg(req, "tile"));
         if (!next) refuse(next.error());
         return docJson(*next);
       }},
      {"move",
       [](const json& req) {
         const GameDoc doc = docArg(req);
         const std::string& code = text(arg(req, "tile"), "tile");
         const std::string& keyName = text(arg(req, "line_key"), "line_key");
         Move m;
         // An empty tile text is a pass. Whether a pass or a tile is allowed at this point is
         // decided by Dominoes_Move, whose error text is handed on.
         if (!code.empty()) {
           m.tile = parseTile(code);
           if (!m.tile) refuse("tile: not a tile code");
           // For the first tile of a round the key's value is not read, and the move keeps its
           // default "L".
           if (!doc.table.match.empty()) m.line = lineKeyArg(req);
         } else if (!keyName.empty()) {
           refuse("line_key: must be \"\" for a pass");
         }
         int draw = 0;
         if (const json* d = optionalArg(req, "draw"))
           draw = int(wholeNumber(*d, "draw", 0, kTileCount));
         Result<GameDoc> next = Dominoes_Move(doc, m, draw);
         if (!next) refuse(next.error());
         return docJson(*next);
       }},
      {"end_check",
       [](const json& req) {
         const Table t = Dominoes_read(docArg(req));
         const EndCheck ec = Dominoes_endCheck(t);
         ojson out;
         out["check"] = std::string(endCheckName(ec.kind));
         out["uid"] = uidAt(t, ec.seat);
         // The award is what the round's winner is due; it is not added to any seat's points here.
         if (t.rules == Variant::Fives &&
             (ec.kind == EndCheckKind::RoundEnd || ec.kind == EndCheckKind::Blocked))
           out["award"] = ec.award;
         return out;
       }},
      {"new_round",
       [](const json& req) {
         const GameDoc doc = docArg(req);
         const std::string& opener = text(arg(req, "opener"), "opener");
         Rng rng = rngArg(req);
         Result<GameDoc> next = Dominoes_Fives_newRound(doc, opener, rng);
         if (!next) refuse(next.error());
         return docJson(*next);
       }},
  };
  return table;
}

// Without an indent the text stays on one line. The replace handler substitutes invalid UTF-8
// instead of throwing, which matters because error answers are built inside catch blocks, where a
// new exception would leave the entry function.
std::string dumpSafe(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Passing the text through the JSON writer escapes its quotes, as in the line_key refusal, which
// contains "L".
std::string errorAnswer(const std::string& text) {
  return "{\"ok\": false, \"error\": " + dumpSafe(ojson(text)) + "}";
}

}  // namespace

std::string RulesProtocol_answer(std::string_view line) {
  try {
    // The JSON reader stops at a NUL byte; what follows it must not pass unseen.
    if (line.find('\0') != std::string_view::npos) return errorAnswer("not a JSON object");
    // With exceptions off, malformed input, including extra text after the object, comes back as a
    // discarded value.
    const json req = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (req.is_discarded()) return errorAnswer("not a JSON object");
    if (!req.is_object()) return errorAnswer("not a JSON object");
    auto op = req.find("op");
    if (op == req.end()) return errorAnswer("op: missing");
    if (!op->is_string()) return errorAnswer("op: must be a text");
    const auto& name = op->get_ref<const std::string&>();
    auto it = ops().find(name);
    if (it == ops().end()) return errorAnswer("unknown op: " + name);
    // The result is complete before an answer is returned, so a handler that fails halfway yields
    // an error answer and never a partial result.
    return "{\"ok\": true, \"result\": " + dumpSafe(it->second(req)) + "}";
  } catch (const Refusal& r) {
    return errorAnswer(r.text);
  } catch (const std::exception& e) {
    // The prefix tells a failure inside the rules or a library from a request that was refused for
    // its arguments.
    return errorAnswer(std::string("internal error: ") + e.what());
  }
}

}  // namespace rules
