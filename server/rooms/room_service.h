#pragma once
// The room service: the eleven onlineRoom_* cloud functions over the rooms'
// records in the realtime database, and the timed rules (idle turns, viewers
// who stopped polling, confirmations that ran out, Fives rounds to deal,
// follow-up rooms, rooms to remove) run on a timer of the server process.
//
// Every change is a read of the room, one pure rule of room.h and a write
// of what changed, applied only if the room is still as it was read (else
// read again), so the service never overwrites a move or a heartbeat that
// came in between.
#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "server/functions/registry.h"
#include "server/http/local_stream.h"
#include "server/rooms/room.h"
#include "server/rooms/room_periods.h"

namespace server {
struct Services;
}

namespace server::rooms {

class RoomService {
 public:
  // Adds the functions to `registry`; nothing runs until start().
  RoomService(Services& services, functions::Registry& registry, RoomPeriods periods = {});
  ~RoomService();
  RoomService(const RoomService&) = delete;
  RoomService& operator=(const RoomService&) = delete;

  // Reads the rooms there are, follows every change of them and starts the timer.
  void start();
  // Stops the timer and waits for work in flight; call before the database closes.
  void stop();

 private:
  using Rule = std::function<Outcome(json& room)>;
  using Reply = std::function<void(const Outcome&)>;

  void addFunctions(functions::Registry& registry);
  // Runs `rule` over room `id` and writes what it changed; `reply` gets the
  // outcome once written (a missing room: `missing`, or 404 when none).
  void change(const std::string& id, Rule rule, Reply reply,
              std::function<Outcome()> missing = nullptr, int attempt = 0);
  // `done` gets the new room's id, or "" and the write's status.
  void create(json room, std::function<void(std::string id, unsigned status)> done,
              int attempt = 0);
  void evaluate(const std::string& id);
  void openFollowUp(const std::string& id, const std::string& creator);
  // Tells a follow-up room (perhaps opened by a player's client) which room it follows.
  void markFollowUpOf(const std::string& finishedId, const std::string& followUpId);
  void tick();
  void scheduleTick();
  void onEvent(const std::string& name, const std::string& data);
  void index(const std::string& id, const json& room);
  // The answer of onlineRoom_search as JSON text (its list newest first).
  std::string search(const std::string& text);
  Context context(const std::string& caller) const;

  Services& services_;
  RoomPeriods periods_;
  boost::asio::thread_pool pool_{2};
  boost::asio::steady_timer timer_;
  std::shared_ptr<http::LocalStream> feed_;
  std::atomic<bool> stopping_{false};
  bool started_ = false;

  struct Listing;
  static Listing listingOf(const json& room);
  struct Listing {
    json summary;
    std::int64_t created = 0;
    bool listed = false;  // public, waiting, a place free
    bool isPrivate = false;
  };
  mutable std::mutex indexMutex_;
  std::map<std::string, Listing> rooms_;

  std::mutex pendingMutex_;
  std::set<std::string> pending_;    // rooms queued for the timed rules
  std::set<std::string> followUps_;  // rooms whose follow-up room is being opened
  std::set<std::string> marked_;     // finished rooms whose follow-up room is marked
};

}  // namespace server::rooms
