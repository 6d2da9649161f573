/*
 * Keeps the text being typed, as UTF-8, and decides when typing has ended. phoneFrame compares the
 * phone keyboard's buffer with the one from the previous call, while keyPress applies separate key
 * events. Both can set end, after which neither changes the text.
 */
#include "ui/keyboard_logic.h"

#include "codec/codec.h"

namespace ui {
namespace {

// Removes at most one of each break, so "a\n\nb" keeps one line feed.
std::string stripFirstBreaks(std::string s) {
  if (auto p = s.find('\n'); p != std::string::npos) s.erase(p, 1);
  if (auto p = s.find('\r'); p != std::string::npos) s.erase(p, 1);
  return s;
}

}  // namespace

std::string utf8_dropLast(const std::string& s) {
  if (s.empty()) return s;
  // Steps back over continuation bytes to the lead byte, so both bytes of я go together.
  size_t i = s.size() - 1;
  while (i > 0 && codec::utf8Continuation(static_cast<unsigned char>(s[i]))) --i;
  return s.substr(0, i);
}

int utf8_length(const std::string& s) {
  return static_cast<int>(codec::utf8Length(s));
}

std::string utf8_lastChars(const std::string& s, int n) {
  size_t i = s.size();
  int seen = 0;
  while (i > 0 && seen < n) {
    --i;
    if (!codec::utf8Continuation(static_cast<unsigned char>(s[i]))) ++seen;
  }
  return s.substr(i);
}

std::string utf8_upper(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 32);
    } else if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
      // For example я is D1 8F, which decodes to 0x44F, becomes 0x42F and is written as D0 AF.
      unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
      ++i;
      if (cp >= 0x430 && cp <= 0x44F)
        cp -= 0x20;  // а..я
      else if (cp >= 0x450 && cp <= 0x45F)
        cp -= 0x50;  // ѐ..џ, ё among them
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void KeyboardLogic::clean() {
  text = stripFirstBreaks(text);
}

bool KeyboardLogic::phoneFrame(Platform platform, bool keyboardShowing, const std::string& buffer,
                               int keyCode, const std::string& lastCharacter) {
  if (end) return false;
  // With grace at 3, a hidden keyboard ends typing on the third frame, which leaves it time to
  // open.
  if (grace > 0) --grace;
  if (!keyboardShowing && grace <= 0) {
    end = true;
    return false;
  }
  std::string stripped = stripFirstBreaks(buffer);
  if (!buffer.empty() && typed) {
    // Off iOS the end shows as a buffer that gained only a break: "ab", then "ab\n" with the same
    // key code but a new last character.
    bool done = platform == Platform::Ios
                    ? keyCode == 10
                    : keyCode == lastKeyCode && lastCharacter != lastChar && stripped == lastBuffer;
    if (done) {
      end = true;
      return false;
    }
  }
  bool changed = false;
  // Sizes are in bytes, and a change that keeps the size is not taken as an edit.
  if (keyCode != 10 && buffer.size() != lastBuffer.size()) {
    if (buffer.size() > lastBuffer.size()) {
      // Only the newest character is taken, even if several arrived this frame.
      text += lastCharacter;
      typed = true;
    } else {
      text = utf8_dropLast(text);
    }
    changed = true;
    clean();
  }
  lastBuffer = buffer;
  lastKeyCode = keyCode;
  lastChar = lastCharacter;
  return changed;
}

bool KeyboardLogic::keyPress(bool enter, bool backspace, const std::string& typedText) {
  if (end) return false;
  if (enter) {
    end = true;
    return false;
  }
  // Backspace comes first: "ab" with backspace and "c" gives "ac".
  if (backspace) text = utf8_dropLast(text);
  text += typedText;
  clean();
  return backspace || !typedText.empty();
}

}  // namespace ui
