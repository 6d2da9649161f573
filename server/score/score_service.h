#pragma once
// The score service: "userLogin", "addScore" and "getTopScore" under
// /scoreapi2/service/scoreapi/. Players are keyed by the uid of the id token
// every request carries; requests are signed (MD5 of uuid and pass phrase),
// timed within 10 minutes of the service's clock and never accepted twice.
// What an award may be worth is decided here, from the service's own store:
// finished online matches (followed in the rooms' records), the daily streak
// and the pace of offline play.
//
// On the SQLite file the ranked lists live in memory (order-statistic trees
// per period, for the world and each country), rebuilt from the store at
// start; every accepted change is durable in the store before it is
// answered. On a PostgreSQL store every process reads and writes the shared
// tables instead (server/store/pg_score.h): each award is decided in one
// transaction with the player's row locked, so any process answers any
// request. The lists are the same trees in every process, read from the
// store at start and fed from its numbered score feed: before a list is
// answered the process reads the feed's head and applies the rows up to it,
// so no answer is older than any change acknowledged before the request.
#include <array>
#include <atomic>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http/exchange.h"
#include "server/http/local_stream.h"
#include "server/score/periods.h"
#include "server/score/ranking.h"
#include "server/score/score_store.h"

namespace server {
struct Services;
}
namespace server::store {
class PgPool;
class PgConnection;
struct PgFeedRow;
}  // namespace server::store

namespace server::functions {
class GeoLocator;
}

namespace server::score {

// One seat's turns in a match being played: turns it held and how many of
// them ended with a move of its own (not passed on time-out or when it left).
struct SeatTurns {
  int held = 0, own = 0;
};

struct ScoreOptions {
  std::filesystem::path file;  // the service's SQLite file
  std::string passphrase;      // the signing pass phrase (never logged)
  // Test clocks only: the service's clock starts at this time (ms since
  // 1970 UTC) and runs on from there.
  std::optional<std::int64_t> startNowMs;
  // Development servers: the leaderboard screen's "Add +1" (one point, no
  // "kind") is not held to the pace of offline awards.
  bool devAwards = false;
  std::string synchronous = "FULL";
  // A PostgreSQL store (postgresql://...): the service keeps everything
  // there, shared with every process on it, and `file` is not used.
  std::string storeUrl;
  // The server's own country of a caller; a sign-in's "userCity" is taken
  // only when this knows none.
  const functions::GeoLocator* geo = nullptr;
};

class ScoreService {
 public:
  // Opens the store, rebuilds the lists and adds the routes.
  ScoreService(Services& services, ScoreOptions options);
  ~ScoreService();
  ScoreService(const ScoreService&) = delete;
  ScoreService& operator=(const ScoreService&) = delete;

  // Follows the rooms' records for finished matches.
  void start();
  // Stops following them; call before the database closes.
  void stop();

  // The service's clock, ms since 1970 UTC.
  std::int64_t now() const;

 private:
  struct PeriodPoints {
    std::int64_t key = -1;
    std::int64_t points = 0;
    std::uint64_t seq = 0;
  };
  struct Player {
    PlayerRow row;
    std::array<PeriodPoints, kPeriods> periods;
  };
  struct Board {
    std::int64_t key = -1;
    Ranking world;
    std::unordered_map<int, Ranking> countries;
  };
  struct Signed;  // the checked common fields of a request

  Signed checkSigned(const http::ExchangePtr& ex) const;
  void handleLogin(const http::ExchangePtr& ex);
  void handleAdd(const http::ExchangePtr& ex);
  void handleTop(const http::ExchangePtr& ex);
  void decideAward(const http::ExchangePtr& ex, const Signed& s, const nlohmann::json& body);

  // Under mutex_:
  void loadLocked();
  void rollLocked(std::int64_t now);
  std::optional<Standing> standingLocked(const Player& p, int period) const;
  Ranking* boardLocked(int period, int country, bool create);
  void creditLocked(Player& p, std::int64_t amount, std::uint64_t seq,
                    std::vector<PointsRow>* rows);
  void setCityLocked(Player& p, const std::string& city);
  void rememberUuidLocked(const std::string& uuid, std::int64_t player, std::int64_t at);
  void noteRoomLocked(const std::string& id, const nlohmann::json& room,
                      const std::map<std::string, SeatTurns>& turns);

  // On a PostgreSQL store, on the store's worker threads:
  void pgLogin(const http::ExchangePtr& ex, const std::string& uid, const std::string& name,
               const std::string& city, std::int64_t t);
  void pgTop(const http::ExchangePtr& ex, const std::string& uid, std::int64_t userId, int period,
             const std::string& city, std::int64_t t);
  void pgAward(const http::ExchangePtr& ex, const Signed& s);
  void pgPrune(std::int64_t t);
  // Brings the lists up to the feed's head as read now on `c`. Throws
  // store::PgError when the store cannot say.
  void pgCatchUp(store::PgConnection& c);
  // Returns once the lists are caught up with a head read after the call:
  // requests that arrive while one is read wait for the next read, which
  // then serves them all. Throws when that read failed.
  void pgAwaitHead();
  // Reads the lists again from the store (under feedMutex_).
  void pgReload(store::PgConnection& c);
  // Applies one row of the feed (under mutex_).
  void applyFeedLocked(const store::PgFeedRow& r);
  void pgFollow();
  // The answer of "getTopScore" from the lists in memory (under mutex_);
  // nullopt with `rows` filled when it is the list.
  std::optional<http::Response> topLocked(const std::string& uid, std::int64_t userId, int period,
                                          const std::string& city, std::int64_t t,
                                          nlohmann::json& rows);

  // Remembers a room's finished match, in whichever store is in use.
  void noteFinished(const std::string& id, const nlohmann::json& room);
  void onRoomEvent(const std::string& name, const std::string& data);
  void noteRoom(const std::string& id);
  // Counts the turn that ended with the room's document `doc` (the room
  // gone or moved on when it is no match).
  void countTurn(const std::string& id, const nlohmann::json& doc);
  std::map<std::string, SeatTurns> turnsOf(const std::string& id);
  // Whether the player took the award of a match that ended within
  // kOnlineAwardGapMs of `ended` (under mutex_).
  bool claimedNearLocked(std::int64_t player, std::int64_t ended) const;
  void storeFailed();

  Services& services_;
  ScoreOptions options_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::unique_ptr<ScoreStore> store_;

  mutable std::mutex mutex_;
  bool ready_ = false;
  std::vector<Player> players_;  // by userId - 1
  std::unordered_map<std::string, std::uint32_t> byUid_;
  std::array<Board, kPeriods> boards_;
  std::uint64_t seq_ = 0;
  std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> uuids_;  // player, time
  std::deque<std::pair<std::int64_t, std::string>> uuidOrder_;
  std::unordered_map<std::string, std::vector<FinishedRow>> finished_;
  std::uint64_t acceptedSincePrune_ = 0;
  // The ends of the matches whose awards each player took, by player id.
  std::unordered_map<std::int64_t, std::set<std::int64_t>> claimedEnds_;

  // The turns of the matches being played, by room.
  struct RoomTurns {
    nlohmann::json at;  // the time of the last document counted
    std::string turn;   // the seat to move in it, "" when none
    std::map<std::string, SeatTurns> seats;
  };
  std::mutex turnsMutex_;
  std::unordered_map<std::string, RoomTurns> turns_;

  std::unique_ptr<store::PgPool> pg_;
  std::unique_ptr<boost::asio::thread_pool> pgWork_;
  std::atomic<std::uint64_t> pgAccepted_{0};
  // The last feed row applied to the lists: its number, player and award.
  struct Applied {
    std::uint64_t seq = 0;
    std::int64_t player = -1, award = -1;
    bool whole = false;  // false while (or after a failed) reading of the lists
  };
  std::mutex feedMutex_;  // one catch-up at a time; then mutex_ to apply
  Applied applied_;       // under mutex_
  // The head reads of pgAwaitHead, numbered: started, finished, failed.
  std::mutex headMutex_;
  std::condition_variable headCv_;
  std::uint64_t headStarted_ = 0, headDone_ = 0, headFailed_ = 0;
  bool headReading_ = false;
  // Follows the feed between requests, so a quiet process does not fall
  // behind the rows the store keeps.
  std::thread follower_;
  std::mutex followMutex_;
  std::condition_variable followCv_;
  bool following_ = false;

  boost::asio::thread_pool feedPool_{1};  // one thread: room events and lookups in order
  std::shared_ptr<http::LocalStream> feed_;
  bool stopped_ = false;
};

}  // namespace server::score
