// dominoes: the game. Options are for development, tests and screenshots.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/autoplayer.h"
#include "app/screen_list.h"
#include "config/settings.h"
#include "engine/game.h"
#include "log/log.h"
#include "online/game_room_id.h"
#include "table/match_log.h"

namespace {

// Taken while the program starts, before main: the zero of --trace-screens.
const auto kProcessStart = std::chrono::steady_clock::now();

// Takes the stream because the text is the answer to --help on stdout but part of an error on
// stderr.
void usage(FILE* out) {
  std::fputs(
      "Usage: dominoes [OPTION]...\n"
      "  or:  dominoes --autoplay [--autoplay-rules R] [--autoplay-stage N] [OPTION]...\n"
      "  or:  dominoes --autoplay --autoplay-online create:S|join:CODE [OPTION]...\n"
      "  or:  dominoes --list-screens | --help | --version\n"
      "\n"
      "  --screen NAME   start at the named screen (default: start)\n"
      "  --headless      no window and no sound device: draw into memory\n"
      "  --frames N      stop after N frames\n"
      "  --shot FILE     save the last frame as PNG when stopping\n"
      "  --size WxH      window size in pixels (default 540x960, headless 1080x1920)\n"
      "  --list-screens  print the screen names and stop\n"
      "  --autoplay      the local seat is played by touches from the main menu on: the\n"
      "                  versus-computer button (yes to the resume question), the rules\n"
      "                  button R, the stage button N, random legal drags onto open ends,\n"
      "                  taps on bones, the winner popup confirmed; every other popup on\n"
      "                  the way closed as a person does (OK on messages, points, the daily\n"
      "                  reward and the leaderboard, the age raised to 18, no to other\n"
      "                  questions); exits 0 back on the stage screen after M matches,\n"
      "                  non-zero with a line on stderr on a fault (with --frames N and\n"
      "                  --shot FILE, frame N is saved)\n"
      "  --autoplay-rules R    rules variant 0 draw, 1 block, 2 Fives (default 0)\n"
      "  --autoplay-stage N    stage 1-24 (default: the current stage of the ladder)\n"
      "  --autoplay-matches M  matches to finish (default 1)\n"
      "  --autoplay-strong     the strong opponent: the switch on the rules choice is\n"
      "                  turned to it by a touch before the rules button (without it the\n"
      "                  switch is left as the profile has it)\n"
      "  --autoplay-online create:S  online: from the main menu to the lobby, a public room\n"
      "                  for S players (2-4) under --autoplay-rules; prints \"room CODE\" once\n"
      "                  it exists, asks to start once S players are in and plays its seat\n"
      "  --autoplay-online join:CODE  online: finds the room by its code, joins, confirms\n"
      "                  the start and plays its seat. Online runs print \"status S\" for each\n"
      "                  status of the room, \"table CODE UID\" at the table, and exit 0 with\n"
      "                  \"next CODE\" in the follow-up room or \"alone\" when every other\n"
      "                  player left; 4 when not invited, 5 when the match was lost\n"
      "  --autoplay-idle-turns N  online: the first N own turns are left to time out\n"
      "  --autoplay-refuse N     online, joining: refuses N start requests, then accepts\n"
      "  --autoplay-linger N     leaves the winner popup on show N frames before closing it\n"
      "  --autoplay-exclude      online, creating: a room for 4; the last of the S players\n"
      "                  to join is left out of the match\n"
      "  --autoplay-fps F        online: headless frames paced at F a second (default 30)\n"
      "  --match-log FILE  append one JSON object a line: {\"frame\": n, \"doc\": D} for every\n"
      "                  applied game document, {\"frame\": n, \"end\": {\"winner\": uid}} when "
      "the\n"
      "                  winner popup opens\n"
      "  --trace-screens print \"screen NAME MS\" on stdout whenever a screen starts, MS being\n"
      "                  whole milliseconds since the program started\n"
      "  --help          this text\n"
      "  --version       print the version and stop\n"
      "environment: DOMINOES_SEED (reproducible deals and auto-player choices),\n"
      "  DOMINOES_OPEN_STAGES=1 (every stage open, records unchanged), DOMINOES_DEV_KEYS=1\n"
      "  (S and L save and load match.dat on the versus-computer table), DOMINOES_DATA_DIR,\n"
      "  DOMINOES_RENDERER=accelerated (draw through the graphics driver; default: software)\n",
      out);
}

// A bad command line: one line that says what is wrong, then the usage; exit 2.
[[noreturn]] void usageError(const std::string& message) {
  logging::error("dominoes", message);
  usage(stderr);
  // Each call comes before main creates the Game, so leaving by exit skips no destructor of it.
  std::exit(2);
}

// Digits only, so a sign, a blank or an empty string fails. The limit of 12 digits keeps
// std::stoll from throwing, and OUT is left alone on failure.
bool parseCount(const std::string& s, long long& out) {
  if (s.empty() || s.size() > 12) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  out = std::stoll(s);
  return true;
}

// Splits at the first x and has parseCount check both halves: "540x960" gives 540 and 960, while
// "540x" and "1x2x3" fail. W and H change only when the whole text is good.
bool parseSize(const std::string& s, int& w, int& h) {
  const auto x = s.find('x');
  long long a = 0, b = 0;
  if (x == std::string::npos || !parseCount(s.substr(0, x), a) || !parseCount(s.substr(x + 1), b))
    return false;
  if (a < 16 || b < 16 || a > 8192 || b > 8192) return false;
  w = int(a);
  h = int(b);
  return true;
}

}  // namespace

// Reads the whole command line first, then checks how the options combine, and only then creates
// the Game, registers the screens, starts one and runs it: with the auto-player, plainly, or with
// the last frame saved. The exit code is 1 when the game cannot start or the shot was not saved, 2
// for a bad option, an unknown screen or a match log that does not open, 3 when the auto-player
// stopped without a result, otherwise 0 or the auto-player's own code.
int main(int argc, char** argv) {
  engine::GameOptions options;
  std::string screen = "start", shot;
  // -1 means that --frames was not given; parseCount takes no sign, so the command line cannot
  // produce it and the tests for frames < 0 below are unambiguous.
  long long frames = -1;
  bool list = false;
  bool autoplay = false;
  AutoPlayOptions ap;
  std::string matchLog;
  bool traceScreens = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i on to the value, so the loop does not read it as an option. The next argument is
    // taken whatever it looks like: "--shot --headless" makes "--headless" the file name.
    auto value = [&](const char* what) -> std::string {
      if (i + 1 >= argc) usageError(std::string(what) + " needs a value");
      return argv[++i];
    };
    if (a == "--screen") {
      screen = value("--screen");
    } else if (a == "--headless") {
      options.headless = true;
    } else if (a == "--frames") {
      if (!parseCount(value("--frames"), frames)) usageError("--frames takes a whole number");
    } else if (a == "--shot") {
      shot = value("--shot");
    } else if (a == "--size") {
      if (!parseSize(value("--size"), options.width, options.height))
        usageError("--size takes WxH, e.g. 540x960");
    } else if (a == "--autoplay") {
      autoplay = true;
    } else if (a == "--autoplay-strong") {
      ap.strong = true;
    } else if (a == "--autoplay-online") {
      const std::string v = value("--autoplay-online");
      // The length is tested first, so v[7] exists: "create:3" has 8 characters, its digit at
      // index 7. "create:5" and "create:10" fail.
      const bool create = v.size() == 8 && v.rfind("create:", 0) == 0 && v[7] >= '2' && v[7] <= '4';
      const std::string code = v.rfind("join:", 0) == 0 ? Dominoes_Online_roomID(v.substr(5)) : "";
      if (!create && code.empty())
        usageError("--autoplay-online takes create:2, create:3, create:4 or join:CODE");
      // AutoPlayer gets "create:3" as typed, or "join:" and the code in the form
      // Dominoes_Online_roomID returned, not the raw text.
      ap.online = create ? v : "join:" + code;
    } else if (a == "--autoplay-exclude") {
      ap.exclude = true;
    } else if (a == "--autoplay-idle-turns" || a == "--autoplay-refuse" || a == "--autoplay-fps" ||
               a == "--autoplay-linger") {
      // Four options share this branch: --autoplay-fps has to lie from 10 to 300, the others from
      // 0 to 1000. The chain of conditions at its end picks the field to set, with fps as the last
      // resort, so a name added to the test above needs a case of its own there.
      long long v = 0;
      if (!parseCount(value(a.c_str()), v) || v > 1000 ||
          (a == "--autoplay-fps" && (v < 10 || v > 300)))
        usageError(a + " takes a whole number" +
                   (a == "--autoplay-fps" ? " from 10 to 300" : " up to 1000"));
      (a == "--autoplay-idle-turns" ? ap.idleTurns
       : a == "--autoplay-refuse"   ? ap.refuse
       : a == "--autoplay-linger"   ? ap.linger
                                    : ap.fps) = int(v);
    } else if (a == "--autoplay-rules" || a == "--autoplay-stage" || a == "--autoplay-matches") {
      long long v = 0;
      if (!parseCount(value(a.c_str()), v)) usageError(a + " takes a whole number");
      if (a == "--autoplay-rules") {
        const auto variant = rules::variantFromInt(v);
        if (!variant) usageError("--autoplay-rules takes 0, 1 or 2");
        ap.rules = *variant;
      } else if (a == "--autoplay-stage") {
        if (v < 1 || v > 24) usageError("--autoplay-stage takes 1 to 24");
        ap.stage = int(v);
      } else {
        if (v < 1 || v > 100000) usageError("--autoplay-matches takes 1 to 100000");
        ap.matches = int(v);
      }
    } else if (a == "--match-log") {
      matchLog = value("--match-log");
    } else if (a == "--trace-screens") {
      traceScreens = true;
    } else if (a == "--list-screens") {
      list = true;
    } else if (a == "--help" || a == "-h") {
      // Acts at once: options after it are not looked at, but a bad one before it has already
      // ended the program.
      usage(stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("dominoes %s\n", DOMINOES_VERSION);
      return 0;
    } else {
      usageError("unknown option " + a);
    }
  }
  if (!list && !autoplay) {
    // A shot alone needs just one frame. This has to come before the next test, so that
    // "--headless --shot a.png" runs one frame, while "--headless" alone is refused.
    if (frames < 0 && !shot.empty()) frames = 1;
    if (options.headless && frames < 0) usageError("--headless runs until --frames N");
  }
  options.accelerated = config::setting("RENDERER") == "accelerated";
  if (options.headless)
    options.audio = true;  // the dummy audio driver: sounds run, nothing is heard

  if (list) {
    engine::ScreenRegistry registry;
    app::registerAllScreens(registry);
    for (const auto& n : registry.names()) std::printf("%s\n", n.c_str());
    return 0;
  }
  engine::Game game(options);
  if (!game.ok()) {
    logging::error("dominoes", logging::format("cannot start: %s", game.error().c_str()));
    return 1;
  }
  app::registerAllScreens(game.screens());
  if (traceScreens) {
    // Set before game.start, so the first screen is not missed. The steady clock keeps the figure
    // free of changes to the system's time.
    game.onScreenStart([](const std::string& name) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - kProcessStart)
                          .count();
      std::printf("screen %s %lld\n", name.c_str(), static_cast<long long>(ms));
      // Stdout to a pipe is buffered in blocks; without the flush a reader would get the lines
      // late.
      std::fflush(stdout);
    });
  }
  // The name can be checked only now that the screens are registered. A failure returns instead of
  // calling usageError, so the Game is still destroyed.
  if (!game.start(screen)) {
    logging::error("dominoes", logging::format("unknown screen %s (--list-screens shows them)",
                                               screen.c_str()));
    usage(stderr);
    return 2;
  }
  if (!matchLog.empty() && !MatchLog_open(matchLog)) return 2;
  // player is read again after the run, so the AutoPlayer has to stay alive until then.
  AutoPlayer* player = autoplay ? &game.create<AutoPlayer>(ap) : nullptr;
  if (player) {
    if (!shot.empty() && frames > 1) {
      // What the auto-player sees at frame N, for checking its way by eye.
      game.run(frames - 1);
      if (!game.quitting()) {
        game.saveNextFrame(shot);
        game.frame();
      }
    } else {
      game.run(frames);
    }
    // A negative code means that the auto-player reached no result. It is tested before
    // quitting(), so that a finished run keeps its own code even when the game is closing.
    if (player->exitCode < 0) {
      if (game.quitting()) {
        logging::error("dominoes", "autoplay: the window was closed");
        return 3;
      }
      logging::error("dominoes",
                     logging::format("autoplay: stopped after %lld frames with %d of %d matches",
                                     game.frameCount(), player->finished, ap.matches));
      return 3;
    }
    return player->exitCode;
  }
  if (shot.empty()) {
    game.run(frames);
    return 0;
  }
  // The shot is the last frame: taken before it is shown.
  if (frames > 1) game.run(frames - 1);
  // A window closed early is a normal end: no shot is taken and the exit code is 0.
  if (game.quitting()) return 0;
  // The request must come before the frame it is for. With --frames 5 four frames have run by now
  // and the fifth is saved; with 1 or 0 this is the only frame.
  game.saveNextFrame(shot);
  game.frame();
  return game.lastShotSaved() ? 0 : 1;
}
