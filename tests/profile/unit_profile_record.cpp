// The local profile record: defaults, names made safe to store, the age and its cache.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "profile/profile_record.h"

namespace {

// Gives each test its own empty directory, named to the profile code through DOMINOES_DATA_DIR.
// The cache is dropped both before and after a test, so neither a stored record nor a remembered
// age passes from one test to the next.
class ProfileRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/dominoes-profile-record-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ::setenv("DOMINOES_DATA_DIR", dir.c_str(), 1);
    // The cached age does not follow a change of directory. Without this, an age read by an
    // earlier test in the same process would be returned instead of one from the new directory.
    Profile_forgetCache();
  }
  void TearDown() override {
    Profile_forgetCache();
    // With an error_code a failed removal is reported in ec instead of being thrown out of
    // TearDown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};

TEST_F(ProfileRecord, MissingRecordReadsAsDefaultsAndEnsureWritesOnlyNameAndPhoto) {
  EXPECT_FALSE(Profile_exists());
  EXPECT_FALSE(Profile_load());
  EXPECT_EQ(Profile_nickname(), "Анонимный");
  EXPECT_EQ(Profile_photo(), "Spr_profile_1");
  EXPECT_EQ(Profile_age(), 15);
  EXPECT_FALSE(Profile_settingsDone());
  Profile_addSettingsDefaults();  // no record: nothing is created
  EXPECT_FALSE(Profile_exists());

  // The whole object is compared, so an extra key such as age in a new record would fail here too.
  EXPECT_EQ(Profile_ensure(),
            nlohmann::json({{"nickname", "Анонимный"}, {"photo", "Spr_profile_1"}}));
  EXPECT_TRUE(Profile_exists());
  EXPECT_FALSE(Profile_settingsDone()) << "the settings keys come from the age popup";

  // An existing record is left as it is.
  ASSERT_TRUE(Profile_save({{"nickname", "Вася"}, {"photo", "Spr_profile_3"}}));
  EXPECT_EQ(Profile_ensure()["nickname"], "Вася");
  EXPECT_EQ(Profile_photo(), "Spr_profile_3");
}

TEST_F(ProfileRecord, UnreadableRecordCountsAsMissingAndIsReplaced) {
  // Written with the plain writer, so the file is there but the protected reader cannot accept it.
  ASSERT_TRUE(engine::writeFile(kProfileFile, "not a protected file"));
  EXPECT_FALSE(Profile_load());
  EXPECT_EQ(Profile_nickname(), "Анонимный");
  EXPECT_EQ(Profile_ensure()["nickname"], "Анонимный");
  ASSERT_TRUE(Profile_load());
  EXPECT_EQ((*Profile_load())["photo"], "Spr_profile_1");
}

TEST_F(ProfileRecord, NamesAreCleanedAndCutByCharacters) {
  struct Case {
    const char* what;
    std::string typed, stored;
  };
  const Case cases[] = {
      {"ten Cyrillic letters stay", "Абвгдеёжзи", "Абвгдеёжзи"},
      {"eleven Cyrillic letters lose the last", "Абвгдеёжзий", "Абвгдеёжзи"},
      {"ASCII is cut at ten too", "abcdefghijkl", "abcdefghij"},
      {"mixed scripts count characters", "Oлег-123456", "Oлег-12345"},
      {"a four-byte character is one", "😀😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀"},
      {"line ends and tabs go", "Ва\nс\r\tя", "Вася"},
      {"DEL, C1 controls and separators go",
       "A\x7f"
       "B\xc2\x85"
       "C\xe2\x80\xa8"
       "D",
       "ABCD"},
      {"stray and overlong bytes go",
       "\xff"
       "Я\xc0\xaf"
       "z\xed\xa0\x80",
       "Яz"},
      {"a cut-off character at the end goes", "Ок\xd0", "Ок"},
      {"dropped characters do not count", "\n\n\n\n\n\n\n\n\n\n\nАбв", "Абв"},
      {"nothing left", "\r\n\x01", ""},
      {"spaces are letters of a name", "  ", "  "},
      {"a right-to-left override goes", "\u202eявас", "явас"},
      {"marks and isolates go", "\u200fВа\u2066с\u2069я\u200e", "Вася"},
      {"zero-width characters go", "В\u200bа\u200cс\u200dя\u2060\ufeff\u00ad", "Вася"},
      {"hidden characters do not count",
       "\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200b\u200bАбв", "Абв"},
  };
  for (const Case& c : cases) EXPECT_EQ(Profile_cleanNickname(c.typed), c.stored) << c.what;
}

TEST_F(ProfileRecord, SettingTheNameKeepsTheOtherKeys) {
  ASSERT_TRUE(Profile_save({{"nickname", "Вася"}, {"photo", "Spr_profile_2"}, {"age", 30}}));
  EXPECT_EQ(Profile_setNickname("Петр\nПервый-Великий"), "ПетрПервый");
  EXPECT_EQ(Profile_nickname(), "ПетрПервый");
  auto r = Profile_load();
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["photo"], "Spr_profile_2");
  EXPECT_EQ((*r)["age"], 30);

  EXPECT_EQ(Profile_setNickname(""), "Анонимный");
  EXPECT_EQ(Profile_setNickname("\n\t"), "Анонимный");
  // A name nobody can see is no name: spaces, fillers, hidden characters.
  for (const char* unseen : {"   ", "\u00a0\u3000", "\u3164", "\u200b\u202e", " \u2060 "})
    EXPECT_EQ(Profile_setNickname(unseen), "Анонимный") << unseen;
  EXPECT_EQ(Profile_nickname(), "Анонимный");

  // With no record yet, the name lands in a default one.
  ASSERT_TRUE(engine::deleteProtectedMap(kProfileFile));
  EXPECT_EQ(Profile_setNickname("Оля"), "Оля");
  EXPECT_EQ(Profile_photo(), "Spr_profile_1");
}

TEST_F(ProfileRecord, AgeIsReadOnceAndCachedUntilSet) {
  ASSERT_TRUE(Profile_save({{"nickname", "Вася"}, {"age", 40}}));
  EXPECT_EQ(Profile_age(), 40);
  // A change from outside is not seen until the cache is dropped.
  ASSERT_TRUE(Profile_save({{"nickname", "Вася"}, {"age", 50}}));
  EXPECT_EQ(Profile_age(), 40);
  Profile_forgetCache();
  EXPECT_EQ(Profile_age(), 50);

  struct Case {
    int asked, kept;
  };
  // Ages are held to 3..99, so 2 becomes 3 and 100 becomes 99. The value must be right in three
  // places: the return value, the cache and the saved record. The last read, after the cache is
  // dropped, shows that the record alone is enough.
  for (const Case c : {Case{17, 17}, Case{3, 3}, Case{2, 3}, Case{-100, 3}, Case{99, 99},
                       Case{100, 99}, Case{1 << 30, 99}}) {
    EXPECT_EQ(Profile_setAge(c.asked), c.kept) << c.asked;
    EXPECT_EQ(Profile_age(), c.kept);
    EXPECT_EQ((*Profile_load())["age"], c.kept) << "saved at once";
    Profile_forgetCache();
    EXPECT_EQ(Profile_age(), c.kept);
  }
  // Setting the age changes the record in place: the name saved before the loop is still there.
  EXPECT_EQ((*Profile_load())["nickname"], "Вася");

  // A stored age out of range or of the wrong type reads safely.
  ASSERT_TRUE(Profile_save({{"age", 500}}));
  // The loop left 99 in the cache, so without this drop the next check would pass without reading
  // the stored 500.
  Profile_forgetCache();
  EXPECT_EQ(Profile_age(), 99);
  ASSERT_TRUE(Profile_save({{"age", "old"}}));
  // Here the cache holds 99 again. A text in place of a number gives the default 15, not one of
  // the limits.
  Profile_forgetCache();
  EXPECT_EQ(Profile_age(), 15);
}

TEST_F(ProfileRecord, SettingsDefaultsAreAddedOnlyWhereMissing) {
  // With chat but without notifications and sound the settings do not count as done. Adding the
  // defaults supplies those two as 1 and leaves the name and the age alone.
  ASSERT_TRUE(Profile_save({{"nickname", "Вася"}, {"chat", 1}, {"age", 20}}));
  EXPECT_FALSE(Profile_settingsDone());
  Profile_addSettingsDefaults();
  EXPECT_TRUE(Profile_settingsDone());
  EXPECT_EQ(
      *Profile_load(),
      nlohmann::json(
          {{"nickname", "Вася"}, {"chat", 1}, {"age", 20}, {"notifications", 1}, {"sound", 1}}));
}

}  // namespace
