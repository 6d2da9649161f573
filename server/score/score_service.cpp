#include "server/score/score_service.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "codec/codec.h"
#include "log/log.h"
#include "rules/game_doc.h"
#include "rules/turns.h"
#include "server/auth/tokens.h"
#include "server/clock.h"
#include "server/db/database.h"
#include "server/db/room_moves.h"
#include "server/db/user_node.h"
#include "server/functions/geo.h"
#include "server/http/event_stream.h"
#include "server/http/router.h"
#include "server/rooms/room_code.h"
#include "server/score/award_rules.h"
#include "server/services.h"
#include "server/store/pg.h"
#include "server/store/pg_score.h"

namespace server::score {

namespace {

using json = nlohmann::json;

constexpr std::string_view kBase = "/scoreapi2/service/scoreapi/";
constexpr std::size_t kBodyLimit = 16 * 1024;
constexpr std::size_t kRangeTop = 10;
constexpr std::size_t kRangeCenter = 5;
// Finished online matches are kept for their awards this long.
constexpr std::int64_t kFinishedMemoryMs = 24 * 3600 * 1000;
constexpr std::uint64_t kPruneEvery = 4096;
// Requests on a PostgreSQL store at once, each on a connection of its own.
constexpr std::size_t kPgWorkers = 8;

// Status codes of the wire form.
constexpr int kAccepted = 1, kRefused = 2, kLater = 100;

constexpr std::string_view kBadCity = "\"userCity\" must be a country's two-letter code or empty";

// Why an online match does not pay.
constexpr std::string_view kNotPlayedThrough =
    "This player did not play the match to the end with moves of their own";
constexpr std::string_view kPlayedAlone =
    "Fewer than two players played this match to the end with moves of their own";
constexpr std::string_view kTooFast =
    "Another online award of this player ended too close to this match";

// The outcome is in the body's status code; HTTP stays 200 even for a refusal. The replace handler
// substitutes bytes that are not UTF-8, where the default dump would throw.
http::Response answer(int code, std::string_view message, json extra = json::object()) {
  extra["status"] = {{"code", code}, {"message", message}};
  return http::jsonResponse(200, extra.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Sign-in refusals are HTTP errors, so the game retries them.
http::Response loginRefusal(unsigned httpStatus, std::string_view message) {
  json body = {{"status", {{"code", kRefused}, {"message", message}}}};
  return http::jsonResponse(httpStatus, body.dump());
}

// A player past the write rate: an HTTP error the game retries, and for an
// award "keep the points for later".
http::Response tooManyWrites() {
  json body = {{"status", {{"code", kLater}, {"message", kTooManyWrites}}}};
  return http::jsonResponse(429, body.dump());
}

// 32 characters of a-z, ñ, 0-9 (ñ is two bytes).
bool validUuidTail(std::string_view t) {
  // Characters are counted, not bytes: 31 letters and one ñ are 33 bytes long and pass. A C3 byte
  // at the end of the text, or before any byte but B1, is refused, so i does not run past the end.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < t.size(); ++chars) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      ++i;
    } else if (c == 0xC3 && i + 1 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xB1) {
      i += 2;
    } else {
      return false;
    }
  }
  return chars == 32;
}

// "" or the ISO 3166-1 alpha-2 code of a country.
bool validCity(const std::string& c) {
  return c.empty() || functions::isCountry(c);
}

// Numbers the countries for the country lists: "AA" is 0, "ES" is 4 * 26 + 18 = 122, "ZZ" is 675.
// Empty gives -1, for which boardLocked returns no list. The letters are not checked here;
// requests pass validCity first.
int countryIndex(const std::string& c) {
  return c.size() == 2 ? (c[0] - 'A') * 26 + (c[1] - 'A') : -1;
}

// A name as the lists show it: without its hidden characters, at most as
// long as a nickname, holding a visible one and no control.
std::optional<std::string> listName(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& typed = v.get_ref<const std::string&>();
  if (!codec::validUtf8(typed)) return std::nullopt;
  std::string s = codec::withoutHidden(typed);
  if (codec::utf8Length(s) > db::kMaxNicknameChars || !codec::holdsVisible(s)) return std::nullopt;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = codec::decodeUtf8(s, i, cp);
    if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0x2028 || cp == 0x2029)
      return std::nullopt;
    i += n;
  }
  return s;
}

// A missing member reads as null, so callers treat absent and null alike. The result refers into
// `body` or to the static null, so it must not outlive `body`, which has to be an object.
const json& field(const json& body, const char* key) {
  static const json kNull;
  auto it = body.find(key);
  return it == body.end() ? kNull : *it;
}

// Takes only JSON integers: 5 passes, 5.0 and "5" do not. The parser keeps non-negative numbers as
// unsigned, so one above INT64_MAX must be refused here; the cast would make it negative.
std::optional<std::int64_t> wholeNumber(const json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > std::uint64_t(INT64_MAX)) return std::nullopt;
    return std::int64_t(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

db::Path roomPath(const std::string& id) {
  db::Path p;
  p.keys = {"Matchmaking", "GameRooms", id};
  return p;
}

// Empty parts are dropped: "/AB12/data" gives {"AB12", "data"}, and "/" gives an empty list, which
// onRoomEvent reads as all rooms at once.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i <= path.size();) {
    auto next = path.find('/', i);
    if (next == std::string::npos) next = path.size();
    if (next > i) out.push_back(path.substr(i, next - i));
    i = next + 1;
  }
  return out;
}

// The finished match in a room's record, if its match has ended. Its
// finishers are the seats still at the table that took their own turns, as
// `turns` counted them.
std::optional<FinishedRow> finishedOf(const std::string& id, const json& room,
                                      const std::map<std::string, SeatTurns>& turns) {
  if (!room.is_object()) return std::nullopt;
  auto data = room.find("data");
  if (data == room.end() || !db::roomMatchFinished(*data)) return std::nullopt;
  auto doc = rules::parseGameDoc(*data);
  if (!doc || !doc->timestamp.is_number_integer()) return std::nullopt;
  FinishedRow f;
  f.room = id;
  f.ended = doc->timestamp.get<std::int64_t>();
  rules::Table t = rules::Dominoes_read(*doc);
  rules::EndCheck e = rules::Dominoes_endCheck(t);
  f.rules = t.rules;
  for (const auto& seat : t.seats) f.seats.push_back(seat.uid);
  f.winner = t.seats[std::size_t(e.seat)].uid;
  auto players = room.find("players");
  for (const auto& uid : f.seats) {
    if (players == room.end() || !players->is_object() || !players->contains(uid)) continue;
    auto c = turns.find(uid);
    if (c == turns.end() ? ownPlay(0, 0) : ownPlay(c->second.own, c->second.held))
      f.finishers.push_back(uid);
  }
  return f;
}

// What an award of a signed-in player is worth, by its kind: refused (a
// code and why) or accepted (the player's next row, the points and, for an
// online award, the match it claims). "kind" may be left out, as the
// written body of "addScore" has it: with a "roomID" the award is an online
// match's, without one an offline match's.
struct Decision {
  int code = kAccepted;
  std::string message;
  PlayerRow next;
  std::int64_t credit = 0;
  std::string kind, roomId;
  // Points into the list given to decide, so it is valid only while that list is unchanged; null
  // for the other kinds.
  const FinishedRow* match = nullptr;
};

Decision decide(const PlayerRow& p, const json& kindField, const json& roomField,
                std::int64_t points, std::int64_t t, const std::vector<FinishedRow>& finished,
                bool devAwards, const std::function<bool(std::int64_t)>& claimedNear) {
  Decision d;
  auto refuse = [&](int code, std::string_view why) {
    d.code = code;
    d.message = why;
    return d;
  };
  // The award's own part, as this service reckons it; whatever the request
  // carries beyond it is points the device saved from earlier awards.
  std::int64_t base = 0;
  d.next = p;
  const bool daily = kindField == "daily";
  if (daily) {
    d.kind = "daily";
    const std::int64_t today = dayOf(t);
    if (p.streakDay == today) return refuse(kRefused, "The daily reward was taken today");
    d.next.streakCount = p.streakDay == today - 1 ? p.streakCount + 1 : 0;
    d.next.streakDay = today;
    base = dailyAmount(d.next.streakCount);
  } else if (roomField.is_string()) {
    d.kind = "online";
    d.roomId = *rooms::roomCodeOf(roomField.get<std::string>());
    bool seated = false, finisher = false;
    for (const auto& f : finished) {
      if (std::find(f.seats.begin(), f.seats.end(), p.uid) != f.seats.end()) seated = true;
      if (std::find(f.finishers.begin(), f.finishers.end(), p.uid) == f.finishers.end()) continue;
      finisher = true;
      if (std::find(f.claimedBy.begin(), f.claimedBy.end(), p.id) != f.claimedBy.end()) continue;
      if (!d.match || f.ended > d.match->ended) d.match = &f;
    }
    if (!d.match)
      return refuse(kRefused, finisher ? "This room's award was counted already"
                              : seated ? kNotPlayedThrough
                                       : "Not a room this player finished");
    if (d.match->finishers.size() < 2) return refuse(kRefused, kPlayedAlone);
    if (claimedNear(d.match->ended)) return refuse(kRefused, kTooFast);
    base = matchPoints(int(d.match->seats.size()), d.match->winner == p.uid, true, d.match->rules);
  } else {
    d.kind = "offline";
    // Development servers take the leaderboard screen's "Add +1" (one point,
    // no kind) at any pace; it leaves the pace of real offline awards alone.
    const bool plusOne = devAwards && kindField.is_null() && points == 1;
    if (!plusOne) {
      if (p.offlineAt && t - p.offlineAt < kOfflineAwardGapMs)
        return refuse(kLater, "One offline award every 30 seconds");
      d.next.offlineAt = t;
    }
    base = std::min(points, kOfflineAwardMax);
  }
  const std::int64_t extra = std::max<std::int64_t>(0, points - base);
  if (extra > kPendingMax)
    return refuse(kRefused, "More than one award and the points a device may save");
  const std::int64_t allowance = allowanceAt(p.allowance, p.allowanceAt, t);
  // A daily claim is never kept for later for its size: a device whose own
  // streak runs ahead of the service's would send it again for ever. It
  // gets the service's amount and the saved points the allowance covers.
  if (extra > allowance && !daily)
    return refuse(kLater, "Over the player's allowance of saved points right now");
  const std::int64_t taken = std::min(extra, allowance);
  d.next.allowance = allowance - taken;
  d.next.allowanceAt = t;
  d.credit = base + taken;
  return d;
}

}  // namespace

// The common part of every request, checked: a JSON object for this game,
// a well-formed uuid whose hash matches, and a valid id token.
struct ScoreService::Signed {
  json body;
  std::string uuid;
  std::int64_t uuidTime = 0;
  std::string uid;  // the token's
  int code = kAccepted;
  unsigned httpStatus = 200;  // for sign-in
  std::string problem;
};

ScoreService::ScoreService(Services& services, ScoreOptions options)
    : services_(services), options_(std::move(options)) {
  const std::int64_t t = now();
  if (!options_.storeUrl.empty()) {
    pg_ = std::make_unique<store::PgPool>(options_.storeUrl);
    {
      auto c = pg_->take();
      store::ensureScoreTables(*c);
    }
    pgPrune(t);
    {
      auto c = pg_->take();
      std::lock_guard feed(feedMutex_);
      pgReload(*c);
    }
    pgWork_ = std::make_unique<boost::asio::thread_pool>(kPgWorkers);
    following_ = true;
    follower_ = std::thread([this] { pgFollow(); });
  } else {
    store_ = std::make_unique<ScoreStore>(options_.file, options_.synchronous);
    {
      std::lock_guard lock(mutex_);
      loadLocked();
    }
    store_->submit([t](ScoreStore& s) { s.prune(t - kUuidMemoryMs, t - kFinishedMemoryMs); },
                   nullptr);
  }
  if (options_.startNowMs)
    logging::notice("Score",
                    logging::format("the clock starts at %s (a test clock)",
                                    rfc3339(std::chrono::system_clock::time_point(
                                                std::chrono::milliseconds(*options_.startNowMs)))
                                        .c_str()));
  if (options_.devAwards) logging::notice("Score", "\"Add +1\" awards are taken at any pace");

  auto route = [this](std::string_view op, void (ScoreService::*fn)(const http::ExchangePtr&)) {
    services_.router.add(
        "POST", std::string(kBase) + std::string(op),
        [this, fn](const http::ExchangePtr& ex) { (this->*fn)(ex); }, kBodyLimit);
  };
  route("userLogin", &ScoreService::handleLogin);
  route("addScore", &ScoreService::handleAdd);
  route("getTopScore", &ScoreService::handleTop);
}

ScoreService::~ScoreService() {
  stop();
  // Queued store jobs capture `this` and use the lists and mutex_, so the store goes while those
  // members still exist.
  store_.reset();
}

void ScoreService::start() {
  if (feed_) return;
  // Every change below the rooms, handled on the service's own thread.
  feed_ = std::make_shared<http::LocalStream>(
      feedPool_, [this](const std::string& n, const std::string& d) { onRoomEvent(n, d); });
  db::Path rooms;
  rooms.keys = {"Matchmaking", "GameRooms"};
  services_.database.listen(rooms, db::Caller::server(), feed_);
}

void ScoreService::stop() {
  // The destructor calls stop() too, so a second call must do nothing. The feed ends first, so the
  // pool has only to finish the events and the awards handleAdd has posted to it.
  if (stopped_) return;
  stopped_ = true;
  if (feed_) feed_->end();
  feedPool_.join();
  // Requests in flight on the store finish first: they may read the rooms.
  if (pgWork_) pgWork_->join();
  if (follower_.joinable()) {
    {
      // The flag changes under the mutex pgFollow waits with, so the follower either sees it
      // before it sleeps or is woken by the notify.
      std::lock_guard lock(followMutex_);
      following_ = false;
    }
    followCv_.notify_all();
    follower_.join();
  }
}

std::int64_t ScoreService::now() const {
  // A test clock starts at startNowMs and moves with the steady clock, so a change of the system
  // time does not shift it.
  if (!options_.startNowMs) return nowMs();
  return *options_.startNowMs + std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - started_)
                                    .count();
}

// ---- the lists in memory ----

void ScoreService::loadLocked() {
  players_.clear();
  byUid_.clear();
  for (auto& b : boards_) {
    b.key = -1;
    b.world.clear();
    b.countries.clear();
  }
  uuids_.clear();
  uuidOrder_.clear();
  finished_.clear();
  claimedEnds_.clear();

  store_->eachPlayer([this](PlayerRow&& r) {
    if (r.id <= 0) return;
    if (std::size_t(r.id) > players_.size()) players_.resize(std::size_t(r.id));
    auto& p = players_[std::size_t(r.id - 1)];
    byUid_[r.uid] = std::uint32_t(r.id);
    p.row = std::move(r);
  });
  const std::int64_t t = now();
  rollLocked(t);
  for (int period = 0; period < kPeriods; ++period) {
    store_->eachPoints(period, boards_[period].key, [&](const PointsRow& r) {
      if (r.player <= 0 || std::size_t(r.player) > players_.size()) return;
      Player& p = players_[std::size_t(r.player - 1)];
      if (p.row.uid.empty()) return;
      p.periods[period] = PeriodPoints{r.key, r.points, std::uint64_t(r.seq)};
      if (auto s = standingLocked(p, period)) {
        boards_[period].world.insert(*s);
        if (auto* c = boardLocked(period, countryIndex(p.row.city), true)) c->insert(*s);
      }
    });
  }
  seq_ = std::uint64_t(store_->lastSeq());
  store_->eachUuid(t - kUuidMemoryMs,
                   [this](std::string&& u, std::int64_t player, std::int64_t at) {
                     rememberUuidLocked(u, player, at);
                   });
  store_->eachFinished(t - kFinishedMemoryMs, [this](FinishedRow&& f) {
    for (std::int64_t player : f.claimedBy) claimedEnds_[player].insert(f.ended);
    finished_[f.room].push_back(std::move(f));
  });
  ready_ = true;
}

void ScoreService::rollLocked(std::int64_t t) {
  // Requests run this before they read or credit the lists; without it last week's places would
  // still show on Monday. The total's key is 0 at every time, so that list is not rebuilt once it
  // is loaded.
  for (int period = 0; period < kPeriods; ++period) {
    const std::int64_t key = periodKey(Period(period), t);
    Board& b = boards_[period];
    if (b.key == key) continue;
    // A new week or month starts with the awards already made in it (on a
    // shared store, other processes may have turned to it first); the old
    // one stays in the store.
    b.key = key;
    b.world.clear();
    b.countries.clear();
    for (const Player& p : players_)
      if (auto s = standingLocked(p, period)) {
        b.world.insert(*s);
        if (auto* c = boardLocked(period, countryIndex(p.row.city), true)) c->insert(*s);
      }
  }
}

std::optional<Standing> ScoreService::standingLocked(const Player& p, int period) const {
  // Points of a past period stay with the player until a later award replaces them; the key
  // comparison keeps them out of the lists. The result is also the exact entry to erase, so
  // callers must ask for it before they change the points.
  const PeriodPoints& pp = p.periods[period];
  if (pp.key != boards_[period].key || pp.points <= 0) return std::nullopt;
  return Standing{pp.points, pp.seq, std::uint32_t(p.row.id)};
}

Ranking* ScoreService::boardLocked(int period, int country, bool create) {
  // Without `create`, a country that has no list stays absent from the map and gives null, as an
  // empty city does.
  if (country < 0) return nullptr;
  auto& m = boards_[period].countries;
  auto it = m.find(country);
  if (it != m.end()) return &it->second;
  return create ? &m[country] : nullptr;
}

void ScoreService::creditLocked(Player& p, std::int64_t amount, std::uint64_t seq,
                                std::vector<PointsRow>* rows) {
  // The caller must have rolled the lists to the present, and `amount` must be positive, since the
  // new standing is used below without a test.
  const int country = countryIndex(p.row.city);
  for (int period = 0; period < kPeriods; ++period) {
    Board& b = boards_[period];
    // The old entry goes before the points change: Ranking finds an entry by points and seq, so
    // afterwards it could not be found and the player would stand in the list twice. With 300
    // points and 40 credited, {300, old seq} leaves and {340, new seq} enters.
    if (auto old = standingLocked(p, period)) {
      b.world.erase(*old);
      if (auto* c = boardLocked(period, country, false)) c->erase(*old);
    }
    PeriodPoints& pp = p.periods[period];
    if (pp.key != b.key) pp = PeriodPoints{b.key, 0, 0};
    pp.points += amount;
    pp.seq = seq;
    auto now = standingLocked(p, period);
    b.world.insert(*now);
    if (auto* c = boardLocked(period, country, true)) c->insert(*now);
    // The row for the store carries the amount credited, not the new total in pp.points.
    rows->push_back(PointsRow{p.row.id, period, b.key, amount, std::int64_t(seq)});
  }
}

void ScoreService::setCityLocked(Player& p, const std::string& city) {
  // The world lists do not depend on the city, so only the country lists change. A player's
  // country list is found through row.city; setting it without this move would leave an entry in
  // the old list that later erasures miss.
  if (city == p.row.city) return;
  const int from = countryIndex(p.row.city), to = countryIndex(city);
  for (int period = 0; period < kPeriods; ++period) {
    if (auto s = standingLocked(p, period)) {
      if (auto* c = boardLocked(period, from, false)) c->erase(*s);
      if (auto* c = boardLocked(period, to, true)) c->insert(*s);
    }
  }
  p.row.city = city;
}

void ScoreService::rememberUuidLocked(const std::string& uuid, std::int64_t player,
                                      std::int64_t at) {
  uuids_[uuid] = {player, at};
  uuidOrder_.emplace_back(at, uuid);
  const std::int64_t forget = now() - kUuidMemoryMs;
  // The queue is in order of arrival, while its times are those of the uuids, so an entry can wait
  // behind a later-dated one; it may be kept longer than an hour but is not dropped sooner. The
  // time is compared so that an old queue entry does not remove a uuid remembered with another
  // time.
  while (!uuidOrder_.empty() && uuidOrder_.front().first < forget) {
    auto it = uuids_.find(uuidOrder_.front().second);
    if (it != uuids_.end() && it->second.second == uuidOrder_.front().first) uuids_.erase(it);
    uuidOrder_.pop_front();
  }
}

void ScoreService::storeFailed() {
  // The lists may now be ahead of the store: answer "later" until they are
  // read back from it, after every change already queued.
  std::lock_guard lock(mutex_);
  if (!ready_) return;
  ready_ = false;
  store_->submit(
      [this](ScoreStore&) {
        std::lock_guard l(mutex_);
        loadLocked();
        logging::info("Score", "lists read back from the store");
      },
      nullptr);
}

// ---- finished online matches ----

void ScoreService::noteRoomLocked(const std::string& id, const json& room,
                                  const std::map<std::string, SeatTurns>& turns) {
  auto f = finishedOf(id, room, turns);
  if (!f) return;
  auto& list = finished_[id];
  for (const auto& known : list)
    if (known.ended == f->ended) return;
  list.push_back(*f);
  store_->submit([f = *f](ScoreStore& s) { s.addFinished(f); }, nullptr);
}

void ScoreService::noteFinished(const std::string& id, const json& room) {
  const auto turns = turnsOf(id);
  if (!pg_) {
    std::lock_guard lock(mutex_);
    return noteRoomLocked(id, room, turns);
  }
  auto f = finishedOf(id, room, turns);
  if (!f) return;
  // Every process follows the rooms: the first to store the match wins.
  try {
    auto c = pg_->take();
    store::pgAddFinished(*c, *f);
  } catch (const std::exception& e) {
    logging::error("Score", logging::format("cannot store the finished match of %s: %s", id.c_str(),
                                            e.what()));
  }
}

void ScoreService::countTurn(const std::string& id, const json& doc) {
  std::lock_guard lock(turnsMutex_);
  auto d = rules::parseGameDoc(doc);
  if (!d) {
    // Gone, or the follow-up pointer: the match is over and noted.
    turns_.erase(id);
    return;
  }
  RoomTurns& r = turns_[id];
  // The same document again (a room written whole) ends no turn.
  if (r.at == d->timestamp) return;
  r.at = d->timestamp;
  // The turn of the seat that was to move ended: with its own move when the
  // document names it as the mover; a turn passed on time-out, or because
  // the seat left, names none. A document whose turn was not seen (the
  // service started during the match) counts for the mover it names.
  const std::string mover = d->lastMove ? d->lastMove->player_uid : std::string();
  const std::string& held = r.turn.empty() ? mover : r.turn;
  if (!held.empty()) {
    SeatTurns& seat = r.seats[held];
    ++seat.held;
    if (mover == held) ++seat.own;
  }
  const rules::Table t = rules::Dominoes_read(*d);
  r.turn = rules::Dominoes_endCheck(t).kind == rules::EndCheckKind::Turn ? t.turnSeat().uid : "";
}

std::map<std::string, SeatTurns> ScoreService::turnsOf(const std::string& id) {
  std::lock_guard lock(turnsMutex_);
  auto it = turns_.find(id);
  return it == turns_.end() ? std::map<std::string, SeatTurns>{} : it->second.seats;
}

bool ScoreService::claimedNearLocked(std::int64_t player, std::int64_t ended) const {
  auto it = claimedEnds_.find(player);
  if (it == claimedEnds_.end()) return false;
  auto next = it->second.lower_bound(ended - kOnlineAwardGapMs + 1);
  return next != it->second.end() && *next < ended + kOnlineAwardGapMs;
}

void ScoreService::noteRoom(const std::string& id) {
  noteFinished(id, services_.database.read(roomPath(id), db::Caller::server()).value);
}

void ScoreService::onRoomEvent(const std::string& name, const std::string& data) {
  if (name != "put" && name != "patch") return;
  json ev = json::parse(data, nullptr, false);
  if (!ev.is_object() || !ev["path"].is_string()) return;
  std::vector<std::string> keys = splitPath(ev["path"].get<std::string>());
  const json& value = ev["data"];
  std::set<std::string> touched;
  // What the event itself holds of a touched room: the whole room, or its
  // finished game document.
  std::map<std::string, json> wholeRoom, finishedDoc;
  std::set<std::string> reread;  // rooms whose document changed in part
  auto consider = [&](const std::vector<std::string>& full, const json& v) {
    if (full.empty()) {
      if (v.is_object())
        for (const auto& [id, room] : v.items()) {
          countTurn(id, room.is_object() && room.contains("data") ? room["data"] : json());
          noteFinished(id, room);
        }
      return;
    }
    // Every document of a match ends a turn: counted before the match's end
    // is noted, so its last move is in.
    if (full.size() == 1 && (v.is_null() || (v.is_object() && v.contains("data"))))
      countTurn(full[0], v.is_object() ? v["data"] : json());
    else if (full.size() == 2 && full[1] == "data")
      countTurn(full[0], v);
    else if (full.size() > 2 && full[1] == "data")
      reread.insert(full[0]);
    // Only a change of the game document can end a match; one that is not
    // a finished match needs no second look.
    if (full.size() == 1 && !(v.is_object() && v.contains("data"))) return;
    if (full.size() >= 2 && full[1] != "data") return;
    const json* doc = full.size() == 1 ? &v["data"] : full.size() == 2 ? &v : nullptr;
    if (doc && !db::roomMatchFinished(*doc)) return;
    touched.insert(full[0]);
    if (full.size() == 1)
      wholeRoom[full[0]] = v;
    else if (doc)
      finishedDoc[full[0]] = *doc;
  };
  if (name == "put") {
    consider(keys, value);
  } else if (value.is_object()) {
    for (const auto& [key, v] : value.items()) {
      std::vector<std::string> full = keys;
      for (auto& k : splitPath(key)) full.push_back(k);
      consider(full, v);
    }
  }
  for (const auto& id : reread) {
    json now = services_.database.read(roomPath(id), db::Caller::server()).value;
    countTurn(id, now.is_object() && now.contains("data") ? now["data"] : json());
  }
  for (const auto& id : touched) {
    json now = services_.database.read(roomPath(id), db::Caller::server()).value;
    noteFinished(id, now);
    // The match as this event saw it too: by the time the room is read it
    // may have moved on (the room service opens the follow-up room at once
    // when the seat to play next is gone, and the document becomes its
    // pointer). A match noted twice is kept once.
    if (auto w = wholeRoom.find(id); w != wholeRoom.end()) {
      noteFinished(id, w->second);
    } else if (auto d = finishedDoc.find(id); d != finishedDoc.end() && now.is_object()) {
      now["data"] = d->second;
      noteFinished(id, now);
    }
  }
}

// ---- requests ----

// Checks what every request carries; `code` (and `httpStatus` for sign-in)
// say when the request goes no further.
ScoreService::Signed ScoreService::checkSigned(const http::ExchangePtr& ex) const {
  Signed s;
  auto refuse = [&](int c, unsigned h, std::string p) {
    s.code = c;
    s.httpStatus = h;
    s.problem = std::move(p);
    return s;
  };
  s.body = json::parse(ex->request().body(), nullptr, false);
  if (!s.body.is_object()) return refuse(kRefused, 400, "The body must be a JSON object");
  if (wholeNumber(field(s.body, "appId")) != kAppId) return refuse(kRefused, 400, "Unknown appId");
  const json& u = field(s.body, "uuid");
  const json& h = field(s.body, "hash");
  if (!u.is_string() || !h.is_string())
    return refuse(kRefused, 400, "\"uuid\" and \"hash\" are required");
  s.uuid = u.get<std::string>();
  std::optional<std::int64_t> t;
  // The form is 14 digits, a dash and 32 characters. find gives the first dash, so a result of 14
  // also proves there are at least 15 bytes and substr(15) cannot throw.
  if (s.uuid.find('-') == 14 && validUuidTail(std::string_view(s.uuid).substr(15)))
    t = signingTimeMs(std::string_view(s.uuid).substr(0, 14));
  if (!t) return refuse(kRefused, 400, "Malformed uuid");
  if (!codec::equalConstantTime(h.get<std::string>(), codec::md5Hex(s.uuid + options_.passphrase)))
    return refuse(kRefused, 401, "Bad hash");
  s.uuidTime = *t;
  const json& tok = field(s.body, "token");
  auto v = services_.tokens.verify(tok.is_string() ? tok.get<std::string>() : std::string());
  if (!v) {
    // An expired token is the game's to refresh: its points wait.
    if (v.error == auth::TokenError::expired)
      return refuse(kLater, 401, std::string(auth::describe(v.error)));
    return refuse(kRefused, 401, std::string(auth::describe(v.error)));
  }
  s.uid = v.claims->uid;
  return s;
}

void ScoreService::handleLogin(const http::ExchangePtr& ex) {
  const std::int64_t t = now();
  Signed s = checkSigned(ex);
  if (s.code != kAccepted) return ex->respond(loginRefusal(s.httpStatus, s.problem));
  if (!writeAllowed(services_, s.uid, http::Service::score)) return ex->respond(tooManyWrites());
  if (std::llabs(s.uuidTime - t) > kUuidWindowMs)
    return ex->respond(loginRefusal(401, "The uuid's time is more than 10 minutes off"));
  const json& device = field(s.body, "deviceId");
  const json& google = field(s.body, "googleId");
  if (!device.is_string() || !google.is_string() || device.get<std::string>() != s.uid ||
      google.get<std::string>() != s.uid)
    return ex->respond(
        loginRefusal(403, "\"deviceId\" and \"googleId\" must be the signed-in uid"));
  const json& cityField = field(s.body, "userCity");
  std::string city = cityField.is_string() ? cityField.get<std::string>() : "";
  if ((!cityField.is_null() && !cityField.is_string()) || !validCity(city))
    return ex->respond(loginRefusal(400, kBadCity));
  // The server's own country of the caller, when it knows one, over the
  // one the game declares.
  if (options_.geo)
    if (auto own = options_.geo->countryOf(ex->remote()); own && functions::isCountry(*own))
      city = *own;
  const json& nameField = field(s.body, "userName");
  std::optional<std::string> cleanName = listName(nameField);
  if (!nameField.is_null() && !cleanName)
    return ex->respond(
        loginRefusal(400, "\"userName\" must be text of 1 to 10 characters with a visible one"));
  std::string name = cleanName.value_or("");
  if (pg_)
    return boost::asio::post(
        *pgWork_, [this, ex, uid = s.uid, name, city, t] { pgLogin(ex, uid, name, city, t); });

  std::lock_guard lock(mutex_);
  if (!ready_) return ex->respond(loginRefusal(503, "The score service is not ready"));
  rollLocked(t);
  auto it = byUid_.find(s.uid);
  Player* p = nullptr;
  if (it == byUid_.end()) {
    players_.emplace_back();
    p = &players_.back();
    p->row.id = std::int64_t(players_.size());
    p->row.uid = s.uid;
    p->row.created = t;
    p->row.allowanceAt = t;
    byUid_[s.uid] = std::uint32_t(p->row.id);
  } else {
    p = &players_[it->second - 1];
  }
  p->row.name = name;
  // A sign-in before the country is known keeps the one known before.
  if (!city.empty()) setCityLocked(*p, city);
  PlayerRow row = p->row;
  json reply = {{"userId", row.id},
                {"googleId", row.uid},
                {"userName", row.name},
                {"userCity", row.city},
                {"userPhotoUrl", ""}};
  store_->submit([row](ScoreStore& st) { st.putPlayer(row); },
                 [this, ex, reply](bool ok) {
                   if (!ok) {
                     storeFailed();
                     return ex->respond(loginRefusal(503, "The score service is not ready"));
                   }
                   ex->respond(answer(kAccepted, "OK", reply));
                 });
}

void ScoreService::handleTop(const http::ExchangePtr& ex) {
  const std::int64_t t = now();
  Signed s = checkSigned(ex);
  if (s.code != kAccepted) return ex->respond(answer(s.code, s.problem));
  if (std::llabs(s.uuidTime - t) > kUuidWindowMs)
    return ex->respond(answer(kLater, "The uuid's time is more than 10 minutes off"));
  auto period = field(s.body, "type").is_string()
                    ? periodOf(field(s.body, "type").get<std::string>())
                    : std::nullopt;
  if (!period) return ex->respond(answer(kRefused, "\"type\" must be WEEK, MONTH or TOTAL"));
  const json& cityField = field(s.body, "userCity");
  std::string city = cityField.is_string() ? cityField.get<std::string>() : "";
  if ((!cityField.is_null() && !cityField.is_string()) || !validCity(city))
    return ex->respond(answer(kRefused, kBadCity));
  auto userId = wholeNumber(field(s.body, "userId"));
  if (!userId) return ex->respond(answer(kRefused, "\"userId\" must be a number"));
  if (pg_)
    return boost::asio::post(*pgWork_, [this, ex, uid = s.uid, id = *userId, p = int(*period), city,
                                        t] { pgTop(ex, uid, id, p, city, t); });

  json rows = json::array();
  std::optional<http::Response> refused;
  {
    std::lock_guard lock(mutex_);
    if (!ready_) return ex->respond(answer(kLater, "The score service is not ready"));
    refused = topLocked(s.uid, *userId, int(*period), city, t, rows);
  }
  if (refused) return ex->respond(std::move(*refused));
  ex->respond(answer(kAccepted, "OK", {{"ratingDatas", std::move(rows)}}));
}

std::optional<http::Response> ScoreService::topLocked(const std::string& uid, std::int64_t userId,
                                                      int p, const std::string& city,
                                                      std::int64_t t, json& rows) {
  auto it = byUid_.find(uid);
  if (it == byUid_.end() || userId == -4)
    return answer(kLater, "Not signed in to the score service");
  if (userId != std::int64_t(it->second))
    return answer(kRefused, "\"userId\" is not the signed-in player's");
  rollLocked(t);
  const Ranking* board =
      city.empty() ? &boards_[p].world : boardLocked(p, countryIndex(city), false);
  if (!board) return std::nullopt;
  auto add = [&](std::uint64_t place) {
    auto st = board->at(place);
    if (!st) return false;
    const PlayerRow& r = players_[st->player - 1].row;
    rows.push_back({{"userId", r.id},
                    {"googleId", r.uid},
                    {"userName", r.name},
                    {"userCity", r.city},
                    {"userRating", st->points},
                    {"userPlace", place}});
    return true;
  };
  for (std::uint64_t place = 1; place <= kRangeTop; ++place)
    if (!add(place)) break;
  const Player& me = players_[it->second - 1];
  auto mine = standingLocked(me, p);
  // placeOf needs a player who is in this list, so another country's list shows only its top.
  if (mine && (city.empty() || city == me.row.city)) {
    const std::uint64_t at = board->placeOf(*mine);
    // These rows start after the top ten, so no place is sent twice. Place 13 gives 11 to 18,
    // place 30 gives 25 to 35, place 7 gives 11 and 12, and place 3 none. For places under 5 the
    // unsigned subtraction would wrap, hence the test.
    const std::uint64_t from =
        std::max<std::uint64_t>(kRangeTop + 1, at > kRangeCenter ? at - kRangeCenter : 1);
    for (std::uint64_t place = from; place <= at + kRangeCenter; ++place)
      if (!add(place)) break;
  }
  return std::nullopt;
}

void ScoreService::handleAdd(const http::ExchangePtr& ex) {
  Signed s = checkSigned(ex);
  if (s.code != kAccepted) return ex->respond(answer(s.code, s.problem));
  if (!writeAllowed(services_, s.uid, http::Service::score)) return ex->respond(tooManyWrites());

  const json& kind = field(s.body, "kind");
  const json& room = field(s.body, "roomID");
  if (!kind.is_null() && kind != "match" && kind != "daily")
    return ex->respond(answer(kRefused, "\"kind\" must be \"match\" or \"daily\""));
  if (!room.is_null()) {
    if (kind == "daily" || !room.is_string() || !rooms::roomCodeOf(room.get<std::string>()))
      return ex->respond(answer(kRefused, "\"roomID\" must name a room of a match award"));
    const std::string id = *rooms::roomCodeOf(room.get<std::string>());
    if (pg_)
      // The room itself first, so a match that just ended is not missed;
      // and what every process committed before this request, taken up by
      // the room events, so one that ended and moved on is not either.
      return boost::asio::post(*pgWork_, [this, ex, s, id] {
        services_.database.catchUpThrough(feed_.get(), std::chrono::milliseconds(250));
        noteRoom(id);
        pgAward(ex, s);
      });
    bool known;
    {
      std::lock_guard lock(mutex_);
      known = finished_.count(id) != 0;
    }
    if (!known) {
      // Look at the room itself, after every change of the rooms already
      // heard of, so a match that just ended is not missed.
      boost::asio::post(feedPool_, [this, ex, s, id] {
        noteRoom(id);
        decideAward(ex, s, s.body);
      });
      return;
    }
  }
  if (pg_) return boost::asio::post(*pgWork_, [this, ex, s] { pgAward(ex, s); });
  decideAward(ex, s, s.body);
}

void ScoreService::decideAward(const http::ExchangePtr& ex, const Signed& s, const json& body) {
  const std::int64_t t = now();
  const json& kindField = field(body, "kind");
  const json& roomField = field(body, "roomID");
  std::lock_guard lock(mutex_);
  if (!ready_) return ex->respond(answer(kLater, "The score service is not ready"));
  auto it = byUid_.find(s.uid);
  if (it == byUid_.end()) return ex->respond(answer(kLater, "Not signed in to the score service"));
  Player& p = players_[it->second - 1];
  const std::int64_t playerId = p.row.id;

  // A resend of an accepted request: counted once already.
  if (auto u = uuids_.find(s.uuid); u != uuids_.end()) {
    if (u->second.first != playerId) return ex->respond(answer(kRefused, "Replayed request"));
    return store_->submit(nullptr, [ex](bool) {
      ex->respond(answer(kAccepted, "Already counted", {{"points", 0}}));
    });
  }
  if (std::llabs(s.uuidTime - t) > kUuidWindowMs)
    return ex->respond(answer(kLater, "The uuid's time is more than 10 minutes off"));
  auto userId = wholeNumber(field(body, "userId"));
  if (!userId) return ex->respond(answer(kRefused, "\"userId\" must be a number"));
  if (*userId != playerId) {
    const bool someone = *userId > 0 && std::size_t(*userId) <= players_.size();
    if (*userId == -4 || !someone) return ex->respond(answer(kLater, "Unknown \"userId\""));
    return ex->respond(answer(kRefused, "\"userId\" is not the signed-in player's"));
  }
  auto points = wholeNumber(field(body, "points"));
  if (!points || *points <= 0)
    return ex->respond(answer(kRefused, "\"points\" must be a positive whole number"));

  rollLocked(t);
  static const std::vector<FinishedRow> kNone;
  auto code =
      roomField.is_string() ? rooms::roomCodeOf(roomField.get<std::string>()) : std::nullopt;
  auto known = code ? finished_.find(*code) : finished_.end();
  Decision d = decide(p.row, kindField, roomField, *points, t,
                      known == finished_.end() ? kNone : known->second, options_.devAwards,
                      [&](std::int64_t ended) { return claimedNearLocked(playerId, ended); });
  if (d.code != kAccepted) return ex->respond(answer(d.code, d.message));
  PlayerRow next = d.next;
  const std::int64_t credit = d.credit;
  const std::string& kind = d.kind;
  const std::string& roomId = d.roomId;
  const FinishedRow* match = d.match;
  const std::uint64_t seq = ++seq_;
  std::vector<PointsRow> rows;
  creditLocked(p, credit, seq, &rows);
  next.city = p.row.city;
  next.name = p.row.name;
  p.row = next;
  rememberUuidLocked(s.uuid, playerId, s.uuidTime);
  std::int64_t ended = 0;
  if (match) {
    ended = match->ended;
    const_cast<FinishedRow*>(match)->claimedBy.push_back(playerId);
    auto& ends = claimedEnds_[playerId];
    ends.insert(ended);
    // Matches are kept this long; so are the ends that keep awards apart.
    while (!ends.empty() && *ends.begin() < t - kFinishedMemoryMs) ends.erase(ends.begin());
  }
  const bool prune = ++acceptedSincePrune_ >= kPruneEvery;
  if (prune) acceptedSincePrune_ = 0;
  store_->submit(
      [row = p.row, rows = std::move(rows), seq, credit, kind, roomId, ended, uuid = s.uuid,
       at = s.uuidTime, t, prune](ScoreStore& st) {
        st.putPlayer(row);
        for (const auto& r : rows) st.addPoints(r);
        st.addAward(std::int64_t(seq), row.id, credit, kind, roomId, t);
        st.addUuid(uuid, row.id, at);
        if (!roomId.empty()) st.addClaim(roomId, ended, row.id);
        if (prune) st.prune(t - kUuidMemoryMs, t - kFinishedMemoryMs);
      },
      [this, ex, credit](bool ok) {
        if (!ok) {
          storeFailed();
          return ex->respond(answer(kLater, "The score service is not ready"));
        }
        ex->respond(answer(kAccepted, "OK", {{"points", credit}}));
      });
}

// ---- on a PostgreSQL store ----

void ScoreService::pgPrune(std::int64_t t) {
  try {
    auto c = pg_->take();
    store::pgPruneScores(*c, t - kUuidMemoryMs, t - kFinishedMemoryMs);
  } catch (const std::exception& e) {
    logging::error("Score", logging::format("cannot prune the store: %s", e.what()));
  }
}

void ScoreService::pgLogin(const http::ExchangePtr& ex, const std::string& uid,
                           const std::string& name, const std::string& city, std::int64_t t) {
  PlayerRow row;
  try {
    auto c = pg_->take();
    store::PgTransaction tx(*c, store::kFeedBegin);
    row = store::pgLockOrAddPlayer(*c, uid, t);
    row.name = name;
    // A sign-in before the country is known keeps the one known before.
    if (!city.empty()) row.city = city;
    store::pgPutPlayer(*c, row);
    store::pgCommitWithFeed(*c, tx, row, 0, 0, t);
  } catch (const std::exception& e) {
    logging::error("Score", logging::format("sign-in not stored: %s", e.what()));
    return ex->respond(loginRefusal(503, "The score service is not ready"));
  }
  ex->respond(answer(kAccepted, "OK",
                     {{"userId", row.id},
                      {"googleId", row.uid},
                      {"userName", row.name},
                      {"userCity", row.city},
                      {"userPhotoUrl", ""}}));
}

void ScoreService::pgTop(const http::ExchangePtr& ex, const std::string& uid, std::int64_t userId,
                         int period, const std::string& city, std::int64_t t) {
  try {
    pgAwaitHead();
  } catch (const std::exception& e) {
    logging::error("Score", logging::format("cannot read the score feed: %s", e.what()));
    return ex->respond(answer(kLater, "The score service is not ready"));
  }
  json rows = json::array();
  std::optional<http::Response> refused;
  {
    std::lock_guard lock(mutex_);
    refused = topLocked(uid, userId, period, city, t, rows);
  }
  if (refused) return ex->respond(std::move(*refused));
  ex->respond(answer(kAccepted, "OK", {{"ratingDatas", std::move(rows)}}));
}

void ScoreService::pgAwaitHead() {
  // Lets waiting requests share one read of the feed. If read 5 is running, a new request wants 6:
  // it waits for 5 to end, then one of the waiters starts 6 and the others wait for that. Requests
  // that came during read 5 are thus served by one further read.
  std::unique_lock lock(headMutex_);
  // A read under way may have read the head before this request came.
  const std::uint64_t wanted = headStarted_ + 1;
  while (headDone_ < wanted) {
    if (headReading_) {
      headCv_.wait(lock);
      continue;
    }
    headReading_ = true;
    const std::uint64_t read = ++headStarted_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      auto c = pg_->take();
      pgCatchUp(*c);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // A failed read counts as done too and wakes the waiters. headFailed_ tells them of it; only
    // the thread that did the read gets the original exception.
    headReading_ = false;
    headDone_ = read;
    if (failure) headFailed_ = read;
    headCv_.notify_all();
    if (failure) std::rethrow_exception(failure);
  }
  // Served by a later read than the one that failed, if any.
  if (headFailed_ == headDone_)
    throw store::PgError("the score feed's head could not be read", false);
}

void ScoreService::pgCatchUp(store::PgConnection& c) {
  auto appliedNow = [this] {
    std::lock_guard lock(mutex_);
    return applied_;
  };
  // Lists read only in part are read again. The row last applied must
  // still be the store's: a store that lost commits it had shown (a crash
  // before they reached the disk) numbers other changes the same.
  auto lost = [](const Applied& a, const store::PgFeedHead& h) {
    return !a.whole || h.head < a.seq ||
           (a.player >= 0 && h.player >= 0 && (h.player != a.player || h.award != a.award));
  };
  Applied seen = appliedNow();
  store::PgFeedHead h = store::pgFeedHead(c, seen.seq);
  if (!lost(seen, h) && h.head == seen.seq) return;
  std::lock_guard feed(feedMutex_);
  seen = appliedNow();
  h = store::pgFeedHead(c, seen.seq);
  if (!lost(seen, h) && h.head == seen.seq) return;  // caught up meanwhile
  const bool whole =
      lost(seen, h) || !store::pgFeedAfter(c, seen.seq, h.head, [this](const auto& rows) {
        std::lock_guard lock(mutex_);
        for (const auto& r : rows) applyFeedLocked(r);
      });
  if (whole) {
    logging::warning("Score",
                     logging::format("the score feed from %llu on is gone; reading the lists again",
                                     static_cast<unsigned long long>(seen.seq)));
    pgReload(c);
  }
}

void ScoreService::pgReload(store::PgConnection& c) {
  const auto started = std::chrono::steady_clock::now();
  const std::int64_t t = now();
  std::vector<std::int64_t> keys;
  for (int period = 0; period < kPeriods; ++period) keys.push_back(periodKey(Period(period), t));
  std::lock_guard lock(mutex_);
  // Until the last row is in, the lists are no view of the store at all.
  applied_.whole = false;
  players_.clear();
  byUid_.clear();
  for (int period = 0; period < kPeriods; ++period) {
    boards_[period].key = keys[std::size_t(period)];
    boards_[period].world.clear();
    boards_[period].countries.clear();
  }
  std::size_t listed = 0;
  const std::uint64_t head = store::pgLoadScores(
      c, keys,
      [this](PlayerRow&& r) {
        if (r.id <= 0 || r.id > INT32_MAX) return;
        if (std::size_t(r.id) > players_.size()) players_.resize(std::size_t(r.id));
        byUid_[r.uid] = std::uint32_t(r.id);
        players_[std::size_t(r.id - 1)].row = std::move(r);
      },
      [&](const PointsRow& r) {
        if (r.player <= 0 || std::size_t(r.player) > players_.size()) return;
        Player& p = players_[std::size_t(r.player - 1)];
        if (p.row.uid.empty()) return;
        p.periods[r.period] = PeriodPoints{r.key, r.points, std::uint64_t(r.seq)};
        if (auto st = standingLocked(p, r.period)) {
          boards_[r.period].world.insert(*st);
          if (auto* b = boardLocked(r.period, countryIndex(p.row.city), true)) b->insert(*st);
          ++listed;
        }
      });
  applied_ = Applied{head, -1, -1, true};
  ready_ = true;
  logging::notice(
      "Score",
      logging::format(
          "%zu players, %zu places in the lists read from the store in %.1f s", byUid_.size(),
          listed,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
}

void ScoreService::applyFeedLocked(const store::PgFeedRow& r) {
  applied_ = Applied{r.seq, r.player, r.award, applied_.whole};
  if (r.player <= 0 || r.player > INT32_MAX) return;
  if (std::size_t(r.player) > players_.size()) players_.resize(std::size_t(r.player));
  Player& p = players_[std::size_t(r.player - 1)];
  // A player first met through the feed. The place may already exist but be empty, because the
  // vector was enlarged for a higher id.
  if (p.row.uid.empty()) {
    p.row.id = r.player;
    p.row.uid = r.uid;
    byUid_[r.uid] = std::uint32_t(r.player);
  }
  p.row.name = r.name;
  setCityLocked(p, r.city);
  if (r.award <= 0) return;
  const int country = countryIndex(p.row.city);
  for (int period = 0; period < kPeriods; ++period) {
    // The period comes from the award's own time, not from the list's key. Points of a week the
    // list has not turned to yet are kept under the new key without a standing, and enter the list
    // when rollLocked turns it.
    const std::int64_t key = periodKey(Period(period), r.at);
    PeriodPoints& pp = p.periods[period];
    // An award of a period already over for this player: in no list kept here.
    if (key < pp.key) continue;
    Board& b = boards_[period];
    if (auto old = standingLocked(p, period)) {
      b.world.erase(*old);
      if (auto* c = boardLocked(period, country, false)) c->erase(*old);
    }
    if (pp.key != key) pp = PeriodPoints{key, 0, 0};
    pp.points += r.points;
    pp.seq = std::uint64_t(r.award);
    if (auto now = standingLocked(p, period)) {
      b.world.insert(*now);
      if (auto* c = boardLocked(period, country, true)) c->insert(*now);
    }
  }
}

void ScoreService::pgFollow() {
  std::unique_lock lock(followMutex_);
  while (following_) {
    // Wakes after 250 ms, or at once on stop(), so the lists keep up with the store without any
    // request. The lock is let go during the read so that stop() can set the flag.
    followCv_.wait_for(lock, std::chrono::milliseconds(250));
    if (!following_) break;
    lock.unlock();
    try {
      auto c = pg_->take();
      pgCatchUp(*c);
    } catch (const std::exception&) {
      // The next request says what is wrong; this tries again soon.
    }
    lock.lock();
  }
}

void ScoreService::pgAward(const http::ExchangePtr& ex, const Signed& s) {
  const std::int64_t t = now();
  const json& body = s.body;
  const json& kindField = field(body, "kind");
  const json& roomField = field(body, "roomID");
  http::Response reply;
  bool accepted = false;
  try {
    auto c = pg_->take();
    // The player's row stays locked to the commit: every check below that
    // reads (the uuid, the day, the room's claims, the allowance) and the
    // writes that follow are one step for all processes on the store.
    store::PgTransaction tx(*c, store::kFeedBegin);
    auto p = store::pgLockPlayer(*c, s.uid);
    reply = [&]() -> http::Response {
      if (!p) return answer(kLater, "Not signed in to the score service");
      // A resend of an accepted request: counted once already.
      if (auto owner = store::pgUuidOwner(*c, s.uuid)) {
        if (*owner != p->id) return answer(kRefused, "Replayed request");
        return answer(kAccepted, "Already counted", {{"points", 0}});
      }
      if (std::llabs(s.uuidTime - t) > kUuidWindowMs)
        return answer(kLater, "The uuid's time is more than 10 minutes off");
      auto userId = wholeNumber(field(body, "userId"));
      if (!userId) return answer(kRefused, "\"userId\" must be a number");
      if (*userId != p->id) {
        const bool someone = *userId > 0 && store::pgPlayerExists(*c, *userId);
        if (*userId == -4 || !someone) return answer(kLater, "Unknown \"userId\"");
        return answer(kRefused, "\"userId\" is not the signed-in player's");
      }
      auto points = wholeNumber(field(body, "points"));
      if (!points || *points <= 0)
        return answer(kRefused, "\"points\" must be a positive whole number");
      auto code =
          roomField.is_string() ? rooms::roomCodeOf(roomField.get<std::string>()) : std::nullopt;
      const std::vector<FinishedRow> finished =
          code ? store::pgFinished(*c, *code) : std::vector<FinishedRow>{};
      Decision d = decide(*p, kindField, roomField, *points, t, finished, options_.devAwards,
                          [&](std::int64_t ended) {
                            return store::pgClaimNear(*c, p->id, ended - kOnlineAwardGapMs + 1,
                                                      ended + kOnlineAwardGapMs);
                          });
      if (d.code != kAccepted) return answer(d.code, d.message);
      // Another player's request with this uuid, in flight on another process.
      if (!store::pgAddUuid(*c, s.uuid, p->id, s.uuidTime))
        return answer(kRefused, "Replayed request");
      const std::int64_t seq = store::pgNextSeq(*c);
      for (int period = 0; period < kPeriods; ++period)
        store::pgAddPoints(
            *c, PointsRow{p->id, period, periodKey(Period(period), t), d.credit, seq}, p->city);
      store::pgPutPlayer(*c, d.next);
      store::pgAddAward(*c, seq, p->id, d.credit, d.kind, d.roomId, t);
      if (d.match) store::pgAddClaim(*c, d.roomId, d.match->ended, p->id);
      store::pgCommitWithFeed(*c, tx, d.next, seq, d.credit, t);
      accepted = true;
      return answer(kAccepted, "OK", {{"points", d.credit}});
    }();
  } catch (const std::exception& e) {
    logging::error("Score", logging::format("award not stored: %s", e.what()));
    return ex->respond(answer(kLater, "The score service is not ready"));
  }
  ex->respond(std::move(reply));
  if (accepted && ++pgAccepted_ % kPruneEvery == 0) pgPrune(t);
}

}  // namespace server::score
