// Points farmed by empty matches: one account with a few extra ones starts
// rooms through the room service, the extras leave at once (or lay a tile
// first, or sit without moving) and the main account finishes alone. None of
// those matches pays anyone, and the service says why; a match two players
// play to the end still pays both. All of it over HTTP against the real
// server, the moves made as the game's clients make them.
#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/turns.h"
#include "score_fixture.h"

namespace servertest {
namespace {

class ScoreFarming : public ScoreTest {
 protected:
  std::vector<std::string> serverArgs() override {
    auto a = ScoreTest::serverArgs();
    // The timed rules at a test's pace: an absent seat's turn is passed at
    // the next tick, an idle one soon after.
    a.insert(a.end(), {"--room-periods", "tick=20,idleTurn=300"});
    return a;
  }
  Response fn(const std::string& name, const Account& who, json fields = json::object()) {
    json body = {{"token", who.idToken}};
    for (auto& [k, v] : fields.items()) body[k] = v;
    return post(base() + "/functions/" + name, body.dump(), {"Content-Type: application/json"});
  }
  // A draw-rules room of `seats` (the first its admin) started through every step.
  std::string startMatch(const std::vector<const ScorePlayer*>& seats) {
    auto r = fn("onlineRoom_create", seats[0]->account,
                {{"name", "Room"},
                 {"private_", 1},
                 {"matchInitData", {{"rules", 0}, {"maxPlayers", int(seats.size())}}}});
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string id = r.parsed().value("roomID", "");
    json list = json::array(), init = {{"order", json::array()},
                                       {"data", json::object()},
                                       {"matchInitData", {{"rules", 0}}},
                                       {"timestamp", {{".sv", "timestamp"}}}};
    for (const ScorePlayer* p : seats) {
      EXPECT_EQ(fn("onlineRoom_viewer", p->account, {{"roomID", id}}).status, 200);
      list.push_back(p->account.uid);
      init["order"].push_back(p->account.uid);
      init["data"][p->account.uid] = {{"hand", json::array()}, {"points", 0}};
    }
    init["playerTurn"] = seats[0]->account.uid;
    EXPECT_EQ(
        fn("onlineRoom_startRequest", seats[0]->account, {{"roomID", id}, {"playerList", list}})
            .status,
        200);
    for (std::size_t i = 1; i < seats.size(); ++i)
      EXPECT_EQ(
          fn("onlineRoom_confirmation", seats[i]->account, {{"roomID", id}, {"confirmation", 1}})
              .status,
          200);
    r = fn("onlineRoom_start", seats[0]->account, {{"roomID", id}, {"initData", init}});
    EXPECT_EQ(r.status, 200) << r.body;
    return id;
  }
  std::string roomPath(const std::string& id) const { return "Matchmaking/GameRooms/" + id; }

  // The room's record as `who` reads it.
  json record(const std::string& id, const Account& who) {
    return get(db(roomPath(id), who)).parsed();
  }
  // Whether the record's match is over (or gone on to its follow-up room).
  static bool over(const json& rec) {
    if (!rec.is_object() || !rec.contains("data") || rec["data"].contains("newRoomID")) return true;
    auto d = rules::parseGameDoc(rec["data"]);
    return !d ||
           rules::Dominoes_endCheck(rules::Dominoes_read(*d)).kind != rules::EndCheckKind::Turn;
  }
  enum Moved { kNoTurn, kLaid, kPassed };
  // `who` makes the computer's move on its turn, drawing the boneyard's next
  // tiles while nothing fits.
  Moved move(const std::string& id, const Account& who) {
    const json rec = record(id, who);
    if (over(rec)) return kNoTurn;
    auto d = rules::parseGameDoc(rec["data"]);
    if (!d || d->table.turnSeat().uid != who.uid) return kNoTurn;
    rules::GameDoc doc = *d;
    int drawn = 0;
    rules::MoveList list;
    for (;;) {
      rules::Table t = rules::Dominoes_read(doc);
      const rules::Move m = rules::bestMove(t, list);
      if (!m.isPass() || !rec.contains("boneyard")) break;
      std::optional<rules::Tile> next;
      rules::TileMask held = t.match.laid;
      for (const auto& s : t.seats) held |= s.hand.mask();
      for (const auto& code : rec["boneyard"]) {
        auto tile = rules::parseTile(code.get<std::string>());
        if (tile && !(held & rules::maskOf(*tile))) {
          next = tile;
          break;
        }
      }
      if (!next) break;
      auto after = rules::Dominoes_draw(doc, *next);
      if (!after) return kNoTurn;
      doc = *after;
      ++drawn;
    }
    rules::MoveList again;
    const rules::Move m = rules::bestMove(rules::Dominoes_read(doc), again);
    auto next = rules::Dominoes_Move(doc, m, drawn);
    if (!next) return kNoTurn;
    json written = rules::toJson(*next);
    written["timestamp"] = {{".sv", "timestamp"}};
    if (put(db(roomPath(id) + "/data", who), written.dump()).status != 200) return kNoTurn;
    return m.isPass() ? kPassed : kLaid;
  }
  // Plays the room to its end with `movers` making their own moves and the
  // service passing the turns of the rest; the final document. Null when
  // the movers pass three times running: alone at a table whose tiles fit
  // only the missing seats' hands, a match never ends.
  json playOut(const std::string& id, const std::vector<const ScorePlayer*>& movers) {
    json last;
    int passes = 0;
    EXPECT_TRUE(eventually(
        [&] {
          for (const ScorePlayer* p : movers) {
            const Moved m = move(id, p->account);
            if (m == kLaid) passes = 0;
            if (m == kPassed && ++passes >= 3) {
              last = nullptr;
              return true;
            }
          }
          const json rec = record(id, movers[0]->account);
          if (rec.is_object() && rec.contains("data") && !rec["data"].contains("newRoomID"))
            last = rec["data"];
          return over(rec);
        },
        std::chrono::seconds(120)))
        << "the match in " << id << " never ended";
    return last;
  }
  // The award the service answers a seat of the finished match: its code
  // and message.
  std::pair<int, std::string> claim(const ScorePlayer& p, const std::string& id,
                                    const json& finalDoc) {
    auto d = rules::parseGameDoc(finalDoc);
    EXPECT_TRUE(d) << finalDoc.dump();
    std::int64_t points = 40;
    if (d) {
      rules::Table t = rules::Dominoes_read(*d);
      const auto e = rules::Dominoes_endCheck(t);
      if (t.seats[std::size_t(e.seat)].uid == p.account.uid)
        points = 5 * (std::int64_t(t.seats.size()) - 1) * 8 + std::int64_t(t.seats.size()) * 80;
      else
        points = 5 * (std::int64_t(t.seats.size()) - 1) * 8;
    }
    auto r = call("addScore", awardBody(p, points, "match", id));
    EXPECT_EQ(r.status, 200) << r.body;
    return {code(r), r.parsed()["status"].value("message", "")};
  }
};

TEST_F(ScoreFarming, EmptyMatchesPayNothingWhileAnHonestMatchPays) {
  ScorePlayer main = player();
  std::vector<ScorePlayer> extras;
  for (int i = 0; i < 3; ++i) extras.push_back(player());
  const std::string alone =
      "Fewer than two players played this match to the end with moves of their own";
  const std::string notThrough =
      "This player did not play the match to the end with moves of their own";
  struct Case {
    const char* what;
    int seats;
    int extraMoves;   // own moves of each extra before it leaves
    bool extrasStay;  // they sit at the table to the end, never moving
  };
  const Case cases[] = {
      {"two seats, the other leaves at once", 2, 0, false},
      {"four seats, the others leave at once", 4, 0, false},
      {"two seats, the other lays a tile and leaves", 2, 1, false},
      {"two seats, the other sits to the end and never moves", 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const ScorePlayer*> seats = {&main};
    for (int i = 1; i < c.seats; ++i) seats.push_back(&extras[std::size_t(i - 1)]);
    // A deal the main account cannot finish alone is left for another.
    std::string id;
    json last;
    for (int attempt = 0; attempt < 200 && last.is_null(); ++attempt) {
      if (!id.empty()) fn("onlineRoom_game_exit", main.account, {{"roomID", id}});
      id = startMatch(seats);
      ASSERT_FALSE(id.empty());
      for (std::size_t i = 1; i < seats.size(); ++i) {
        for (int made = 0; made < c.extraMoves;) {
          move(id, main.account);
          if (move(id, seats[i]->account) != kNoTurn) ++made;
        }
        if (!c.extrasStay)
          EXPECT_EQ(fn("onlineRoom_game_exit", seats[i]->account, {{"roomID", id}}).status, 200);
      }
      last = playOut(id, {&main});
    }
    ASSERT_FALSE(last.is_null()) << "no deal the main account could finish alone";
    const auto [mainCode, mainWhy] = claim(main, id, last);
    EXPECT_EQ(mainCode, 2);
    EXPECT_EQ(mainWhy, alone);
    for (std::size_t i = 1; i < seats.size(); ++i) {
      const auto [extraCode, extraWhy] = claim(*seats[i], id, last);
      EXPECT_EQ(extraCode, 2);
      EXPECT_EQ(extraWhy, notThrough);
    }
  }
  EXPECT_EQ(pointsOf(main), 0);
  for (const ScorePlayer& e : extras) EXPECT_EQ(pointsOf(e), 0);

  // Two players who play their own turns to the end: both are paid.
  ScorePlayer a = player(), b = player();
  const std::string id = startMatch({&a, &b});
  const json last = playOut(id, {&a, &b});
  const auto [aCode, aWhy] = claim(a, id, last);
  const auto [bCode, bWhy] = claim(b, id, last);
  EXPECT_EQ(aCode, 1) << aWhy;
  EXPECT_EQ(bCode, 1) << bWhy;
  EXPECT_GE(pointsOf(a) + pointsOf(b), 240) << "a winner's 200 and a loser's 40";
}

}  // namespace
}  // namespace servertest
