// Listeners: the current value first, every change after, removal, and
// coming back on their own after the server restarts.
#include "backend_fixture.h"

using nlohmann::json;

namespace backendtest {
namespace {

// Helpers that search the fixture's events list by listener handle. A listener keeps one handle
// for its whole life and delivers many records under it, so waiting for a particular value means
// scanning that list.
class Listening : public BackendTest {
 protected:
  // Every value the listener HANDLE delivered, in order.
  std::vector<json> values(int handle) const {
    std::vector<json> out;
    // Records without "exists" are failures and have no value to parse, so they are left out.
    for (const auto& e : events)
      if (e.id == handle && e.kind == engine::AsyncEvent::Kind::Backend &&
          e.data.contains("exists"))
        out.push_back(json::parse(e.data["value"].get<std::string>()));
    return out;
  }
  // Waits until HANDLE delivers WANT, counting what arrived from event FROM on.
  bool waitForValue(int handle, const json& want, std::size_t from = 0,
                    std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The scan starts again at FROM on every check. Callers take FROM from events.size() before
    // they act, so an equal value delivered earlier cannot satisfy the wait.
    return pumpUntil(
        [&] {
          for (std::size_t i = from; i < events.size(); ++i) {
            const auto& e = events[i];
            if (e.id == handle && e.data.contains("exists") &&
                json::parse(e.data["value"].get<std::string>()) == want)
              return true;
          }
          return false;
        },
        limit);
  }
  // The assertion leaves only this helper, not the calling test. The test is still marked failed,
  // but its next lines run.
  void write(const std::string& ref, const json& value) {
    auto e = await(Firebase_RealTime_Node_set(ref, value.dump()));
    ASSERT_EQ(e.status, engine::AsyncStatus::Complete) << e.data.dump();
  }
};

// Changes deeper than a name or a picture, in the player's own node as scratch.
class DeepListening : public Listening {
 protected:
  bool scratchInUserNodes() override { return true; }
};

TEST_F(DeepListening, DeliversTheValueThenEveryChange) {
  std::string uid = signIn();
  std::string user = Firebase_ref("Users", uid);
  int h = Firebase_RealTime_Node_read(user);
  // Nothing is stored for a new player yet, so the first value is JSON null.
  ASSERT_TRUE(waitForValue(h, nullptr));
  // Only the first record of this listener is looked at, the one for the still empty node; hence
  // exists is 0 and the loop breaks.
  for (const auto& e : events)
    if (e.id == h) {
      EXPECT_EQ(e.data["event"], "RealTime_Node_read");
      EXPECT_EQ(e.data["exists"], 0);
      EXPECT_TRUE(Firebase_ref_isEquals(e.data["ref"], user));
      break;
    }

  struct Step {
    const char* what;
    std::string ref;
    json value;
    json whole;  // the listened node afterwards
  };
  // The steps build on each other, so their order matters: "whole" is the node after all writes so
  // far. Writing 3 at stats/wins adds a stats object, and writing null at stats takes it away
  // again.
  const Step steps[] = {
      {"whole node",
       user,
       {{"nickname", "Аня"}, {"photo", "Spr_profile_1"}},
       {{"nickname", "Аня"}, {"photo", "Spr_profile_1"}}},
      {"one child",
       Firebase_ref("Users", uid, "nickname"),
       "Петя",
       {{"nickname", "Петя"}, {"photo", "Spr_profile_1"}}},
      {"deeper child",
       Firebase_ref("Users", uid, "stats", "wins"),
       3,
       {{"nickname", "Петя"}, {"photo", "Spr_profile_1"}, {"stats", {{"wins", 3}}}}},
      {"child removed",
       Firebase_ref("Users", uid, "stats"),
       nullptr,
       {{"nickname", "Петя"}, {"photo", "Spr_profile_1"}}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // The mark is needed because values repeat: "child removed" leaves the same node as "one
    // child" did, and without it the older record would pass for the new one.
    std::size_t mark = events.size();
    write(s.ref, s.value);
    EXPECT_TRUE(waitForValue(h, s.whole, mark));
  }

  // A removed listener says nothing more.
  Firebase_RealTime_Listener_remove(h);
  // Counted after the removal and before the next write. The second listener then shows that this
  // write was delivered, which makes an unchanged count meaningful.
  std::size_t before = values(h).size();
  write(Firebase_ref("Users", uid, "nickname"), "Оля");
  int other = Firebase_RealTime_Node_read(user);
  ASSERT_TRUE(waitForValue(other, {{"nickname", "Оля"}, {"photo", "Spr_profile_1"}}));
  // The removed listener would have had time to speak by now.
  EXPECT_EQ(values(h).size(), before);
  Firebase_RealTime_Listener_remove(other);
}

TEST_F(Listening, ComesBackAfterTheServerRestarts) {
  std::string uid = signIn();
  std::string nick = Firebase_ref("Users", uid, "nickname");
  int h = Firebase_RealTime_Node_read(nick);
  ASSERT_TRUE(waitForValue(h, nullptr));
  std::size_t first = events.size();
  write(nick, "до");
  ASSERT_TRUE(waitForValue(h, "до", first));

  // The passes are chained through the stored value. The first expects "до" and writes "после";
  // the second, after a kill, expects "после" and writes "снова". Each value must therefore
  // survive the restart that follows it.
  for (bool hard : {false, true}) {
    SCOPED_TRACE(hard ? "killed" : "stopped");
    stopServer(hard);
    // Taken while the server is down, so the wait below can only be met by a record that came
    // after the stop.
    std::size_t mark = events.size();
    ASSERT_NO_THROW(startServer());
    // Back: the current value again, then new changes; no failure on the way.
    EXPECT_TRUE(waitForValue(h, hard ? "после" : "до", mark, std::chrono::seconds(30)));
    // The outage must stay invisible to the listener's owner: a record without "exists" here would
    // be a failure report.
    for (std::size_t i = mark; i < events.size(); ++i) {
      if (events[i].id == h) {
        EXPECT_TRUE(events[i].data.contains("exists"));
      }
    }
    std::size_t back = events.size();
    write(nick, hard ? "снова" : "после");
    EXPECT_TRUE(waitForValue(h, hard ? "снова" : "после", back));
  }
  Firebase_RealTime_Listener_remove(h);
}

TEST_F(Listening, ListenersThatCannotBeServedEndWithAFailure) {
  struct Case {
    const char* what;
    bool signedIn;
    std::string ref;
  };
  // The first three cases fail for a signed-in player because of the reference itself; the last
  // has a well-formed reference and fails for want of a sign-in.
  const Case cases[] = {
      {"not a reference", true, "[1,2]"},
      {"bad key", true, Firebase_ref("Users", "a#b")},
      {"a room the player is not in", true, Firebase_ref("Matchmaking", "GameRooms", "r1", "data")},
      {"not signed in", false, Firebase_ref("Users", "u1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A restart drops the sign-in left by the case before. Without it the "not signed in" case
    // would run as a signed-in player.
    service().restart(endpointsFor(server->base()));
    if (c.signedIn) signIn();
    int h = Firebase_RealTime_Node_read(c.ref);
    auto e = await(h);
    EXPECT_EQ(e.status, engine::AsyncStatus::Failed);
    EXPECT_EQ(e.data["event"], "RealTime_Node_read");
    EXPECT_FALSE(e.data.contains("exists"));
    EXPECT_TRUE(e.data.contains("error"));
  }
}

class ShortTokenListening : public Listening {
 protected:
  // Three-second tokens make the eight seconds of writing below span more than two token lives.
  std::vector<std::string> serverArgs() override { return {"--token-lifetime", "3"}; }
};

TEST_F(ShortTokenListening, ListenerOutlivesItsTokens) {
  std::string uid = signIn();
  std::string ref = Firebase_ref("Users", uid, "nickname");
  int h = Firebase_RealTime_Node_read(ref);
  ASSERT_TRUE(waitForValue(h, nullptr));
  // Keep writing for several token lives; every value must come through.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  int wins = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::size_t mark = events.size();
    // The counter makes every name different, so each wait is for its own write and a lost value
    // cannot be hidden by another.
    const json name = "Имя " + std::to_string(++wins);
    write(ref, name);
    ASSERT_TRUE(waitForValue(h, name, mark)) << "value " << wins;
  }
  // Looks back over the whole run: the change from one token to the next must not have surfaced as
  // a failure, even if later values arrived.
  for (const auto& e : events) {
    if (e.id == h) {
      EXPECT_TRUE(e.data.contains("exists")) << e.data.dump();
    }
  }
  Firebase_RealTime_Listener_remove(h);
}

}  // namespace
}  // namespace backendtest
