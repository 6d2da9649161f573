// The ladder's pure parts: picture names, the review marker, the open-stages setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "engine/io/files.h"
#include "log/log.h"
#include "vscpu/rules_choice.h"
#include "vscpu/stages.h"

namespace {

// Checks what the stage ladder gives without a running game: fixed texts and picture names for
// each rules variant, a setting read from the environment, and a one-time action remembered in a
// file. The name checks are plain lookups, while the other two tests set environment variables
// first, which hold for the whole process.
TEST(LadderNames, EachVariantHasItsPictures) {
  EXPECT_EQ(Dominoes_stagePicture(rules::Variant::Draw), "vsCPU_level_draw");
  EXPECT_EQ(Dominoes_stagePicture(rules::Variant::Block), "vsCPU_level_block");
  EXPECT_EQ(Dominoes_stagePicture(rules::Variant::Fives), "vsCPU_level_fives");
  EXPECT_EQ(Dominoes_stageDigits(rules::Variant::Draw), "vsCPU_digits_draw");
  EXPECT_EQ(Dominoes_stageDigits(rules::Variant::Block), "vsCPU_digits_block");
  EXPECT_EQ(Dominoes_stageDigits(rules::Variant::Fives), "vsCPU_digits_fives");
  EXPECT_STREQ(Dominoes_rulesName(rules::Variant::Draw), "Домино с базаром");
  EXPECT_STREQ(Dominoes_rulesName(rules::Variant::Block), "Блокировка");
  EXPECT_STREQ(Dominoes_rulesName(rules::Variant::Fives), "Пятёрки");
  EXPECT_STREQ(Dominoes_rulesSummary(rules::Variant::Draw), "Нет хода - берите из базара");
  EXPECT_STREQ(Dominoes_rulesSummary(rules::Variant::Block), "Нет хода - пропуск");
  EXPECT_STREQ(Dominoes_rulesSummary(rules::Variant::Fives), "Очки кратные пяти, до 150");
}

// One process runs through six values, so the answer has to follow the variable on each call and
// cannot be remembered from the first. The "11" row catches a check that looks at the first
// character alone.
TEST(LadderOpenStages, OnlyTheValueOneOpens) {
  const struct {
    const char* value;  // nullptr: unset
    bool open;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false},
               {"yes", false},   {"", false}, {"11", false}};
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("DOMINOES_OPEN_STAGES", c.value, 1);
    else
      ::unsetenv("DOMINOES_OPEN_STAGES");
    EXPECT_EQ(Dominoes_openStages(), c.open) << (c.value ? c.value : "unset");
  }
  ::unsetenv("DOMINOES_OPEN_STAGES");
}

TEST(LadderReview, AskedOncePerInstallation) {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array. A new
  // folder means no marker from an earlier run can silence the first call.
  char tmpl[] = "/tmp/dominoes-review-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  ::setenv("DOMINOES_DATA_DIR", tmpl, 1);
  testing::internal::CaptureStderr();
  Review();
  Review();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logging::messages(log), "Review: asking for a review\n");
  EXPECT_EQ(engine::readFile("file_review.txt").value_or(""), "used");
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace
