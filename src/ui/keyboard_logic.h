#pragma once
// The on-screen keyboard's text handling, apart from any entity: what one
// frame of a phone's system keyboard or one desktop key press does to the text.
#include <string>

namespace ui {

enum class Platform { Desktop, Android, Ios };

struct KeyboardLogic {
  std::string text;
  bool end = false;  // entry has finished (done key, Enter or keyboard dismissed)

  // Phone state carried from frame to frame.
  std::string lastBuffer;
  int lastKeyCode = -1;
  std::string lastChar;  // one UTF-8 character
  bool typed = false;    // a character has arrived since opening
  int grace = 10;        // frames before a hidden system keyboard counts as dismissed

  // One frame of the system keyboard: its typed buffer, key code and last
  // character. Returns true when the text changed.
  bool phoneFrame(Platform platform, bool keyboardShowing, const std::string& buffer, int keyCode,
                  const std::string& lastCharacter);
  // One desktop key press: Enter finishes, backspace deletes one character,
  // typed text is appended. Returns true when a change is signalled.
  bool keyPress(bool enter, bool backspace, const std::string& typedText);
  // Removes the first line feed and the first carriage return from text.
  void clean();
};

// UTF-8 helpers used by text entry.
std::string utf8_dropLast(const std::string& s);
std::string utf8_lastChars(const std::string& s, int n);
int utf8_length(const std::string& s);
std::string utf8_upper(const std::string& s);  // ASCII and Cyrillic letters

}  // namespace ui
