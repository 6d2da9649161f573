// Database operations and their result records against the real server.
#include "backend_fixture.h"

using nlohmann::json;

namespace backendtest {
namespace {

// The steps depend on one another: the reads need the node set first, and the absent cases at the
// end need that same node deleted. Each answer is checked by its event name, its exists flag and
// its value.
TEST_F(BackendTest, WritesAndReadsCarryTheirRecords) {
  std::string uid = signIn();
  std::string user = Firebase_ref("Users", uid);
  std::string nick = Firebase_ref("Users", uid, "nickname");

  auto set = await(
      Firebase_RealTime_Node_set(user, R"({"nickname":"Анонимный","photo":"Spr_profile_1"})", 0));
  EXPECT_EQ(set.status, engine::AsyncStatus::Complete);
  EXPECT_EQ(set.data["event"], "RealTime_Node_set");
  EXPECT_EQ(set.data["exists"], 1);
  EXPECT_TRUE(Firebase_ref_isEquals(set.data["ref"], user));

  auto node = await(Firebase_RealTime_Node_read_once(user));
  EXPECT_EQ(node.data["event"], "RealTime_Node_read_once");
  EXPECT_EQ(node.data["exists"], 1);
  // A node read hands its value over as JSON text inside a string, so it is parsed before
  // comparing; key order then plays no part.
  EXPECT_EQ(json::parse(node.data["value"].get<std::string>()),
            json({{"nickname", "Анонимный"}, {"photo", "Spr_profile_1"}}));

  EXPECT_EQ(await(Firebase_RealTime_String_set(nick, "Вася", 0)).data["event"],
            "RealTime_String_set");
  auto text = await(Firebase_RealTime_String_read_once(nick));
  EXPECT_EQ(text.data["event"], "RealTime_String_read_once");
  // A string read gives the bare text, without JSON quotes, so it is compared directly and not
  // parsed.
  EXPECT_EQ(text.data["value"], "Вася");
  EXPECT_EQ(text.data["exists"], 1);

  auto exists = await(Firebase_RealTime_Reference_exists(user));
  EXPECT_EQ(exists.data["event"], "RealTime_Reference_exists");
  EXPECT_EQ(exists.data["exists"], 1);

  Firebase_RealTime_Reference_delete(user);
  // The delete has no answer of its own; ask until the node is gone.
  bool gone = false;
  // The limit turns a delete that never takes effect into a failed expectation below rather than
  // an endless loop.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // An answer without "exists", such as a failed request, falls back to 1 and counts as "still
  // there", so only an explicit 0 ends the loop early.
  while (!gone && std::chrono::steady_clock::now() < deadline)
    gone = await(Firebase_RealTime_Reference_exists(user)).data.value("exists", 1) == 0;
  EXPECT_TRUE(gone);

  struct Absent {
    int handle;
    const char* event;
    const char* value;
  };
  // Both reads are sent while this table is built, after the delete is known to be done. An absent
  // node reads as the text "null", an absent string as empty text; exists is 0 for both.
  const Absent absent[] = {
      {Firebase_RealTime_Node_read_once(user), "RealTime_Node_read_once", "null"},
      {Firebase_RealTime_String_read_once(nick), "RealTime_String_read_once", ""},
  };
  for (const auto& a : absent) {
    auto e = await(a.handle);
    EXPECT_EQ(e.data["event"], a.event);
    EXPECT_EQ(e.data["exists"], 0);
    EXPECT_EQ(e.data["value"], a.value);
  }
}

// A time written as the server's own sits, in the game, under a room's
// players; here it goes to the player's node as scratch.
class BackendScratchTest : public BackendTest {
 protected:
  bool scratchInUserNodes() override { return true; }
};

TEST_F(BackendScratchTest, TimestampSetStoresTheServersTime) {
  std::string uid = signIn();
  auto ts = await(Firebase_RealTime_Timestamp_set(Firebase_ref("Users", uid, "seen"), 0));
  EXPECT_EQ(ts.data["event"], "RealTime_Timestamp_set");
  auto seen = await(Firebase_RealTime_Node_read_once(Firebase_ref("Users", uid, "seen")));
  json ms = json::parse(seen.data["value"].get<std::string>());
  // This stops the test before get<long long>(), which throws when the value is not a number.
  ASSERT_TRUE(ms.is_number_integer()) << ms;
  // The bound is in milliseconds since 1970. A time stored in seconds would be a thousand times
  // too small to pass.
  EXPECT_GT(ms.get<long long>(), 1'600'000'000'000LL);
}

TEST_F(BackendTest, RefusedAndMalformedRequestsFailWithoutExists) {
  std::string uid = signIn();
  struct Case {
    const char* what;
    int handle;
    int httpStatus;  // 0: refused before sending
  };
  // All five requests are issued as the table is built, so the sign-in has to come first. The loop
  // then picks up each answer by its handle.
  const Case cases[] = {
      {"another player's node",
       Firebase_RealTime_String_set(Firebase_ref("Users", "someone-else", "nickname"), "x"), 401},
      {"the block flag", Firebase_RealTime_Node_set(Firebase_ref("Blocked"), "true"), 401},
      {"not JSON", Firebase_RealTime_Node_set(Firebase_ref("Users", uid), "{nickname:"), 0},
      {"not a reference", Firebase_RealTime_Node_read_once("Users/" + uid), 0},
      {"bad key", Firebase_RealTime_String_set(Firebase_ref("Users", uid, "a.b"), "x"), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = await(c.handle);
    EXPECT_EQ(e.status, engine::AsyncStatus::Failed);
    // A failure carries "error" and no "exists", which keeps it distinct from a successful read of
    // an absent node, where exists is 0.
    EXPECT_FALSE(e.data.contains("exists"));
    EXPECT_TRUE(e.data.contains("error"));
    EXPECT_EQ(e.data["Id"], c.handle);
    // Broken JSON and a bare path never leave the client and give 0; the server itself answers 401
    // for nodes the player may not write and 400 for the key "a.b".
    EXPECT_EQ(e.httpStatus, c.httpStatus);
  }
}

TEST_F(BackendTest, FunctionsAnswerAsHttpEvents) {
  signIn();
  auto token = await(Firebase_Auth_getIdToken()).data.value("value", "");
  std::string body = json{{"token", token}}.dump();
  // A bare function name and a full address must both reach the same function.
  for (const std::string& address :
       {std::string("server_timestamp"), server->base() + "/functions/server_timestamp"}) {
    SCOPED_TRACE(address);
    int h = Firebase_Functions_Call(address, body);
    auto e = await(h);
    EXPECT_EQ(e.kind, engine::AsyncEvent::Kind::Http);
    EXPECT_EQ(e.status, engine::AsyncStatus::Complete);
    EXPECT_EQ(e.httpStatus, 200);
    // With exceptions off, a bad body parses to a discarded value, so the assertion below fails
    // and prints the body instead of the test throwing.
    auto answer = json::parse(e.body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << e.body;
    EXPECT_TRUE(answer["timestamp"].is_number());
  }
  auto missing = await(Firebase_Functions_Call("no_such_function", body));
  // Complete means only that an HTTP answer arrived. An unknown function is told apart by its 404,
  // not by a Failed status.
  EXPECT_EQ(missing.status, engine::AsyncStatus::Complete);
  EXPECT_EQ(missing.httpStatus, 404);
}

}  // namespace
}  // namespace backendtest
