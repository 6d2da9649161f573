// Database references, node addresses and the service configuration file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "backend/firebase.h"
#include "backend/service.h"
#include "backend/service_config.h"
#include "log/log.h"

using nlohmann::json;

namespace {

// A reference is JSON text whose keys "0", "1", "2" give the path parts in order; no parts at all
// gives "{}".
TEST(References, BuildCompareAndAddress) {
  EXPECT_EQ(json::parse(Firebase_ref("Users", "u1", "nickname")),
            json({{"0", "Users"}, {"1", "u1"}, {"2", "nickname"}}));
  EXPECT_EQ(Firebase_ref(std::vector<std::string>{}), "{}");

  struct Case {
    std::string a, b;
    bool equal;
  };
  // Equality is by path, not by text: key order does not matter, and "Users/u1" as one part equals
  // the two parts "Users" and "u1". Text that is not a reference equals nothing, not even itself.
  const Case cases[] = {
      {Firebase_ref("Users", "u1"), Firebase_ref("Users", "u1"), true},
      {Firebase_ref("Users", "u1"), R"({"1":"u1","0":"Users"})", true},
      {Firebase_ref("Users", "u1"), Firebase_ref("Users/u1"), true},
      {Firebase_ref("Users", "u1"), Firebase_ref("Users", "u2"), false},
      {Firebase_ref("Users", "u1"), Firebase_ref("Users"), false},
      {Firebase_ref("Users"), "not json", false},
      {R"({"0":"a","2":"b"})", R"({"0":"a","2":"b"})", false},  // a gap: not a reference
      {"[\"Users\"]", "[\"Users\"]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Firebase_ref_isEquals(c.a, c.b), c.equal) << c.a << " " << c.b;

  backend::Endpoints e;
  e.db = "http://h/db";
  backend::Service s(e);
  struct Url {
    std::string ref, url;
  };
  // Parts are percent-encoded one by one as UTF-8 and joined with slashes, so "r 1" becomes r%201
  // and a & or ? inside a part cannot start a query. The empty reference addresses the root, while
  // a malformed one gives an empty address.
  const Url urls[] = {
      {Firebase_ref("Users", "u1"), "http://h/db/Users/u1.json"},
      {Firebase_ref("Matchmaking", "GameRooms", "r 1", "data"),
       "http://h/db/Matchmaking/GameRooms/r%201/data.json"},
      {Firebase_ref("Users", "Вася&x=1?"),
       "http://h/db/Users/%D0%92%D0%B0%D1%81%D1%8F%26x%3D1%3F.json"},
      {"{}", "http://h/db/.json"},
      {"nope", ""},
  };
  for (const auto& u : urls) EXPECT_EQ(s.nodeUrl(u.ref), u.url) << u.ref;
  EXPECT_EQ(s.nodeUrl(Firebase_ref("Blocked"), "shallow=true"),
            "http://h/db/Blocked.json?shallow=true");
}

// Gives each test an empty data folder and clears both variables before and after, so neither the
// caller's environment nor an earlier test decides which settings load.
class ServiceConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dominoes-backend-config-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", tmpl, 1);
    ::unsetenv("DOMINOES_SERVICE_CONFIG");
    ::unsetenv("DOMINOES_DB_BASE");
  }
  void TearDown() override {
    ::unsetenv("DOMINOES_SERVICE_CONFIG");
    ::unsetenv("DOMINOES_DB_BASE");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

TEST_F(ServiceConfig, MissingFileIsNamedAndBuiltInSettingsApply) {
  // With no variable set, the path falls back to a fixed place inside the data folder. Nothing
  // creates it here, so the load finds no file.
  std::string path = (dir / "FirebaseDesktop" / "services.json").string();
  EXPECT_EQ(backend::serviceConfigPath(), path);
  ::testing::internal::CaptureStderr();
  backend::Endpoints e = backend::loadEndpoints();
  EXPECT_EQ(logging::messages(::testing::internal::GetCapturedStderr()),
            "Firebase: FILE '" + path + "' NOT FOUND!\n");
  EXPECT_EQ(e.db, "http://127.0.0.1:8787/db");
  EXPECT_EQ(e.apiKey, "local-dev-key");
  EXPECT_EQ(e.bucket, "dominoes-local.appspot.com");
}

TEST_F(ServiceConfig, FileNamesAddressesAndEnvironmentWins) {
  std::string path = (dir / "services.json").string();
  ::setenv("DOMINOES_SERVICE_CONFIG", path.c_str(), 1);
  // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
  // before loadEndpoints reads it.
  std::ofstream(path)
      << R"({"DB_BASE": "https://example-db.test/", "AUTH_BASE": "https://auth.test",
                             "BUCKET": "b.test", "FUNCTIONS_BASE": 5})";
  backend::Endpoints e = backend::loadEndpoints();
  // The slash that ends DB_BASE in the file is dropped, so joining a node path to it gives no
  // double slash.
  EXPECT_EQ(e.db, "https://example-db.test");
  EXPECT_EQ(e.auth, "https://auth.test");
  EXPECT_EQ(e.bucket, "b.test");
  EXPECT_EQ(e.functions, "http://127.0.0.1:8787/functions");  // not a text: ignored
  // A key absent from the file keeps its built-in value, separately from the keys that are
  // present.
  EXPECT_EQ(e.token, "http://127.0.0.1:8787");

  ::setenv("DOMINOES_DB_BASE", "http://env.test/db", 1);
  EXPECT_EQ(backend::loadEndpoints().db, "http://env.test/db");

  // The same path now holds broken JSON. The address the earlier file gave for auth must not
  // linger: a fresh load returns the built-in one.
  std::ofstream(path, std::ios::trunc) << "[not an object";
  ::testing::internal::CaptureStderr();
  e = backend::loadEndpoints();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("built-in settings apply"),
            std::string::npos);
  EXPECT_EQ(e.auth, "http://127.0.0.1:8787");
}

}  // namespace
