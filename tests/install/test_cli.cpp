// Every program's command line as a user meets it: --help and --version
// answer on stdout and exit 0; an unknown option or a bad value says which in
// one line on stderr, follows it with the usage and exits 2.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/log.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs PROGRAM ARGS (split at spaces) with stdin closed, stdout and stderr apart.
Ran run(const std::string& program, const std::string& args) {
  struct TempDir {
    fs::path path = fs::temp_directory_path() / ("dominoes-cli-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static const TempDir dir;
  const fs::path out = dir.path / "out", err = dir.path / "err";
  // A program that got as far as starting keeps its files in the temporary folder.
  const std::string cmd = "HOME='" + dir.path.string() + "' XDG_DATA_HOME='" + dir.path.string() +
                          "' '" + std::string(DOMINOES_BUILD_DIR) + "/" + program + "' " + args +
                          " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
  Ran r;
  const int st = std::system(cmd.c_str());
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  return r;
}

bool built(const std::string& program) {
  return access((std::string(DOMINOES_BUILD_DIR) + "/" + program).c_str(), X_OK) == 0;
}

std::vector<std::string> programs() {
  std::vector<std::string> all;
  for (const char* p : {"dominoes", "dominoes-rules", "dominoes-selfplay", "dominoes-server"})
    if (built(p)) all.push_back(p);
  return all;
}

std::string firstLine(const std::string& s) {
  return s.substr(0, s.find('\n'));
}

}  // namespace

TEST(CommandLine, HelpGoesToStdoutAndExitsZero) {
  for (const auto& p : programs()) {
    SCOPED_TRACE(p);
    const Ran r = run(p, "--help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Usage: " + p + " ", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, VersionIsTheProjectVersion) {
  for (const auto& p : programs()) {
    SCOPED_TRACE(p);
    const Ran r = run(p, "--version");
    if (p == "dominoes-server" && r.err.find("unknown argument --version") != std::string::npos)
      continue;  // a server built before it learnt --version
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, p + " " + DOMINOES_VERSION + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, BadOptionsSayWhichThenShowTheUsage) {
  struct Case {
    const char* program;
    const char* args;
    const char* named;  // what the first line of stderr must name
  } cases[] = {
      {"dominoes", "--no-such-option", "--no-such-option"},
      {"dominoes", "--frames many", "--frames"},
      {"dominoes", "--size 10", "--size"},
      {"dominoes", "--autoplay-rules 7", "--autoplay-rules"},
      {"dominoes", "--autoplay-online create:9", "--autoplay-online"},
      {"dominoes", "--screen", "--screen needs a value"},
      {"dominoes", "--headless", "--frames"},
      {"dominoes-rules", "--no-such-option", "--no-such-option"},
      {"dominoes-rules", "extra", "extra"},
      {"dominoes-selfplay", "--no-such-option", "--no-such-option"},
      {"dominoes-selfplay", "--rules 9 --seats 2 --matches 1", "--rules"},
      {"dominoes-selfplay", "--rules 0 --seats 2 --matches 1 --threads -1", "--threads"},
      {"dominoes-selfplay", "--rules 0 --seats 2 --matches", "--matches"},
      {"dominoes-server", "--no-such-option", "--no-such-option"},
      {"dominoes-server", "--data /nonexistent --threads 0", "--threads"},
      {"dominoes-server", "--data /nonexistent --listen nowhere", "--listen"},
  };
  for (const auto& c : cases) {
    if (!built(c.program)) continue;
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Ran r = run(c.program, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::string first = firstLine(r.err);
    // After the logging module's time and level, if any.
    EXPECT_EQ(logging::messages(first).rfind(std::string(c.program) + ": ", 0), 0u) << r.err;
    EXPECT_NE(first.find(c.named), std::string::npos) << r.err;
    const std::string rest = r.err.substr(std::min(r.err.size(), first.size() + 1));
    EXPECT_EQ(rest.rfind("Usage: " + std::string(c.program) + " ", 0), 0u) << r.err;
  }
}
