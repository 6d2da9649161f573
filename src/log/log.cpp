/*
 * Turns events into single lines of text and puts them on stderr or stdout. write and announce
 * both go through emit, which asks styleOf for the stream's style, has formatLine build the line
 * and then writes it under one lock shared by both streams. formatLine folds the element and the
 * message, so an event cannot spread over several lines. Callers can build a message with format
 * first; messages takes the prefixes off again, so it must change together with formatLine.
 */
#include "log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace logging {

std::string_view levelName(Level level) {
  switch (level) {
    case Level::error:
      return "error";
    case Level::warning:
      return "warning";
    case Level::notice:
      return "notice";
    case Level::info:
      return "info";
    case Level::debug:
      return "debug";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new level is not handled.
  return "info";
}

std::string folded(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c == '\n' || c == '\r') {
      // Swallows the whole run of breaks and indentation, so "a\n\n  b" becomes "a / b" with one
      // separator.
      while (i + 1 < message.size() && (message[i + 1] == '\n' || message[i + 1] == '\r' ||
                                        message[i + 1] == ' ' || message[i + 1] == '\t'))
        ++i;
      while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      if (i + 1 < message.size() && !out.empty()) out += " / ";
      continue;
    }
    // The cast keeps UTF-8 text whole: where char is signed, its bytes above 0x7f are negative and
    // would all pass the test for control characters.
    out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  return out;
}

std::string formatLine(Level level, std::string_view element, std::string_view message, Style style,
                       std::chrono::system_clock::time_point at) {
  std::string line;
  if (style == Style::journal) {
    line = "<" + std::to_string(static_cast<int>(level)) + ">";
  } else {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    // Division truncates towards zero, so times before 1970 need one second less: -1500 ms gives
    // -2 here and 500 in the millisecond field.
    std::time_t seconds = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[80];  // room for any int the compiler may assume
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(((ms % 1000) + 1000) % 1000));
    line = stamp;
    line += levelName(level);
    line += ' ';
  }
  if (!element.empty()) {
    line += folded(element);
    line += ": ";
  }
  line += folded(message);
  line += '\n';
  return line;
}

bool isJournalStream(int fd, const char* journalStream) {
  if (!journalStream || !*journalStream) return false;
  std::string_view v(journalStream);
  auto colon = v.find(':');
  if (colon == std::string_view::npos) return false;
  unsigned long long dev = 0, ino = 0;
  auto [p1, e1] = std::from_chars(v.data(), v.data() + colon, dev);
  auto [p2, e2] = std::from_chars(v.data() + colon + 1, v.data() + v.size(), ino);
  if (e1 != std::errc() || e2 != std::errc() || p1 != v.data() + colon || p2 != v.data() + v.size())
    return false;
  // A redirected stream can inherit the variable, so the device and inode must match the
  // descriptor itself.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  // The measuring call uses up args, so the second pass needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  if (n > 0) {
    // One more byte for the terminating NUL that vsnprintf writes; the resize after it cuts it
    // off.
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return out;
}

std::string messages(std::string_view lines) {
  std::string out;
  while (!lines.empty()) {
    auto end = lines.find('\n');
    std::string_view line = lines.substr(0, end);
    lines = end == std::string_view::npos ? std::string_view{} : lines.substr(end + 1);
    if (line.size() >= 3 && line[0] == '<' && line[2] == '>' && line[1] >= '0' && line[1] <= '7') {
      line.remove_prefix(3);
    } else if (line.size() > 25 && line[10] == 'T' && line[23] == 'Z' && line[24] == ' ') {
      // The stamp fills positions 0 to 23 and the level's name starts at 25, so the message
      // follows the next space: "... error Database: x" leaves "Database: x".
      auto level = line.find(' ', 25);
      if (level != std::string_view::npos) line.remove_prefix(level + 1);
    }
    out.append(line).append("\n");
  }
  return out;
}

namespace {

std::mutex writing;

Style styleOf(int fd) {
  // Looked up once per stream: the environment and the descriptors a
  // program starts with do not change under it.
  static const Style err = isJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"))
                               ? Style::journal
                               : Style::timestamped;
  static const Style out = isJournalStream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"))
                               ? Style::journal
                               : Style::timestamped;
  return fd == STDOUT_FILENO ? out : err;
}

// The whole line in as few write() calls as the descriptor takes, so that
// lines of several threads never mix.
void emit(int fd, FILE* stream, Level level, std::string_view element, std::string_view message) {
  std::string line =
      formatLine(level, element, message, styleOf(fd), std::chrono::system_clock::now());
  std::lock_guard lock(writing);
  std::fflush(stream);  // what was printed through stdio before goes first
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      // A signal before anything was written only means trying again; any other error drops the
      // rest of the line silently.
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void write(Level level, std::string_view element, std::string_view message) {
  emit(STDERR_FILENO, stderr, level, element, message);
}

void announce(std::string_view element, std::string_view message) {
  emit(STDOUT_FILENO, stdout, Level::info, element, message);
}

}  // namespace logging
