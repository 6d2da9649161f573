// The dominoes program's development options, run as a player's machine would run it.
#include <gtest/gtest.h>

#include <SDL2/SDL_image.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/headless.h"

namespace {

// code stays -1 unless the command exits normally; err holds what it wrote to stderr.
struct Outcome {
  int code = -1;
  std::string err;
};

// Runs the program through the shell and waits for it. The arguments go in unquoted, so a caller
// has to quote paths itself. The process id in the file name keeps test processes running side by
// side apart.
Outcome runGame(const std::string& args) {
  const std::string program = std::string(DOMINOES_BUILD_DIR) + "/dominoes";
  const auto errFile =
      std::filesystem::temp_directory_path() / ("dominoes_err_" + std::to_string(::getpid()));
  Outcome r;
  const std::string cmd = "'" + program + "' " + args + " >/dev/null 2>'" + errFile.string() + "'";
  const int status = std::system(cmd.c_str());
  // system returns a wait status, not the exit code, so it has to be unpacked first.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (FILE* f = std::fopen(errFile.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) r.err += buf;
    std::fclose(f);
  }
  std::filesystem::remove(errFile);
  return r;
}

struct ProgramTest : ::testing::Test {
  // Skipping in SetUp also keeps the test body from running, so a build without the game reports
  // skips and not failures.
  void SetUp() override {
    if (!std::filesystem::exists(std::string(DOMINOES_BUILD_DIR) + "/dominoes"))
      GTEST_SKIP() << "the game is not built in this folder";
  }
};

TEST_F(ProgramTest, HeadlessShotOfANamedScreen) {
  const auto shot = (std::filesystem::temp_directory_path() / "dominoes_engine_demo.png").string();
  // Removes a picture left by an earlier run, which could otherwise pass for this one.
  std::filesystem::remove(shot);
  const Outcome r =
      runGame("--headless --screen EngineDemo --frames 3 --size 270x480 --shot '" + shot + "'");
  ASSERT_EQ(r.code, 0) << r.err;
  SDL_Surface* png = IMG_Load(shot.c_str());
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->w, 270);
  EXPECT_EQ(png->h, 480);
  // The demo's green backdrop fills the frame's corner.
  const engine::Colour c = engine::surfacePixel(png, 2, 2);
  // Asks for a clear margin and not an exact colour: with red at 100, green has to be above 130.
  EXPECT_GT(c.g, c.r + 30);
  SDL_FreeSurface(png);
  std::filesystem::remove(shot);
}

TEST_F(ProgramTest, BadOptionsAreRefusedWithAReason) {
  struct Case {
    const char* args;
    int code;
    const char* says;
  };
  // Exit code 2 stands for a bad command line. "0x0" has the right form but is refused like "100",
  // and "--headless" alone is refused because it gives no frame count to stop at.
  const Case cases[] = {
      {"--headless --screen NoSuchScreen --frames 1", 2, "unknown screen NoSuchScreen"},
      {"--frames ten", 2, "--frames takes a whole number"},
      {"--size 100", 2, "--size takes WxH"},
      {"--size 0x0", 2, "--size takes WxH"},
      {"--screen", 2, "--screen needs a value"},
      {"--bogus", 2, "unknown option --bogus"},
      {"--headless", 2, "--headless runs until --frames N"},
  };
  for (const auto& c : cases) {
    const Outcome r = runGame(c.args);
    EXPECT_EQ(r.code, c.code) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
  }
}

TEST_F(ProgramTest, ShotIntoAMissingFolderFails) {
  const Outcome r =
      runGame("--headless --screen EngineDemo --frames 1 --shot /nonexistent-folder/x.png");
  // The options themselves are valid, so this is code 1, a failure while running, and not 2.
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot save"), std::string::npos) << r.err;
}

}  // namespace
