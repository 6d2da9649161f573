// dominoes-server --backup while the server is busy: the copy is a data
// folder a server starts on, holding every write, account and picture that
// was acknowledged before the backup began.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

std::string png(std::size_t size, char fill) {
  return testpictures::png(size, static_cast<unsigned char>(fill));
}

class BackupTest : public ServerTest {
 protected:
  void SetUp() override {
    if (testsupport::testsUsePostgres())
      GTEST_SKIP() << "--backup copies an SQLite data folder; see BackupOnStoreTest";
    ServerTest::SetUp();
  }
  // The load writes numbered scratch nodes under the players' own nodes.
  bool scratchInUserNodes() override { return true; }
  const std::string bucket = "dominoes-local.appspot.com";
  std::string pictureUrl(const std::string& at, const std::string& name) {
    return at + "/v0/b/" + bucket + "/o/" + urlEncode(name);
  }
};

TEST_F(BackupTest, ACopyUnderLoadHoldsEverythingAcknowledgedBeforeIt) {
  Account a = newAccount();
  const std::string picture = a.uid + "/profile.png";
  ASSERT_EQ(post(base() + "/v0/b/" + bucket + "/o?name=" + urlEncode(picture), png(5000, 'a'),
                 {"Authorization: Firebase " + a.idToken, "Content-Type: image/png"})
                .status,
            200);

  // Writers that go on through the backup; each records what was answered.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<std::pair<std::string, int>> acknowledged;  // node, value
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; !stop; ++i) {
        std::string node = "Users/" + a.uid + "/w" + std::to_string(w) + "/" + std::to_string(i);
        if (put(db(node, a), std::to_string(i)).status != 200) continue;
        std::lock_guard lock(mutex);
        acknowledged.emplace_back(node, i);
      }
    });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return acknowledged.size();
  };
  ASSERT_TRUE(eventually([&] { return count() >= 40; }));

  std::vector<std::pair<std::string, int>> before;
  {
    std::lock_guard lock(mutex);
    before = acknowledged;
  }
  TempDir out;
  const auto copy = out.path() / "backup";
  RunResult r = runServerCommand({"--backup", copy.string(), "--data", data.path().string()});
  stop = true;
  for (auto& t : writers) t.join();
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("backed up"), std::string::npos) << r.output;
  EXPECT_GT(count(), before.size()) << "the writers were stopped before the backup";

  // The copy is a data folder of its own.
  for (const char* f : {"database.sqlite", "accounts.sqlite", "score.sqlite",
                        "storage/objects.sqlite", "token_secret"})
    EXPECT_TRUE(std::filesystem::exists(copy / f)) << f;
  ServerProcess restored(copy, {"--unchecked-user-nodes", "--quiet"});
  for (const auto& [node, v] : before) {
    Response got = get(restored.base() + "/db/" + node + ".json?auth=" + a.idToken);
    ASSERT_EQ(got.status, 200) << node;
    EXPECT_EQ(got.body, std::to_string(v)) << node;
  }
  // The account and its tokens (the secret went along), and the picture.
  auto refreshed = post(restored.base() + "/v1/token",
                        "grant_type=refresh_token&refresh_token=" + a.refreshToken,
                        {"Content-Type: application/x-www-form-urlencoded"});
  EXPECT_EQ(refreshed.status, 200) << refreshed.body;
  Response pic = get(pictureUrl(restored.base(), picture) + "?alt=media",
                     {"Authorization: Firebase " + a.idToken});
  EXPECT_EQ(pic.status, 200);
  EXPECT_EQ(pic.body, testpictures::storedCopy(png(5000, 'a')));
}

TEST_F(BackupTest, RefusesWhatItCannotDoAndLeavesNothing) {
  TempDir out;
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"no data folder",
       {"--backup", (out.path() / "a").string(), "--data", (out.path() / "none").string()},
       "not a data folder"},
      {"target exists",
       {"--backup", out.path().string(), "--data", data.path().string()},
       "already exists"},
      {"target folder missing",
       {"--backup", (out.path() / "no" / "b").string(), "--data", data.path().string()},
       "cannot make"},
  };
  for (const auto& c : cases) {
    RunResult r = runServerCommand(c.args);
    EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find("backup failed: "), std::string::npos) << c.what << ": " << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.what << ": " << r.output;
  }
  // Nothing half-made is left beside the targets.
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  EXPECT_FALSE(std::filesystem::exists(out.path() / "none"));
}

// On a PostgreSQL store the data folder holds nothing worth copying: the
// backup is refused, pointing at the store's own tool, and nothing is made.
class BackupOnStoreTest : public ServerTest {
 protected:
  void SetUp() override {
    if (!testsupport::testsUsePostgres()) GTEST_SKIP() << "only on a PostgreSQL store";
    ServerTest::SetUp();
  }
};

TEST_F(BackupOnStoreTest, IsRefusedInFavourOfPgDump) {
  TempDir out;
  RunResult r = runServerCommand(
      {"--backup", (out.path() / "copy").string(), "--data", data.path().string()});
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_NE(r.output.find("pg_dump"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

}  // namespace
}  // namespace servertest
