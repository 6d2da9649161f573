// The logging module's lines: the journal's priority prefix or the UTC time
// and level, one line per event whatever the message holds, and which stream
// is the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "log/log.h"

namespace {

using logging::Level;
using logging::Style;

// 2027-01-04T19:45:19.123Z
const auto kAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1799091919123));

TEST(Log, LinesCarryTheLevelInEitherStyle) {
  struct Case {
    Level level;
    const char* journal;
    const char* timestamped;
  } cases[] = {
      {Level::error, "<3>Database: full\n", "2027-01-04T19:45:19.123Z error Database: full\n"},
      {Level::warning, "<4>Database: full\n", "2027-01-04T19:45:19.123Z warning Database: full\n"},
      {Level::notice, "<5>Database: full\n", "2027-01-04T19:45:19.123Z notice Database: full\n"},
      {Level::info, "<6>Database: full\n", "2027-01-04T19:45:19.123Z info Database: full\n"},
      {Level::debug, "<7>Database: full\n", "2027-01-04T19:45:19.123Z debug Database: full\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::formatLine(c.level, "Database", "full", Style::journal, kAt), c.journal);
    EXPECT_EQ(logging::formatLine(c.level, "Database", "full", Style::timestamped, kAt),
              c.timestamped);
  }
  // No element: the message alone (a configuration file's "FILE:LINE: reason").
  EXPECT_EQ(logging::formatLine(Level::error, "", "a.conf:3: bad", Style::journal, kAt),
            "<3>a.conf:3: bad\n");
  // Before 1970 the milliseconds still count forwards.
  EXPECT_EQ(
      logging::formatLine(Level::info, "x", "y", Style::timestamped,
                          std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
      "1969-12-31T23:59:59.999Z info x: y\n");
}

TEST(Log, AMessageOfSeveralLinesIsOneLine) {
  struct Case {
    const char* message;
    const char* folded;
  } cases[] = {
      // As libpq words a refused connection.
      {"connection to server at \"127.0.0.1\", port 5432 failed: Connection refused\n"
       "\tIs the server running on that host and accepting TCP/IP connections?\n",
       "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused / Is the "
       "server running on that host and accepting TCP/IP connections?"},
      {"ERROR:  relation \"x\" does not exist\r\nLINE 1: SELECT * FROM x\n                      "
       "^\n",
       "ERROR:  relation \"x\" does not exist / LINE 1: SELECT * FROM x / ^"},
      {"trailing\n\n\n", "trailing"},
      {"\nleading", "leading"},
      {"a\x01"
       "b\x7f"
       "c\td",
       "a b c d"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::folded(c.message), c.folded) << c.message;
    std::string line = logging::formatLine(Level::error, "Store", c.message, Style::journal, kAt);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
}

TEST(Log, TheJournalIsTheStreamItsVariableNames) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  struct stat st {};
  ASSERT_EQ(::fstat(fileno(f), &st), 0);
  const std::string dev = std::to_string(st.st_dev), ino = std::to_string(st.st_ino);
  EXPECT_TRUE(logging::isJournalStream(fileno(f), (dev + ":" + ino).c_str()));
  for (const std::string& other : {dev + ":" + std::to_string(st.st_ino + 1), std::string(""), dev,
                                   ":" + ino, dev + ":" + ino + "x", std::string("garbage")})
    EXPECT_FALSE(logging::isJournalStream(fileno(f), other.c_str())) << other;
  EXPECT_FALSE(logging::isJournalStream(fileno(f), nullptr));
  EXPECT_FALSE(logging::isJournalStream(-1, (dev + ":" + ino).c_str()));
  std::fclose(f);
}

}  // namespace
