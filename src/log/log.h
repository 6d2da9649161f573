#pragma once
// Diagnostics of every program of the project, one event a line as
// "Element: message" with a level:
//  - when the stream is systemd's journal (JOURNAL_STREAM names it), each line
//    starts with the sd-daemon priority prefix ("<3>" for an error), which
//    `journalctl -p` filters on; the journal adds the time itself;
//  - anywhere else, with the UTC time (ISO 8601) and the level's name:
//    "2027-01-04T19:45:19.123Z error Database: the store does not answer".
// A message of several lines (PostgreSQL's, say) is folded into one.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace logging {

// syslog's numbers, as the journal reads them.
enum class Level { error = 3, warning = 4, notice = 5, info = 6, debug = 7 };
std::string_view levelName(Level level);

enum class Style { journal, timestamped };

// The line as it is written, its '\n' included.
std::string formatLine(Level level, std::string_view element, std::string_view message, Style style,
                       std::chrono::system_clock::time_point at);
// `message` on one line: line breaks (and the blanks that indent what
// follows) become " / ", other control characters spaces, trailing ones go.
std::string folded(std::string_view message);
// Is the open descriptor `fd` the stream that `journalStream` (the value of
// JOURNAL_STREAM, "DEVICE:INODE") names?
bool isJournalStream(int fd, const char* journalStream);

// printf's formatting into a string, for messages of numbers and C strings.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// What lines of this module say without their time and level or priority
// prefix ("Element: message\n" each): for tests that read what was logged.
std::string messages(std::string_view lines);

// Writes one line to stderr: diagnostics.
void write(Level level, std::string_view element, std::string_view message);
// Writes one line to stdout: what a supervisor or a test waits for, such as
// the server's "listening on" line.
void announce(std::string_view element, std::string_view message);

inline void error(std::string_view element, std::string_view message) {
  write(Level::error, element, message);
}
inline void warning(std::string_view element, std::string_view message) {
  write(Level::warning, element, message);
}
inline void notice(std::string_view element, std::string_view message) {
  write(Level::notice, element, message);
}
inline void info(std::string_view element, std::string_view message) {
  write(Level::info, element, message);
}
inline void debug(std::string_view element, std::string_view message) {
  write(Level::debug, element, message);
}

}  // namespace logging
