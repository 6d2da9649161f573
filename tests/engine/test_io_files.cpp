// Data-folder files and protected map files: round trips, tampering, crashes
// in the middle of a write, and names that try to leave the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "log/log.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Runs the engine's plain and protected file calls against a throwaway folder and checks what
// survives damage, a swapped name or key, a process that dies mid-write and names outside the
// folder. Each test gets its own folder through DOMINOES_DATA_DIR, which is process-wide state:
// SetUp saves the old value and TearDown puts it back, and a test that points it elsewhere must
// return it to dir_ before using its earlier files. raw and putRaw bypass the engine, so a test
// can inspect or corrupt the bytes the next engine call reads.
class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/dominoes-io-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    const char* old = std::getenv("DOMINOES_DATA_DIR");
    // Copied before setenv runs, which may invalidate the pointer getenv returned.
    if (old) saved_ = old;
    hadOld_ = old != nullptr;
    ::setenv("DOMINOES_DATA_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_)
      ::setenv("DOMINOES_DATA_DIR", saved_.c_str(), 1);
    else
      ::unsetenv("DOMINOES_DATA_DIR");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string raw(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are written before the
  // next read; trunc drops the tail of a longer earlier file.
  void putRaw(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  fs::path dir_;
  std::string saved_;
  // Tells a variable that was unset from one set to an empty string; saved_ is empty in both
  // cases.
  bool hadOld_ = false;
};

const json kProfile = {{"nickname", "Анонимный"},
                       {"photo", "Spr_profile_1"},
                       {"age", 15},
                       {"sound", 1},
                       {"ratio", 0.5}};

TEST_F(DataFolder, ProtectedMapRoundTripsAndReplaces) {
  ASSERT_TRUE(engine::writeProtectedMap("myProfile.data", kProfile));
  auto back = engine::readProtectedMap("myProfile.data");
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kProfile);
  // Nothing readable on disk.
  EXPECT_EQ(raw("myProfile.data").find("Spr_profile_1"), std::string::npos);

  json next = {{"nickname", "Вася"}};
  ASSERT_TRUE(engine::writeProtectedMap("myProfile.data", next));
  // Equal to next alone: a write that merged would leave photo, age and the other old keys behind.
  EXPECT_EQ(*engine::readProtectedMap("myProfile.data"), next);

  ASSERT_TRUE(engine::writeProtectedMap("empty.dat", json::object()));
  EXPECT_EQ(*engine::readProtectedMap("empty.dat"), json::object());

  EXPECT_FALSE(engine::readProtectedMap("never_written.dat"));
  EXPECT_FALSE(engine::protectedMapExists("never_written.dat"));
  EXPECT_TRUE(engine::deleteProtectedMap("myProfile.data"));
  EXPECT_FALSE(engine::readProtectedMap("myProfile.data"));
  // Deleting a file that is already gone still counts as success.
  EXPECT_TRUE(engine::deleteProtectedMap("myProfile.data"));
}

TEST_F(DataFolder, DeviceKeyIsPrivateAndStable) {
  ASSERT_TRUE(engine::writeProtectedMap("a.dat", kProfile));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / ".device-key").c_str(), &st), 0);
  // 0777 masks off the file-type bits. The key must be exactly 0600, while a.dat below only has to
  // deny group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "a.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::string key = raw(".device-key");
  ASSERT_TRUE(engine::writeProtectedMap("b.dat", kProfile));
  EXPECT_EQ(raw(".device-key"), key);
}

TEST_F(DataFolder, DamagedFilesReadAsMissingWithOneLine) {
  ASSERT_TRUE(engine::writeProtectedMap("Leaderboard_logIn.dat", kProfile));
  const std::string good = raw("Leaderboard_logIn.dat");
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Flips the lowest bit of one byte, so the copy differs from good but keeps its length: 0x61
  // becomes 0x60. The index must lie inside good.
  auto flip = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  const std::vector<Case> cases = {
      {"flipped magic", flip(0)},
      {"flipped nonce", flip(10)},
      {"flipped sealed text", flip(40)},
      {"flipped tag", flip(good.size() - 1)},
      {"empty", ""},
      {"header only", good.substr(0, 5)},
      {"truncated by one", good.substr(0, good.size() - 1)},
      {"truncated to half", good.substr(0, good.size() / 2)},
      {"extra byte", good + "x"},
      {"plain JSON", kProfile.dump()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putRaw("Leaderboard_logIn.dat", c.bytes);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine::readProtectedMap("Leaderboard_logIn.dat"));
    // Compares the whole text, so a second line or a missing one fails. Fetching it also ends the
    // capture, which must happen before the next case starts another.
    EXPECT_EQ(logging::messages(::testing::internal::GetCapturedStderr()),
              "ProtectedFile: Leaderboard_logIn.dat unreadable, treated as missing\n");
  }
  // A damaged file is replaced by the next write.
  ASSERT_TRUE(engine::writeProtectedMap("Leaderboard_logIn.dat", kProfile));
  EXPECT_EQ(*engine::readProtectedMap("Leaderboard_logIn.dat"), kProfile);
}

TEST_F(DataFolder, FileUnderAnotherNameOrKeyIsRejected) {
  ASSERT_TRUE(engine::writeProtectedMap("GeoFile.dat", {{"country", "RU"}}));
  // Key and bytes are unchanged here; only the name differs, so the read has to check the name
  // too.
  putRaw("DailyReward.dat", raw("GeoFile.dat"));
  EXPECT_FALSE(engine::readProtectedMap("DailyReward.dat"));

  // Another device: same bytes, different key.
  std::string sealed = raw("GeoFile.dat");
  char tmpl[] = "/tmp/dominoes-io-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("DOMINOES_DATA_DIR", tmpl, 1);
  std::ofstream(fs::path(tmpl) / "GeoFile.dat", std::ios::binary) << sealed;
  EXPECT_FALSE(engine::readProtectedMap("GeoFile.dat"));
  ::setenv("DOMINOES_DATA_DIR", dir_.c_str(), 1);
  fs::remove_all(tmpl);
  // Back in the first folder the same bytes still open, so the refusal above did not come from
  // damage.
  EXPECT_TRUE(engine::readProtectedMap("GeoFile.dat"));
}

TEST_F(DataFolder, NonMapIsNotWrittenAndOldFileStays) {
  ASSERT_TRUE(engine::writeProtectedMap("x.dat", kProfile));
  for (const json& bad : {json::array({1, 2}), json(5), json("text"), json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(engine::writeProtectedMap("x.dat", bad));
    // Checked after each refusal, to catch a write that truncates the file before testing the
    // type.
    EXPECT_EQ(*engine::readProtectedMap("x.dat"), kProfile);
  }
}

// _exit skips destructors, atexit handlers and stream flushing, so the child stops as abruptly as
// a crash and leaves the parent's folder in place.
void exitAtOnce() {
  ::_exit(0);
}

TEST_F(DataFolder, CrashBeforeRenameKeepsOldFile) {
  ASSERT_TRUE(engine::writeProtectedMap("dominoes_stage_save_file.dat", kProfile));
  ASSERT_TRUE(engine::writeFile("sound.txt", "1"));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Set after fork, the hook exists only in the child's memory, so the parent's later writes
    // still complete.
    engine::testing::setBeforeRenameHook(exitAtOnce);
    engine::writeProtectedMap("dominoes_stage_save_file.dat", {{"nickname", "new"}});
    ::_exit(3);  // not reached when the hook fires
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 0 means the hook ended the child before the rename; 3 means the write returned without calling
  // it.
  ASSERT_EQ(WEXITSTATUS(status), 0);

  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    engine::testing::setBeforeRenameHook(exitAtOnce);
    engine::writeFile("sound.txt", "0");
    ::_exit(3);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(*engine::readProtectedMap("dominoes_stage_save_file.dat"), kProfile);
  EXPECT_EQ(*engine::readFile("sound.txt"), "1");
  // The abandoned temporary files are hidden from the game and do not block writes.
  ASSERT_TRUE(engine::writeProtectedMap("dominoes_stage_save_file.dat", {{"a", 1}}));
  EXPECT_EQ(*engine::readProtectedMap("dominoes_stage_save_file.dat"), json({{"a", 1}}));
}

TEST_F(DataFolder, NamesOutsideTheFolderAreRefused) {
  // With the data folder one level down, ../escape.dat would land at dir_/escape.dat, where the
  // check below can see it and TearDown removes it.
  fs::create_directories(dir_ / "inner");
  ::setenv("DOMINOES_DATA_DIR", (dir_ / "inner").c_str(), 1);
  // Some of these, such as a//b and ./x, would stay inside the folder and are refused all the
  // same; .device-key is the key file itself.
  const char* refused[] = {"",
                           "../escape.dat",
                           "/tmp/escape.dat",
                           "a/../../escape.dat",
                           "..",
                           ".device-key",
                           "a//b",
                           "dir/",
                           "./x",
                           "x/./y",
                           "a\\..\\b",
                           ".hidden"};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(engine::dataPath(name));
    EXPECT_FALSE(engine::writeFile(name, "x"));
    EXPECT_FALSE(engine::writeProtectedMap(name, kProfile));
    EXPECT_FALSE(engine::readFile(name));
    EXPECT_FALSE(engine::readProtectedMap(name));
    EXPECT_FALSE(engine::deleteFile(name));
    ::testing::internal::GetCapturedStderr();
  }
  EXPECT_FALSE(fs::exists(dir_ / "escape.dat"));
  EXPECT_FALSE(fs::exists("/tmp/escape.dat"));
  // A name with a sub-folder is fine and creates it.
  ASSERT_TRUE(engine::writeProtectedMap("FirebaseAndroid/keys.dat", kProfile));
  EXPECT_EQ(*engine::readProtectedMap("FirebaseAndroid/keys.dat"), kProfile);
  ::setenv("DOMINOES_DATA_DIR", dir_.c_str(), 1);
}

TEST_F(DataFolder, PlainFilesKeepEveryByte) {
  // The length is explicit because the text holds zero bytes: without it the string would stop
  // after 8 of its 14 bytes.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0tail", 14);
  ASSERT_TRUE(engine::writeFile("my_pic.png", bytes));
  EXPECT_EQ(*engine::readFile("my_pic.png"), bytes);
  EXPECT_TRUE(engine::fileExists("my_pic.png"));
  ASSERT_TRUE(engine::writeFile("my_pic.png", ""));
  // An empty file reads as an empty string, which is distinct from the missing result after the
  // delete.
  EXPECT_EQ(*engine::readFile("my_pic.png"), "");
  EXPECT_TRUE(engine::deleteFile("my_pic.png"));
  EXPECT_FALSE(engine::fileExists("my_pic.png"));
  EXPECT_FALSE(engine::readFile("my_pic.png"));
  // The data folder is made when first needed.
  ::setenv("DOMINOES_DATA_DIR", (dir_ / "made" / "later").c_str(), 1);
  ASSERT_TRUE(engine::writeFile("file_review.txt", "1"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "made" / "later" / "file_review.txt"));
  ::setenv("DOMINOES_DATA_DIR", dir_.c_str(), 1);
}

}  // namespace
