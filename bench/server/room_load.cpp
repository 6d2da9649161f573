// dominoes-server-room-load: simulated players (no screens) that create,
// fill, start and play rooms against one dominoes-server over HTTP and event
// streams, as the game's clients do: every player keeps a stream on its
// room and a heartbeat every second; the turn holder reads the document and
// the boneyard, draws in the boneyard's order and writes its move; every few
// seconds the lobby is searched. Prints the rates reached and the delay from
// a move's write to its arrival on the other players' streams.
//
// It starts its own server (this build's, a temporary data folder) or uses a
// running one (--connect 127.0.0.1:PORT). Loopback only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "rules/autoplay.h"
#include "rules/game_doc.h"
#include "rules/move.h"
#include "rules/turns.h"
#include "server_process.h"

namespace {

namespace asio = loadclient::asio;
namespace http = loadclient::http;
using tcp = loadclient::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using loadclient::nowNs;

// The defaults are repeated in the text of usage(), so change both together. Ranges are checked in
// main(), and run() relies on them: at least two workers, for instance, so that both heartbeats
// and moves get a thread.
struct Options {
  std::string connect;
  std::vector<std::string> serverArgs = {"--quiet", "--sync", "normal"};
  int rooms = 1000;
  int seats = 4;
  int seconds = 30;
  int moveEveryMs = 2000;  // a room's turn holder moves this long after the last move
  int searchRate = 50;     // lobby searches per second
  int workers = 32;        // threads of blocking clients (heartbeats, moves, set-up)
  int threads = 4;         // I/O threads for the streams
};

void usage() {
  std::cout << "usage: dominoes-server-room-load [--connect 127.0.0.1:PORT] [options]\n"
               "  --server-arg ARG    one more argument for the started server (repeatable;\n"
               "                      default --quiet --sync normal)\n"
               "  --rooms R           rooms playing at once (1000)\n"
               "  --seats N           players per room, 2 to 4 (4)\n"
               "  --seconds S         how long they play (30)\n"
               "  --move-every MS     pause of a turn holder before its move (2000)\n"
               "  --search-rate N     lobby searches per second (50)\n"
               "  --workers K         client threads (32)\n"
               "  --threads T         stream I/O threads (4)\n";
}

void print(const char* what, const loadclient::Summary& s) {
  std::printf("  %-34s n=%-9zu p50=%8.2f ms  p99=%8.2f ms  max=%8.2f ms\n", what, s.n, s.p50, s.p99,
              s.max);
}

// Both strings stay empty when the sign-up is refused; the player keeps its index all the same,
// because rooms find their players by position.
struct Player {
  std::string uid, token;
};

// An empty id means that creation failed, and the later loops skip the room. Once play starts,
// nextMoveNs and over are touched by just one mover thread per room, so they need no lock.
struct Room {
  std::string id;
  std::vector<int> players;  // indexes into the players
  std::int64_t nextMoveNs = 0;
  bool over = false;
};

// Shared by the I/O threads and the workers. The counters and the record flag are atomic; the
// vectors and the map are filled under the mutex.
struct Stats {
  std::atomic<long long> heartbeats{0}, heartbeatFailures{0}, moves{0}, moveRefusals{0},
      searches{0}, events{0}, streamFailures{0}, streamsOpen{0}, firstPuts{0};
  std::mutex mutex;
  std::vector<double> heartbeatMs, moveWriteMs, searchMs;
  // (room, document time) -> when its write was sent; arrivals on other players' streams.
  std::map<std::pair<std::string, std::int64_t>, std::int64_t> sent;
  // Holds room, document time and local arrival time. Arrivals are matched with sent only after
  // play, because an event can reach another player before the writer has its own answer, and with
  // it the document time.
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> arrivals;
  std::atomic<bool> record{false};
};

// One player's event stream on its room; notes when each game document arrives.
class Stream : public loadclient::EventStream {
 public:
  // Keeps a reference to the Stats, which therefore has to outlive the stream and its callbacks.
  Stream(asio::io_context& io, tcp::endpoint ep, std::string target, std::string room,
         std::string uid, Stats& s)
      : EventStream(io, ep, std::move(target)),
        room_(std::move(room)),
        uid_(std::move(uid)),
        stats_(s) {}

 private:
  void onOpen() override { stats_.streamsOpen++; }
  // A stream that ends after opening lowers the open count; one that never opened counts as a
  // failure, which the set-up loops in run() use to stop waiting for it.
  void onEnd(bool wasOpen) override {
    if (wasOpen)
      stats_.streamsOpen--;
    else
      stats_.streamFailures++;
  }
  // The arrival time is taken before parsing and before the lock, so neither adds to the measured
  // delay. The first event is only counted: it carries the state at connection, not a move, and
  // run() paces the opening of streams by it.
  void onEvent(std::string_view ev) override {
    std::int64_t now = nowNs();
    stats_.events++;
    if (!first_) {
      first_ = true;
      stats_.firstPuts++;
      return;
    }
    // Heartbeats are most of the traffic: counted, not parsed.
    if (ev.find("\"path\":\"/players/") != std::string_view::npos || !stats_.record) return;
    // Plain text searches come before the JSON parse, to keep the client's own work small at high
    // event rates.
    if (ev.find("\"path\":\"/data\"") == std::string_view::npos) return;
    auto at = ev.find("data: ");
    if (at == std::string_view::npos) return;
    // Parsing without exceptions gives a discarded value for bad text, which the object check
    // turns away. The 6 is the length of "data: ", and the rest of the event is taken as one JSON
    // text.
    json e = json::parse(ev.substr(at + 6), nullptr, false);
    if (!e.is_object() || !e["data"].is_object()) return;
    const json& d = e["data"];
    auto lm = d.find("data");
    if (lm == d.end() || !lm->contains("lastMove")) return;
    if ((*lm)["lastMove"].value("player_uid", "") == uid_) return;  // the mover's own echo
    if (!d["timestamp"].is_number()) return;
    // Several I/O threads can be in this method at once, for different streams.
    std::lock_guard lock(stats_.mutex);
    stats_.arrivals.emplace_back(room_, d["timestamp"].get<std::int64_t>(), now);
  }

  std::string room_, uid_;
  Stats& stats_;
  bool first_ = false;
};

// Posts the fields with the player's token added. Any status but 200 gives an object with "failed"
// and "body", so a caller that looks up its expected field with a default, such as roomID, gets
// that default.
json callFn(loadclient::HttpClient& c, const std::string& fn, const Player& p, json fields) {
  fields["token"] = p.token;
  auto [status, body] = c.request(http::verb::post, "/functions/" + fn, fields.dump());
  json out = json::parse(body, nullptr, false);
  if (status != 200) return json{{"failed", status}, {"body", body}};
  return out;
}

// rest is empty or starts with a slash. The token ends the query, so a caller can append more
// parameters with "&", as the heartbeat does.
std::string roomTarget(const std::string& id, const std::string& rest, const Player& p) {
  return "/db/Matchmaking/GameRooms/" + id + rest + ".json?auth=" + p.token;
}

// The turn holder's move: draws in the boneyard's order while nothing fits,
// then the computer's choice. nullopt when the match is over.
std::optional<json> nextMove(const json& data, const json& boneyard) {
  auto doc = rules::parseGameDoc(data);
  if (!doc) return std::nullopt;
  rules::GameDoc d = *doc;
  rules::Table t = rules::Dominoes_read(d);
  // Anything but an open turn gives nullopt, so this covers a finished round as well as a finished
  // match; the mover then tries the room again later.
  if (rules::Dominoes_endCheck(t).kind != rules::EndCheckKind::Turn) return std::nullopt;
  int draws = 0;
  // Stays empty when the boneyard is missing or unreadable, and the move is then chosen without
  // drawing.
  std::vector<rules::Tile> order;
  if (boneyard.is_array())
    if (auto l = rules::parseTileList(boneyard)) order = *l;
  // The table is read again on each pass because a draw changes the hand. If nothing in hand fits
  // and the boneyard lists A, B, C with only B fitting, A and B are drawn, the third pass finds a
  // playable tile and stops, and draws is 2.
  for (rules::Tile tile : order) {
    t = rules::Dominoes_read(d);
    if (rules::validMask(t, t.turnSeat().hand.mask()) != 0) break;
    // Skips listed tiles that the table does not have in its boneyard.
    if (!(rules::boneyardMask(t) & rules::maskOf(tile))) continue;
    auto next = rules::Dominoes_draw(d, tile);
    if (!next) break;
    d = *next;
    ++draws;
  }
  // Needed after the loop too: it may end by running out of tiles right after a draw, which leaves
  // t one tile behind d.
  t = rules::Dominoes_read(d);
  rules::MoveList list;
  rules::Move m = rules::bestMove(t, list);
  auto moved = rules::Dominoes_Move(d, m, draws);
  if (!moved) return std::nullopt;
  json out = rules::toJson(*moved);
  // A placeholder the server replaces with its own time. The answer to the write carries the
  // resulting number, which later joins the write to its arrivals.
  out["timestamp"] = {{".sv", "timestamp"}};
  return out;
}

template <class F>
void parallel(int threads, int n, F&& f) {
  // Shared counter that hands out each index once, so quick threads take more of the work. With 2
  // threads and n = 3, the indexes 0, 1 and 2 are run, and the values 3 and 4 end the two loops.
  // Joining before the return keeps the captured references valid.
  std::atomic<int> next{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t)
    ts.emplace_back([&] {
      for (int i = next++; i < n; i = next++) f(i);
    });
  for (auto& t : ts) t.join();
}

int run(const Options& o) {
  // Each stream holds a socket, 4000 of them with the default sizes, besides the workers'
  // connections, so the limit has to go up before they are opened.
  loadclient::raiseFdLimit();
  // Held at function scope so that a started server lives until run() returns; it stays null with
  // --connect.
  std::unique_ptr<testsupport::ServerProcess> server;
  tcp::endpoint ep;
  if (o.connect.empty()) {
    testsupport::ServerProcess::Options so;
    so.args = o.serverArgs;
    so.keepStderr = false;
    server = std::make_unique<testsupport::ServerProcess>(so);
    ep = {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())};
  } else {
    // The address part must be numeric: make_address does not resolve host names, and its
    // exception ends in main() as an error message.
    auto colon = o.connect.rfind(':');
    ep = {asio::ip::make_address(o.connect.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(o.connect.substr(colon + 1)))};
  }
  const int nPlayers = o.rooms * o.seats;
  std::printf("rooms %d x %d players, %d s of play, a move every %d ms per room\n", o.rooms,
              o.seats, o.seconds, o.moveEveryMs);

  // Sign-up.
  std::vector<Player> players(static_cast<std::size_t>(nPlayers));
  auto t0 = Clock::now();
  // Tasks need no lock: the vector already has its full size and each task writes only its own
  // element.
  parallel(o.workers, nPlayers, [&](int i) {
    // One client per worker thread, made at that thread's first task and reused for its later
    // ones.
    thread_local loadclient::HttpClient c(ep);
    auto [s, body] = c.request(http::verb::post, "/v1/accounts:signUp?key=local-dev-key",
                               R"({"returnSecureToken":true})");
    json j = json::parse(body, nullptr, false);
    if (s == 200 && j.is_object())
      players[std::size_t(i)] = {j.value("localId", ""), j.value("idToken", "")};
  });
  std::printf("signed up %d players in %.1f s\n", nPlayers,
              std::chrono::duration<double>(Clock::now() - t0).count());

  // Create, fill, confirm and start every room through the room service.
  std::vector<Room> rooms(static_cast<std::size_t>(o.rooms));
  std::atomic<int> started{0};
  t0 = Clock::now();
  parallel(o.workers, o.rooms, [&](int i) {
    thread_local loadclient::HttpClient c(ep);
    Room& room = rooms[std::size_t(i)];
    // Room i takes a block of consecutive players: with 4 seats, room 2 gets players 8 to 11. The
    // heartbeat loop relies on this when it finds the room as p / seats.
    for (int k = 0; k < o.seats; ++k) room.players.push_back(i * o.seats + k);
    const Player& admin = players[std::size_t(room.players[0])];
    json made = callFn(c, "onlineRoom_create", admin,
                       {{"name", "Load"},
                        {"private_", 0},
                        {"matchInitData", {{"rules", 2}, {"maxPlayers", o.seats}}}});
    room.id = made.value("roomID", "");
    if (room.id.empty()) return;
    json list = json::array();
    // The same uids in the same order go to the service as list and to the deal as order, so the
    // two agree on the seating.
    std::vector<std::string> order;
    for (int p : room.players) {
      callFn(c, "onlineRoom_viewer", players[std::size_t(p)], {{"roomID", room.id}});
      list.push_back(players[std::size_t(p)].uid);
      order.push_back(players[std::size_t(p)].uid);
    }
    callFn(c, "onlineRoom_startRequest", admin, {{"roomID", room.id}, {"playerList", list}});
    // Starts at 1 because player 0 is the admin who sent the start request; the others confirm
    // before the admin starts the match.
    for (std::size_t k = 1; k < room.players.size(); ++k)
      callFn(c, "onlineRoom_confirmation", players[std::size_t(room.players[k])],
             {{"roomID", room.id}, {"confirmation", 1}});
    rules::Rng rng = rules::Rng::fromOs();
    json init = rules::toJson(*rules::Dominoes_init(rules::Variant::Fives, order, rng));
    init["timestamp"] = {{".sv", "timestamp"}};
    json s = callFn(c, "onlineRoom_start", admin, {{"roomID", room.id}, {"initData", init}});
    // A room whose start fails is not counted but keeps its id, so it still gets streams and
    // heartbeats.
    if (s.value("event", "") == "OnlineRoom_start") started++;
  });
  double setup = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("created, filled and started %d rooms in %.1f s (%.0f room-service calls/s)\n",
              started.load(), setup, o.rooms * (3.0 + 2.0 * o.seats) / setup);

  // Every player's stream on its room.
  Stats stats;
  asio::io_context io;
  // Keeps io.run() from returning while there is no work yet, as the threads start before the
  // first stream does.
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> ioThreads;
  for (int i = 0; i < o.threads; ++i) ioThreads.emplace_back([&] { io.run(); });
  std::vector<std::shared_ptr<Stream>> streams;
  for (const Room& room : rooms) {
    if (room.id.empty()) continue;
    for (int p : room.players) {
      const Player& pl = players[std::size_t(p)];
      auto s =
          std::make_shared<Stream>(io, ep, roomTarget(room.id, "", pl), room.id, pl.uid, stats);
      // Limits how many streams are still waiting for their first event. With 1000 begun, 700
      // served and 10 failed, 290 are pending, so the loop waits until that falls to 256.
      while (long(streams.size()) - stats.firstPuts - stats.streamFailures > 256)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      s->start();
      streams.push_back(s);
    }
  }
  auto until = Clock::now() + std::chrono::seconds(60);
  // Waits at most a minute for the remaining first events, then play begins with whatever has
  // opened.
  while (stats.firstPuts + stats.streamFailures < long(streams.size()) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::printf("streams open: %lld of %zu (%lld failed)\n", stats.streamsOpen.load(), streams.size(),
              stats.streamFailures.load());

  // Play: heartbeats every second, moves, lobby searches.
  stats.record = true;
  // Set by whichever worker first sees that the time is up; the others leave at their next check.
  std::atomic<bool> stop{false};
  const std::int64_t endNs = nowNs() + std::int64_t(o.seconds) * 1'000'000'000;
  std::vector<std::thread> workers;
  // 32 workers give 16 and 16; 5 give 2 for heartbeats and 3 for moves.
  const int beaters = std::max(1, o.workers / 2), movers = std::max(1, o.workers - beaters);
  for (int w = 0; w < beaters; ++w)
    workers.emplace_back([&, w] {
      loadclient::HttpClient c(ep);
      std::vector<double> lat;
      // round advances by exactly one second, not from the end of the pass. A pass of 300 ms is
      // followed by 700 ms of sleep; one longer than a second by none, until the schedule is
      // caught up.
      for (std::int64_t round = nowNs(); !stop; round += 1'000'000'000) {
        for (int p = w; p < nPlayers && !stop; p += beaters) {
          int roomOf = p / o.seats;
          if (rooms[std::size_t(roomOf)].id.empty()) continue;
          const Player& pl = players[std::size_t(p)];
          std::int64_t t = nowNs();
          auto [s, body] = c.request(
              http::verb::put,
              roomTarget(rooms[std::size_t(roomOf)].id, "/players/" + pl.uid, pl) + "&print=silent",
              R"({".sv":"timestamp"})");
          lat.push_back(double(nowNs() - t) / 1e6);
          // print=silent asks for an answer without a body, hence 204 counts as success too.
          if (s == 200 || s == 204)
            stats.heartbeats++;
          else
            stats.heartbeatFailures++;
        }
        std::int64_t wait = round + 1'000'000'000 - nowNs();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
        if (nowNs() > endNs) stop = true;
      }
      // Latencies are gathered per thread and merged once here, which keeps the lock out of the
      // timed loop.
      std::lock_guard lock(stats.mutex);
      stats.heartbeatMs.insert(stats.heartbeatMs.end(), lat.begin(), lat.end());
    });
  for (int w = 0; w < movers; ++w)
    workers.emplace_back([&, w] {
      loadclient::HttpClient c(ep);
      std::vector<double> lat;
      std::int64_t nextSearch = nowNs();
      // Each mover searches on its own, so the gap grows with their number: 16 movers at 50
      // searches a second give 320 ms each. A rate of 0 turns searching off.
      const std::int64_t searchGap = o.searchRate > 0 ? 1'000'000'000LL * movers / o.searchRate : 0;
      while (!stop) {
        bool did = false;
        // Mover w takes rooms w, w + movers and so on. No room is shared between movers, which is
        // what lets them change Room without a lock.
        for (std::size_t i = std::size_t(w); i < rooms.size() && !stop; i += std::size_t(movers)) {
          Room& room = rooms[i];
          if (room.id.empty() || room.over || nowNs() < room.nextMoveNs) continue;
          did = true;
          const Player& any = players[std::size_t(room.players[0])];
          auto [s, body] = c.request(http::verb::get, roomTarget(room.id, "/data", any));
          json data = json::parse(body, nullptr, false);
          // A failed read or a document that points to a new room ends the moves in this room for
          // good; its heartbeats go on.
          if (s != 200 || !data.is_object() || data.contains("newRoomID")) {
            room.over = true;
            continue;
          }
          std::string holder = data.value("playerTurn", "");
          const Player* h = nullptr;
          for (int p : room.players)
            if (players[std::size_t(p)].uid == holder) h = &players[std::size_t(p)];
          if (!h) continue;
          // Read with the turn holder's token, as is the write below; the document itself was read
          // with the first player's.
          auto [bs, bbody] = c.request(http::verb::get, roomTarget(room.id, "/boneyard", *h));
          auto move = nextMove(data, json::parse(bbody, nullptr, false));
          if (!move) {  // the round or match is over: the service deals or closes it
            room.nextMoveNs = nowNs() + 500'000'000;
            continue;
          }
          // Taken just before the write, so both the write latency and the delivery delay include
          // the server's handling of it.
          std::int64_t t = nowNs();
          auto [ms, mbody] =
              c.request(http::verb::put, roomTarget(room.id, "/data", *h), move->dump());
          std::int64_t done = nowNs();
          lat.push_back(double(done - t) / 1e6);
          // Set before the answer is examined, so a refused move waits for the same pause as an
          // accepted one.
          room.nextMoveNs = done + std::int64_t(o.moveEveryMs) * 1'000'000;
          json stored = json::parse(mbody, nullptr, false);
          // Without the stored time the write could not be joined to its arrivals, so such an
          // answer counts as a refusal.
          if (ms == 200 && stored.is_object() && stored["timestamp"].is_number()) {
            stats.moves++;
            std::lock_guard lock(stats.mutex);
            stats.sent[{room.id, stored["timestamp"].get<std::int64_t>()}] = t;
          } else {
            stats.moveRefusals++;
          }
        }
        if (searchGap && nowNs() >= nextSearch) {
          std::int64_t t = nowNs();
          callFn(c, "onlineRoom_search", players[std::size_t(w)], {{"CodeOrName", ""}});
          stats.searches++;
          std::lock_guard lock(stats.mutex);
          stats.searchMs.push_back(double(nowNs() - t) / 1e6);
          // Moves on by the gap rather than from now, so searches that fell due during slow moves
          // are made up, one per pass.
          nextSearch += searchGap;
        }
        // Rests only after a pass in which no room was due, to avoid spinning.
        if (!did) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (nowNs() > endNs) stop = true;
      }
      std::lock_guard lock(stats.mutex);
      stats.moveWriteMs.insert(stats.moveWriteMs.end(), lat.begin(), lat.end());
    });
  long long events0 = stats.events;
  auto playStart = Clock::now();
  for (auto& w : workers) w.join();
  // Rates are divided by the time measured here, since workers finish their sleep or request and
  // can run past the requested seconds.
  double played = std::chrono::duration<double>(Clock::now() - playStart).count();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last deliveries
  stats.record = false;

  // One move can give a sample for each other player, so up to three in a room of four.
  std::vector<double> delivery;
  long long unmatched = 0;
  {
    std::lock_guard lock(stats.mutex);
    for (const auto& [room, ts, at] : stats.arrivals) {
      // The room is part of the key because two rooms can store the same time. Both local times
      // come from this process: sent at 5,000,000 ns and seen at 8,500,000 ns makes 3.5 ms.
      auto it = stats.sent.find({room, ts});
      if (it == stats.sent.end()) {
        ++unmatched;
        continue;
      }
      delivery.push_back(double(at - it->second) / 1e6);
    }
  }
  std::printf("played %.1f s:\n", played);
  std::printf("  heartbeat writes     %9.0f /s  (%lld refused or failed)\n",
              stats.heartbeats / played, stats.heartbeatFailures.load());
  std::printf("  moves                %9.0f /s  (%lld refused)\n", stats.moves / played,
              stats.moveRefusals.load());
  std::printf("  lobby searches       %9.0f /s\n", stats.searches / played);
  std::printf("  stream events        %9.0f /s  (streams still open: %lld)\n",
              (stats.events - events0) / played, stats.streamsOpen.load());
  print("heartbeat write", loadclient::summarize(stats.heartbeatMs));
  print("move write (PUT answered)", loadclient::summarize(stats.moveWriteMs));
  print("lobby search", loadclient::summarize(stats.searchMs));
  print("move seen by the other players", loadclient::summarize(delivery));
  if (unmatched)
    std::printf("  (%lld arrivals of documents written before the count began)\n", unmatched);

  // The streams are stopped, then the I/O threads are ended and joined, all before returning:
  // their callbacks use stats and io, which are locals of this function.
  for (auto& s : streams) s->stop();
  guard.reset();
  io.stop();
  for (auto& t : ioThreads) t.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  bool customArgs = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      // Moves i past the value, so the argument loop does not take it for an option.
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
        return argv[++i];
      };
      auto number = [&](int lo, int hi) {
        std::string v = value();
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 10);
        // The whole text has to be a number, so "12x" is refused. A value too large for long is
        // clamped by strtol and then fails the range check.
        if (!end || *end || n < lo || n > hi)
          throw std::runtime_error(a + ": not a number from " + std::to_string(lo) + " to " +
                                   std::to_string(hi));
        return int(n);
      };
      if (a == "--help") {
        usage();
        return 0;
      } else if (a == "--connect") {
        o.connect = value();
      } else if (a == "--server-arg") {
        // The first --server-arg drops the defaults and later ones add to the list, so giving only
        // --quiet also loses "--sync normal".
        if (!customArgs) o.serverArgs.clear(), customArgs = true;
        o.serverArgs.push_back(value());
      } else if (a == "--rooms") {
        o.rooms = number(1, 100000);
      } else if (a == "--seats") {
        o.seats = number(2, 4);
      } else if (a == "--seconds") {
        o.seconds = number(1, 3600);
      } else if (a == "--move-every") {
        o.moveEveryMs = number(0, 600000);
      } else if (a == "--search-rate") {
        o.searchRate = number(0, 100000);
      } else if (a == "--workers") {
        o.workers = number(2, 1024);
      } else if (a == "--threads") {
        o.threads = number(1, 64);
      } else {
        throw std::runtime_error("unknown argument " + a);
      }
    }
    return run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dominoes-server-room-load: %s\n", e.what());
    return 2;
  }
}
