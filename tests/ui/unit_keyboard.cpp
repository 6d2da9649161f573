/*
 * Feeds scripted input to KeyboardLogic and checks its text and its end flag. Phones report a
 * whole buffer each frame through phoneFrame(), which has to work out typing, deleting and Done
 * from the change since the last frame; desktop input comes as single events through keyPress().
 * Once end is set, both ignore further input.
 */
#include <gtest/gtest.h>

#include "ui/keyboard_logic.h"

namespace {

using ui::KeyboardLogic;
using ui::Platform;

// One phone frame: what the system keyboard reports.
struct Frame {
  bool showing;
  const char* buffer;
  int keyCode;
  const char* last;
};

TEST(Keyboard, PhoneTypingDeletingAndDone) {
  struct Case {
    const char* name;
    Platform platform;
    std::vector<Frame> frames;
    const char* wantText;
    bool wantEnd;
  };
  // On Android, Done shows as a new last character under an unchanged key code: 66 stays while "b"
  // becomes a line feed. In the last case the code goes from 65 to 10, so the line feed is dropped
  // and the keyboard stays open. On iOS, code 10 itself means Done, provided text has been typed.
  const Case cases[] = {
      {"typing", Platform::Android, {{true, "a", 65, "a"}, {true, "ab", 66, "b"}}, "ab", false},
      {"several characters in one frame keep only the last",
       Platform::Android,
       {{true, "abc", 67, "c"}},
       "c",
       false},
      {"shrinking buffer deletes one character",
       Platform::Android,
       {{true, "a", 65, "a"}, {true, "ab", 66, "b"}, {true, "a", 67, "b"}},
       "a",
       false},
      {"android done: same key code, new character, same stripped buffer",
       Platform::Android,
       {{true, "a", 65, "a"}, {true, "ab", 66, "b"}, {true, "ab\n", 66, "\n"}},
       "ab",
       true},
      {"ios done is key code 10",
       Platform::Ios,
       {{true, "a", 65, "a"}, {true, "a\n", 10, "\n"}},
       "a",
       true},
      {"done before anything typed does not close", Platform::Ios, {{true, "", 10, ""}}, "", false},
      {"cyrillic", Platform::Android, {{true, "ж", 1, "ж"}, {true, "жё", 2, "ё"}}, "жё", false},
      {"a line feed typed is never kept",
       Platform::Android,
       {{true, "a", 65, "a"}, {true, "a\n", 10, "\n"}},
       "a",
       false},
  };
  for (const auto& c : cases) {
    // A fresh object per case, because each frame is judged against the frames before it.
    KeyboardLogic k;
    for (const auto& f : c.frames) k.phoneFrame(c.platform, f.showing, f.buffer, f.keyCode, f.last);
    EXPECT_EQ(k.text, c.wantText) << c.name;
    EXPECT_EQ(k.end, c.wantEnd) << c.name;
  }
}

TEST(Keyboard, DismissedSystemKeyboardClosesOnlyAfterTheGracePeriod) {
  KeyboardLogic k;
  // Nine hidden frames are tolerated, since the system keyboard may not have appeared yet; the
  // tenth closes.
  for (int i = 0; i < 9; ++i) {
    k.phoneFrame(Platform::Android, false, "", 0, "");
    EXPECT_FALSE(k.end) << "frame " << i + 1;
  }
  k.phoneFrame(Platform::Android, false, "", 0, "");
  EXPECT_TRUE(k.end);
  // After closing nothing more is taken.
  EXPECT_FALSE(k.phoneFrame(Platform::Android, true, "x", 1, "x"));
  EXPECT_EQ(k.text, "");
}

TEST(Keyboard, DesktopKeys) {
  // keyPress() takes enter, backspace and typed text in that order, and returns false once the
  // keyboard is closed. Each Cyrillic letter is two bytes, so backspace must remove a whole
  // character: three letters need three presses, and the fourth finds nothing.
  KeyboardLogic k;
  EXPECT_TRUE(k.keyPress(false, false, "Пр"));
  EXPECT_TRUE(k.keyPress(false, false, "и"));
  EXPECT_TRUE(k.keyPress(false, true, ""));
  EXPECT_EQ(k.text, "Пр");
  EXPECT_TRUE(k.keyPress(false, true, ""));
  EXPECT_TRUE(k.keyPress(false, true, ""));
  EXPECT_TRUE(k.keyPress(false, true, ""));  // backspace on empty text is harmless
  EXPECT_EQ(k.text, "");
  k.keyPress(false, false, "a\r\nb");
  EXPECT_EQ(k.text, "ab");
  EXPECT_FALSE(k.keyPress(true, false, ""));
  EXPECT_TRUE(k.end);
  EXPECT_FALSE(k.keyPress(false, false, "z"));
  EXPECT_EQ(k.text, "ab");
}

TEST(Keyboard, Utf8Helpers) {
  EXPECT_EQ(ui::utf8_upper("ab12c"), "AB12C");
  // The letter ё lies outside the contiguous а to я range in Unicode and has a different distance
  // to its capital, so it is tested on its own.
  EXPECT_EQ(ui::utf8_upper("привет ёж"), "ПРИВЕТ ЁЖ");
  EXPECT_EQ(ui::utf8_lastChars("xyzab12c", 5), "ab12c");
  EXPECT_EQ(ui::utf8_lastChars("abc", 5), "abc");
  // Counts are in characters: five of these letters are ten bytes.
  EXPECT_EQ(ui::utf8_lastChars("жжжжжжж", 5), "жжжжж");
  EXPECT_EQ(ui::utf8_lastChars("", 5), "");
  EXPECT_EQ(ui::utf8_dropLast("aж"), "a");
  EXPECT_EQ(ui::utf8_dropLast(""), "");
  EXPECT_EQ(ui::utf8_length("aжё"), 3);
}

}  // namespace
