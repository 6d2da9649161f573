// Game documents written by a hostile player over a room's match: an input
// is four control bytes and a JSON text. The bytes pick the rules, the seats,
// the deal, how far the match has gone, who writes and how old the stored
// document is; the text is a merge patch over the honest next document (the
// computer's move), or, when it is no JSON object, the whole proposed value.
// Checked: the room's check never throws, its two forms agree, and a
// document it lets through is a match document of the same seats and rules
// (or the follow-up room's pointer once the match is over).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/turns.h"
#include "server/db/room_moves.h"

using nlohmann::json;

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

constexpr std::int64_t kStoredAt = 1'800'000'000'000;

// The stored document after `moves` computer turns, and the next honest one.
struct Position {
  json current;
  json next;
  std::string turnHolder;
  std::vector<std::string> order;
  json boneyard;
};

Position position(rules::Variant variant, int seats, std::uint8_t seed, int moves) {
  Position p;
  for (int i = 0; i < seats; ++i)
    p.order.push_back("uid" + std::to_string(i) + "xxxxxxxxxxxxxxxxxxxxxxx");
  rules::Rng rng(seed);
  auto dealt = rules::Dominoes_init(variant, p.order, rng);
  if (!dealt) fail("no deal", dealt.error());
  rules::GameDoc doc = *dealt;
  rules::Table t = rules::Dominoes_read(doc);
  for (int i = 0; i < moves; ++i) {
    if (rules::Dominoes_endCheck(t).kind != rules::EndCheckKind::Turn) break;
    int mover = t.playerTurn;
    rules::CpuTurn turn = rules::Dominoes_cpuTurn(t, rng);
    doc = rules::Dominoe_inject_lastMove(rules::Dominoe_getGame(doc, t),
                                         t.seats[std::size_t(mover)].uid, turn.move.tile,
                                         turn.points, turn.draw);
  }
  doc.timestamp = kStoredAt;
  p.current = rules::toJson(doc);
  p.turnHolder = t.seats[std::size_t(t.playerTurn)].uid;
  // The room's boneyard list: what is in no hand and not on the table.
  p.boneyard = rules::toJson(rules::Dominoes_getBoneyard(t, rng));
  // The honest next document: the computer's turn for the seat to move.
  rules::GameDoc next = doc;
  if (rules::Dominoes_endCheck(t).kind == rules::EndCheckKind::Turn) {
    int mover = t.playerTurn;
    rules::CpuTurn turn = rules::Dominoes_cpuTurn(t, rng);
    next = rules::Dominoe_inject_lastMove(rules::Dominoe_getGame(doc, t),
                                          t.seats[std::size_t(mover)].uid, turn.move.tile,
                                          turn.points, turn.draw);
  }
  p.next = rules::toJson(next);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto variant = static_cast<rules::Variant>(data[0] % 3);
  const int seats = 2 + data[1] % 3;
  const std::uint8_t seed = data[2];
  const std::uint8_t flags = data[3];
  const int moves = (flags >> 4) % 12;
  const std::string_view text(reinterpret_cast<const char*>(data) + 4, size - 4);

  Position p = position(variant, seats, seed, moves);
  server::db::RoomMoveContext context;
  context.present = p.order;
  if (flags & 1) context.present.erase(context.present.begin());  // a seat has left
  context.boneyard = (flags & 2) ? json() : p.boneyard;
  context.nowMs = kStoredAt + ((flags & 4) ? 30'000 : 1'000);
  std::string writer = (flags & 8) ? p.order.back() : p.turnHolder;

  json proposed = json::parse(text, nullptr, false);
  if (proposed.is_discarded()) return 0;
  if (proposed.is_object()) {
    json patched = p.next;
    patched["timestamp"] = context.nowMs;
    patched.merge_patch(proposed);
    proposed = std::move(patched);
  }

  std::string problem;
  bool allowed = false;
  try {
    problem = server::db::roomDocumentProblem(p.current, proposed, writer, context);
    allowed = server::db::roomDocumentSuccessorAllowed(p.current, proposed, writer, context);
  } catch (const std::exception& e) {
    fail("the check threw", std::string(e.what()) + " on " + proposed.dump());
  }
  if (allowed != problem.empty()) fail("the two forms of the check disagree", proposed.dump());
  // FUZZ_ROOM_SHOW=1: what the check said of each input (to see a corpus reach
  // past the first refusals).
  static const bool show = std::getenv("FUZZ_ROOM_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "%s\n", allowed ? "allowed" : problem.c_str());
  if (!allowed) return 0;

  if (proposed.is_object() && proposed.size() == 2 && proposed.contains("newRoomID")) {
    if (!server::db::roomMatchFinished(p.current))
      fail("a follow-up room announced before the match ended", proposed.dump());
    return 0;
  }
  auto doc = rules::parseGameDoc(proposed);
  if (!doc) fail("an accepted document is no match document", proposed.dump());
  auto before = rules::parseGameDoc(p.current);
  if (doc->table.rules != before->table.rules) fail("the rules changed", proposed.dump());
  if (doc->table.seats.size() != before->table.seats.size())
    fail("the seats changed", proposed.dump());
  for (std::size_t i = 0; i < doc->table.seats.size(); ++i)
    if (doc->table.seats[i].uid != before->table.seats[i].uid)
      fail("the order changed", proposed.dump());
  return 0;
}
