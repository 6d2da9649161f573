// Anonymous sign-in against the real server: the account kept across runs,
// a rejected account replaced, id tokens refreshed before they run out.
#include "backend_fixture.h"
#include "engine/io/protected_file.h"

using nlohmann::json;

namespace backendtest {
namespace {

TEST_F(BackendTest, SignInKeepsOneAccountAcrossRuns) {
  EXPECT_EQ(Firebase_Auth_getUserInfo(), "{}");
  std::string uid = signIn();
  ASSERT_FALSE(uid.empty());
  auto account = engine::readProtectedMap(backend::kAccountFile);
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["uid"], uid);

  // The next run signs in as the same player.
  service().restart(endpointsFor(server->base()));
  EXPECT_EQ(Firebase_Auth_getUserInfo(), "{}");
  EXPECT_EQ(signIn(), uid);

  // Without the file the player is a new one.
  engine::deleteProtectedMap(backend::kAccountFile);
  service().restart(endpointsFor(server->base()));
  std::string other = signIn();
  EXPECT_FALSE(other.empty());
  EXPECT_NE(other, uid);
}

TEST_F(BackendTest, AccountTheServerRejectsIsReplaced) {
  ASSERT_TRUE(engine::writeProtectedMap(backend::kAccountFile,
                                        {{"uid", "gone-player"}, {"refreshToken", "not-a-token"}}));
  service().restart(endpointsFor(server->base()));
  std::string uid = signIn();
  EXPECT_FALSE(uid.empty());
  EXPECT_NE(uid, "gone-player");
  EXPECT_EQ((*engine::readProtectedMap(backend::kAccountFile))["uid"], uid);
}

TEST_F(BackendTest, UnreachableServiceKeepsSignInWaitingThenRecovers) {
  stopServer();
  Firebase_Auth_signInAnonymously();
  int token = Firebase_Auth_getIdToken();
  auto e = await(token);
  EXPECT_EQ(e.status, engine::AsyncStatus::Failed);
  EXPECT_FALSE(e.data.contains("exists"));
  EXPECT_EQ(Firebase_Auth_getUserInfo(), "{}");
  // Once the server is back the retries get through.
  ASSERT_NO_THROW(startServer());
  EXPECT_TRUE(
      pumpUntil([] { return Firebase_Auth_getUserInfo() != "{}"; }, std::chrono::seconds(40)));
}

TEST_F(BackendTest, IdTokenAnswersAndIsStored) {
  int before = Firebase_Auth_getIdToken();
  auto early = await(before);
  EXPECT_FALSE(early.data.contains("exists")) << "no token before sign-in";

  signIn();
  Firebase_Auth_setIdTokenLocal("");
  int h = Firebase_Auth_getIdToken();
  auto e = await(h);
  ASSERT_EQ(e.kind, engine::AsyncEvent::Kind::Backend);
  EXPECT_EQ(e.data["type"], "Firebase");
  EXPECT_EQ(e.data["event"], "Auth_getIdToken");
  EXPECT_EQ(e.data["Id"], h);
  EXPECT_EQ(e.data["exists"], 1);
  std::string token = e.data["value"];
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 2) << "a JWT";
  EXPECT_EQ(Firebase_Auth_getIdTokenLocal(), token);
}

TEST_F(BackendTest, StaleTokenIsRefreshedBeforeUse) {
  std::string uid = signIn();
  service().expireIdToken("garbage.token.text");
  int h = Firebase_RealTime_String_set(Firebase_ref("Users", uid, "nickname"), "Вася");
  auto e = await(h);
  EXPECT_EQ(e.status, engine::AsyncStatus::Complete) << e.data.dump();
  EXPECT_EQ(e.data["exists"], 1);
}

class ShortTokens : public BackendTest {
 protected:
  std::vector<std::string> serverArgs() override { return {"--token-lifetime", "4"}; }
};

TEST_F(ShortTokens, TokenIsRenewedBeforeItRunsOut) {
  std::string uid = signIn();
  auto first = await(Firebase_Auth_getIdToken());
  std::string token = first.data.value("value", "");
  ASSERT_FALSE(token.empty());
  // Ask until a new token comes; it must come without any request failing.
  std::string latest = token;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (latest == token && std::chrono::steady_clock::now() < deadline) {
    auto e = await(Firebase_Auth_getIdToken());
    ASSERT_EQ(e.status, engine::AsyncStatus::Complete);
    latest = e.data.value("value", "");
  }
  EXPECT_NE(latest, token);
  // Well past the first token's life, writes still go through.
  auto past = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  pumpUntil([&] { return std::chrono::steady_clock::now() > past; });
  auto w = await(Firebase_RealTime_String_set(Firebase_ref("Users", uid, "nickname"), "Оля"));
  EXPECT_EQ(w.status, engine::AsyncStatus::Complete) << w.data.dump();
}

}  // namespace
}  // namespace backendtest
