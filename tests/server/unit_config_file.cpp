// The configuration file's lines, in process: what counts as a comment, how
// names and values are cut, and which line a problem is on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/config_file.h"

namespace {

using server::ConfigEntry;

// Runs small configuration texts through the parser and compares the entries, or the problem, that
// come back. The parser reports in two ways: entries are returned, and a failure fills the
// optional passed by pointer. One table holds texts that must leave that optional empty, the other
// texts that must fill it and return no entries. Line numbers count from 1 and include blank and
// comment lines.
TEST(ConfigFile, LinesBecomeEntries) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;
    int lastLine;
  } cases[] = {
      {"plain", "listen = 0.0.0.0:8787\n", {{"listen", "0.0.0.0:8787"}}, 1},
      {"no spaces, no final newline", "threads=2", {{"threads", "2"}}, 1},
      {"comments and blanks", "# a\n\n   # b\n\t\nquiet = true # why\n", {{"quiet", "true"}}, 5},
      {"a '#' inside a value stays", "api-key = a#b\n", {{"api-key", "a#b"}}, 1},
      {"a tab before the comment", "sync = full\t# safe\n", {{"sync", "full"}}, 1},
      {"CRLF line ends",
       "data = /srv/d\r\nquiet = false\r\n",
       {{"data", "/srv/d"}, {"quiet", "false"}},
       2},
      {"'=' inside the value",
       "room-periods = tick=100,jumpTurn=5\n",
       {{"room-periods", "tick=100,jumpTurn=5"}},
       1},
      {"the option's dashes may stay", "--listen = 127.0.0.1:1\n", {{"listen", "127.0.0.1:1"}}, 1},
      {"an empty value is kept for the caller to judge", "api-key =\n", {{"api-key", ""}}, 1},
      {"spaces inside a value",
       "score-passphrase = two words \n",
       {{"score-passphrase", "two words"}},
       1},
  };
  // The cut is at the first '=', so "room-periods = tick=100,jumpTurn=5" keeps its later signs in
  // the value. A '#' starts a comment only at the start of a line or after a space or tab, which
  // is why "a#b" survives.
  for (const auto& c : cases) {
    std::optional<server::ConfigProblem> problem;
    auto got = server::parseConfigText(c.text, &problem);
    ASSERT_FALSE(problem) << c.what << ": " << problem->reason;
    // This has to stop the test on a mismatch, because the loop below indexes both lists by the
    // same i. As each case lists at least one entry, it also makes got.back() valid.
    ASSERT_EQ(got.size(), c.entries.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.entries[i].first) << c.what;
      EXPECT_EQ(got[i].value, c.entries[i].second) << c.what;
    }
    EXPECT_EQ(got.back().line, c.lastLine) << c.what;
  }
}

// A name is needed before the '=', and spaces, capitals and underscores in it are refused.
TEST(ConfigFile, MalformedLinesAreNamedByNumber) {
  struct Case {
    std::string text;
    int line;
  } cases[] = {
      {"quiet\n", 1},      {"# fine\nlisten = 1\n\nwhat is this\n", 4},
      {"= 5\n", 1},        {"two words = 5\n", 1},
      {"Listen = 1\n", 1}, {"a = 1\nb_c = 2\n", 2},
  };
  for (const auto& c : cases) {
    std::optional<server::ConfigProblem> problem;
    auto got = server::parseConfigText(c.text, &problem);
    ASSERT_TRUE(problem) << c.text;
    EXPECT_EQ(problem->line, c.line) << c.text;
    EXPECT_FALSE(problem->reason.empty());
    // In the last case "a = 1" is a good line before the bad one, and it must be dropped too.
    EXPECT_TRUE(got.empty()) << "nothing of a bad file is used";
  }
}

}  // namespace
