// The dominoes-rules binary driven through a pipe, one request a line.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

// The tool as a child process with its standard input and output on pipes.
class RulesTool {
 public:
  // If the binary is missing or a pipe can't be made, pid_, to_ and from_ keep their -1. Later
  // calls then fail softly: send() returns, readLine() gives "" and finish() gives -1, so a test
  // reports failures instead of hanging.
  RulesTool() {
    // Writing to a child that has already ended would otherwise kill the whole test process. With
    // the signal ignored, write() returns an error and send() just stops. The setting is
    // process-wide and stays in force after this object is gone.
    signal(SIGPIPE, SIG_IGN);
    const std::string path = std::string(DOMINOES_BUILD_DIR) + "/dominoes-rules";
    if (access(path.c_str(), X_OK) != 0) {
      ADD_FAILURE() << "build the dominoes-rules target first: " << path;
      return;
    }
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The pipe ends become the child's standard input and output, after which the four original
      // descriptors go. Closing in[1] matters most: a child holding the write end of its own input
      // would never see end of input, and finish() would wait forever.
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
      // Reached only when execl() fails. _exit() skips the exit handlers and stdio buffers copied
      // from the test process, and finish() then reports 127.
      _exit(127);
    }
    // The parent drops the child's ends. While it held out[1], read() could not report end of
    // output after the child ended, and readLine() would sit out its full minute instead.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // The order counts: the closed input tells the tool to end, and the closed output makes a
  // blocked write fail rather than wait for a reader. Only then can waitpid() be expected to
  // return. After finish() pid_ is -1, so the child is not waited for twice.
  ~RulesTool() {
    closeInput();
    if (from_ >= 0) close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // write() may accept only part of a long text, so the loop goes on from the first unsent byte. A
  // failed write is not reported here; it shows up as a missing answer in the next readLine().
  void send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(to_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  // The next answer line; "" when the tool ended or nothing came in time.
  std::string readLine() {
    if (from_ < 0) return "";
    // The deadline covers the whole line, not each read, so output that trickles in without a line
    // end cannot extend the wait beyond 60 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      // One read may bring several answers or half of one. The buffer is searched before polling,
      // and what follows the line end stays in buffer_ for the next call; polling first could wait
      // for bytes that are already here.
      const size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      // A timeout and an interrupted poll() are treated alike: the loop goes round again, and the
      // deadline check above decides whether to give up.
      if (poll(&p, 1, int(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, size_t(n));
    }
  }

  // Sends one request line and parses its answer.
  json ask(const json& request) { return askLine(request.dump()); }
  json askLine(const std::string& line) {
    send(line + "\n");
    const std::string answer = readLine();
    // With exceptions turned off, a bad or empty answer becomes a discarded value. The check below
    // then fails with the request and the raw answer in its message, where an exception would show
    // neither.
    json j = json::parse(answer, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "answer to " << line << ": " << answer;
    return j;
  }

  // Resetting to_ makes repeated calls harmless, which is needed because finish() and the
  // destructor both come through here.
  void closeInput() {
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

  // Ends the input and returns the exit status, or -1 when killed by a signal.
  int finish() {
    // The tool ends by itself once its input is closed, so this must come before the wait. Output
    // is not drained here, so callers read the answers they asked for first. A second call returns
    // -1, because pid_ has been reset.
    closeInput();
    if (pid_ <= 0) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

// A two-to-four-seat document; each seat is {uid, hand, points}. A hand given
// as null leaves "hand" out, as the database does for empty lists.
struct SeatSpec {
  // The hand is json rather than a vector so that nullptr can stand for "no hand field". A braced
  // list such as {"12", "00"} turns into a JSON array of two codes.
  std::string uid;
  json hand;
  int points = 0;
};

// Builds the match document most requests carry. The match map sits in "data" beside the seats, so
// "match" shares its key space with the uids. A null match leaves the key out, which stands for an
// empty table. The cases below call rules 0 draw, 1 block and 2 Fives.
json makeDoc(int rules, const std::vector<SeatSpec>& seats, const json& match,
             const std::string& turn) {
  json doc;
  doc["order"] = json::array();
  doc["data"] = json::object();
  for (const SeatSpec& s : seats) {
    doc["order"].push_back(s.uid);
    json rec = {{"points", s.points}};
    if (!s.hand.is_null()) rec["hand"] = s.hand;
    doc["data"][s.uid] = rec;
  }
  if (!match.is_null()) doc["data"]["match"] = match;
  doc["matchInitData"] = {{"rules", rules}};
  doc["playerTurn"] = turn;
  return doc;
}

// Maps of a table with one tile. "0" holds the first tile, and a line string starts with the pip
// of the centre and gains one pip per laid tile: "L": "234" after the origin 25 means 23 and then
// 34. The last character is the open end. A double at the centre adds U, D and its own code under
// "S", as in kLone55.
const json kLone25 = {{"0", "25"}, {"L", "2"}, {"R", "5"}};
const json kLone14 = {{"0", "14"}, {"L", "1"}, {"R", "4"}};
const json kLone55 = {{"0", "55"}, {"L", "5"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}};

// Asks for an answer that must be a success and unwraps it. A refusal fails the check with the
// request and the answer, then yields null, so the caller's comparison can still run.
json result(RulesTool& tool, const json& request) {
  const json a = tool.ask(request);
  EXPECT_EQ(a.value("ok", false), true) << request.dump() << " -> " << a.dump();
  return a.contains("result") ? a["result"] : json();
}

// In nlohmann braces, a list whose elements are all pairs starting with a string becomes an
// object, and other lists become arrays. So {"3", "5"} is an array, while {{"L", 1}, {"R", 4}} is
// an object.
struct Case {
  std::string name;
  json request;
  json result;
};

// All cases go through one process, so a case that upsets the tool also shows in those after it.
// The final check wants a normal exit with status 0 once the input is closed.
void expectResults(const std::vector<Case>& cases) {
  RulesTool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(result(tool, c.request), c.result);
  }
  EXPECT_EQ(tool.finish(), 0);
}

// The first tile fills both lines whichever key is given. Later tiles append one pip, so 44 on
// "54" gives "544". Re-rooting moves the centre to the first double on a line and turns the way
// back into the opposite line. For 25 with L "233", the 33 becomes the centre, L is left with "3",
// and R runs 3-2-5 as "325". "0" still names the tile laid first, and "S" names the new centre.
TEST(RulesTool, MatchLinesOps) {
  expectResults({
      {"add first double",
       {{"op", "add"}, {"match", json::object()}, {"tile", "00"}, {"line_key", "R"}},
       {{"0", "00"}, {"L", "0"}, {"R", "0"}, {"U", "0"}, {"D", "0"}, {"S", "00"}}},
      {"add first tile",
       {{"op", "add"}, {"match", json::object()}, {"tile", "36"}, {"line_key", "L"}},
       {{"0", "36"}, {"L", "3"}, {"R", "6"}}},
      {"add on a line",
       {{"op", "add"},
        {"match", {{"0", "25"}, {"L", "23"}, {"R", "5"}}},
        {"tile", "34"},
        {"line_key", "L"}},
       {{"0", "25"}, {"L", "234"}, {"R", "5"}}},
      {"add a double: one pip, not re-rooted",
       {{"op", "add"},
        {"match", {{"0", "25"}, {"L", "2"}, {"R", "54"}}},
        {"tile", "44"},
        {"line_key", "R"}},
       {{"0", "25"}, {"L", "2"}, {"R", "544"}}},
      {"reroot on L",
       {{"op", "reroot"}, {"match", {{"0", "25"}, {"L", "233"}, {"R", "5"}}}},
       {{"0", "25"}, {"L", "3"}, {"R", "325"}, {"U", "3"}, {"D", "3"}, {"S", "33"}}},
      {"reroot on R",
       {{"op", "reroot"}, {"match", {{"0", "14"}, {"L", "1"}, {"R", "466"}}}},
       {{"0", "14"}, {"L", "641"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}},
      {"reroot unchanged", {{"op", "reroot"}, {"match", kLone25}}, kLone25},
      {"reroot empty", {{"op", "reroot"}, {"match", json::object()}}, json::object()},
  });
}

TEST(RulesTool, TableOfALoneTileInFull) {
  // The hands play no part in the expected layout; they only make the document complete. Numbers
  // in JSON compare by value, so the whole coordinates expected here also match answers written as
  // 540.0.
  const json doc = makeDoc(0, {{"a", {"12"}}, {"b", {"34"}}}, kLone25, "a");
  const json tile = {{"dominoe", "25"},
                     {"line_key", ""},
                     {"owner", nullptr},
                     {"child", nullptr},
                     {"endpoint", 1},
                     {"origin", 1},
                     {"spinner", 0},
                     {"pips", {"2", "", "5", ""}},
                     {"distances", {50, 25, 50, 25}},
                     {"dir", 0},
                     {"angle", 0},
                     {"x", 540},
                     {"y", 960}};
  // Only these three fields are replaced, which pins down what "w" and "center" affect: w 100
  // halves the default distances, and the centre moves x and y. Pips, links and flags must stay as
  // they were.
  json scaled = tile;
  scaled.update({{"distances", {25, 12.5, 25, 12.5}}, {"x", 0}, {"y", -10}});
  expectResults({
      {"defaults", {{"op", "table"}, {"doc", doc}}, {{"match", kLone25}, {"tiles", {tile}}}},
      {"unit and centre",
       {{"op", "table"}, {"doc", doc}, {"w", 100}, {"center", {0, -10}}},
       {{"match", kLone25}, {"tiles", {scaled}}}},
      {"empty table",
       {{"op", "table"}, {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"34"}}}, nullptr, "a")}},
       {{"match", json::object()}, {"tiles", json::array()}}},
  });
}

TEST(RulesTool, TableIsReRootedLinkedAndBent) {
  RulesTool tool;
  // The stored map has 66 at the end of R and no "S" yet. The table op must re-root it first, so
  // the tiles come back from the new centre outwards: 66, then 46, then 14, all on L.
  const json doc =
      makeDoc(2, {{"a", {"12"}}, {"b", {"34"}}}, {{"0", "14"}, {"L", "1"}, {"R", "466"}}, "a");
  // The owner is the neighbour on the centre side and the child the next one outwards, null where
  // there is none. Origin marks the tile laid first, here 14, and spinner marks the double at the
  // centre, so after a re-root they are different tiles. The 66 remains an endpoint although it
  // has a child, because its other lines are open.
  struct Want {
    std::string code, line_key;
    json owner, child;
    int endpoint, origin, spinner;
    double x, y;
  };
  struct BoxCase {
    std::string name;
    json box;  // null: the default box
    std::vector<Want> tiles;
  };
  // Half a tile is 50 long and 25 wide. The 66 lies crosswise, so 46 is 25 + 50 = 75 to its left,
  // at 465. Straight on, 14 follows at 50 + 50 = 100 further, at 365. When bent, 14 hangs below
  // 46, flush with its left end at 415: x is 415 + 25 = 440 and y is 960 + 25 + 50 = 1035.
  const std::vector<BoxCase> cases = {
      {"wide box: straight",
       {{"left", 0}, {"right", 1080}},
       {{"66", "", nullptr, "46", 1, 0, 1, 540, 960},
        {"46", "L", "66", "14", 0, 0, 0, 465, 960},
        {"14", "L", "46", nullptr, 1, 1, 0, 365, 960}}},
      // With the box unknown (-4) any tile right of x 296 bends its line.
      {"default box: bent",
       nullptr,
       {{"66", "", nullptr, "46", 1, 0, 1, 540, 960},
        {"46", "L", "66", "14", 0, 0, 0, 465, 960},
        {"14", "L", "46", nullptr, 1, 1, 0, 440, 1035}}},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    json req = {{"op", "table"}, {"doc", doc}};
    // The key is left out for the default case, since the point is what the tool does when no box
    // is given at all.
    if (!c.box.is_null()) req["box"] = c.box;
    const json r = result(tool, req);
    EXPECT_EQ(r["match"],
              json({{"0", "14"}, {"L", "641"}, {"R", "6"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}));
    // This one is fatal, unlike the checks around it, because the loop below indexes the answer by
    // the expected count.
    ASSERT_EQ(r["tiles"].size(), c.tiles.size());
    for (size_t i = 0; i < c.tiles.size(); ++i) {
      const Want& w = c.tiles[i];
      const json& t = r["tiles"][i];
      SCOPED_TRACE(w.code);
      EXPECT_EQ(t["dominoe"], w.code);
      EXPECT_EQ(t["line_key"], w.line_key);
      EXPECT_EQ(t["owner"], w.owner);
      EXPECT_EQ(t["child"], w.child);
      EXPECT_EQ(t["endpoint"], w.endpoint);
      EXPECT_EQ(t["origin"], w.origin);
      EXPECT_EQ(t["spinner"], w.spinner);
      EXPECT_EQ(t["x"].get<double>(), w.x);
      EXPECT_EQ(t["y"].get<double>(), w.y);
    }
  }
  EXPECT_EQ(tool.finish(), 0);
}

// In m25 the open pips are 2, on the origin itself, and 6, at the end of 56. Tile 26 therefore
// matches both 25 and 56, and of the given hand only 16 and 22 fit, in hand order. In the spinner
// case L and R of the 55 are already covered, so 15 goes to U, the first line still free. On an
// empty table the answer is L, even though the 66 to play against is not there.
TEST(RulesTool, OpenEndsAndMatching) {
  // Three lines show a 3 and one a 5. The endpoints op lists each distinct pip once, while
  // endpoints_in_map keeps an entry per line, with U and D present even under rules 0.
  const json m33 = {{"0", "33"}, {"L", "3"}, {"R", "35"}, {"U", "3"}, {"D", "3"}, {"S", "33"}};
  const json m25 = {{"0", "25"}, {"L", "2"}, {"R", "56"}};
  const std::vector<SeatSpec> seats = {{"a", {"12"}}, {"b", {"44"}}};
  const json d25 = makeDoc(0, seats, m25, "a");
  expectResults({
      {"endpoints, draw", {{"op", "endpoints"}, {"doc", makeDoc(0, seats, m33, "a")}}, {"3", "5"}},
      {"endpoints, Fives", {{"op", "endpoints"}, {"doc", makeDoc(2, seats, m33, "a")}}, {"3", "5"}},
      {"endpoints, empty table",
       {{"op", "endpoints"}, {"doc", makeDoc(0, seats, nullptr, "a")}},
       json::array()},
      {"endpoints in map",
       {{"op", "endpoints_in_map"}, {"doc", makeDoc(0, seats, m33, "a")}},
       {{"L", "3"}, {"R", "5"}, {"U", "3"}, {"D", "3"}}},
      {"valid, empty table: the whole hand",
       {{"op", "valid"},
        {"doc", makeDoc(0, {{"a", {"56", "12", "00"}}, {"b", {"44"}}}, nullptr, "a")}},
       {"56", "12", "00"}},
      {"valid, given hand",
       {{"op", "valid"}, {"doc", d25}, {"hand", {"16", "34", "22", "01"}}},
       {"16", "22"}},
      {"valid, hand of the seat to move", {{"op", "valid"}, {"doc", d25}}, {"12"}},
      {"matches: origin and a line end",
       {{"op", "endpoint_matches"}, {"doc", d25}, {"tile", "26"}},
       {"25", "56"}},
      {"matches: none", {{"op", "endpoint_matches"}, {"doc", d25}, {"tile", "34"}}, json::array()},
      {"line of move against the origin",
       {{"op", "line_of_move"},
        {"doc", makeDoc(0, seats, kLone25, "a")},
        {"tile", "56"},
        {"against", "25"}},
       "R"},
      {"line of move against the origin, lower pip",
       {{"op", "line_of_move"},
        {"doc", makeDoc(0, seats, kLone25, "a")},
        {"tile", "24"},
        {"against", "25"}},
       "L"},
      {"line of move against a line end",
       {{"op", "line_of_move"}, {"doc", d25}, {"tile", "16"}, {"against", "56"}},
       "R"},
      {"line of move against the spinner, Fives",
       {{"op", "line_of_move"},
        {"doc",
         makeDoc(2, seats,
                 {{"0", "55"}, {"L", "50"}, {"R", "52"}, {"U", "5"}, {"D", "5"}, {"S", "55"}},
                 "a")},
        {"tile", "15"},
        {"against", "55"}},
       "U"},
      {"line of move on an empty table",
       {{"op", "line_of_move"},
        {"doc", makeDoc(0, seats, nullptr, "a")},
        {"tile", "34"},
        {"against", "66"}},
       "L"},
  });
}

TEST(RulesTool, TurnsBoneyardAndEnds) {
  // The open ends are 3 and 4. Hands such as 12 and 56 match neither, which the stuck and blocked
  // cases rely on.
  const json m34 = {{"0", "34"}, {"L", "3"}, {"R", "4"}};
  // Seat a has reached 150 points while b has no hand left and is to move. Both end conditions
  // hold at once, so the answer shows which is looked at first.
  const json fives150 = makeDoc(2, {{"a", {"12"}, 150}, {"b", nullptr, 20}}, m34, "b");
  // A missing hand counts as an empty one. In Fives it ends the round, not the match: b is left
  // with 56 and 12, that is 11 + 3 = 14, which rounds to an award of 15. In a blocked game the pip
  // totals decide, so 12 with 3 beats 56 with 11. For 15 against 06 both totals are 6, and a wins
  // as the earlier seat although b is to move.
  expectResults({
      {"first player, highest double",
       {{"op", "first_player"},
        {"doc", makeDoc(0, {{"a", {"66", "12"}}, {"b", {"55", "00"}}}, nullptr, "b")}},
       "a"},
      {"first player, Fives 55 over 46",
       {{"op", "first_player"}, {"doc", makeDoc(2, {{"a", {"46"}}, {"b", {"55"}}}, nullptr, "a")}},
       "b"},
      {"next player wraps",
       {{"op", "next_player"},
        {"doc", makeDoc(0, {{"A", {"12"}}, {"B", {"34"}}, {"C", {"56"}}}, nullptr, "C")}},
       "A"},
      {"boneyard of the block variant",
       {{"op", "boneyard"}, {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"56"}}}, m34, "a")}},
       json::array()},
      {"stuck: nobody matches 3 or 4",
       {{"op", "stuck"}, {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"56"}}}, m34, "a")}},
       true},
      {"not stuck: b holds a 4",
       {{"op", "stuck"}, {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a")}},
       false},
      {"not stuck: the draw boneyard holds tiles",
       {{"op", "stuck"}, {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"56"}}}, m34, "a")}},
       false},
      {"not stuck: empty table",
       {{"op", "stuck"}, {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"56"}}}, nullptr, "a")}},
       false},
      {"who done: missing hand",
       {{"op", "who_done"}, {"doc", makeDoc(0, {{"a", {"12"}}, {"b", nullptr}}, m34, "a")}},
       "b"},
      {"who done: nobody",
       {{"op", "who_done"}, {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"56"}}}, m34, "a")}},
       ""},
      {"fives who done", {{"op", "fives_who_done"}, {"doc", fives150}}, "a"},
      {"fives who done: nobody",
       {{"op", "fives_who_done"},
        {"doc", makeDoc(2, {{"a", {"12"}, 145}, {"b", {"56"}}}, m34, "a")}},
       ""},
      {"end check: 150 before the empty hand",
       {{"op", "end_check"}, {"doc", fives150}},
       {{"check", "winner"}, {"uid", "a"}}},
      {"end check: Fives round end with its award",
       {{"op", "end_check"}, {"doc", makeDoc(2, {{"a", nullptr}, {"b", {"56", "12"}}}, m34, "b")}},
       {{"check", "round_end"}, {"uid", "a"}, {"award", 15}}},
      {"end check: empty hand wins the draw match",
       {{"op", "end_check"}, {"doc", makeDoc(0, {{"a", {"12"}}, {"b", nullptr}}, m34, "a")}},
       {{"check", "winner"}, {"uid", "b"}}},
      {"end check: blocked, lowest total",
       {{"op", "end_check"}, {"doc", makeDoc(1, {{"a", {"56"}}, {"b", {"12"}}}, m34, "a")}},
       {{"check", "blocked"}, {"uid", "b"}}},
      {"end check: blocked, equal totals go to the earlier seat",
       {{"op", "end_check"}, {"doc", makeDoc(1, {{"a", {"15"}}, {"b", {"06"}}}, m34, "b")}},
       {{"check", "blocked"}, {"uid", "a"}}},
      {"end check: turn",
       {{"op", "end_check"}, {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"46"}}}, m34, "b")}},
       {{"check", "turn"}, {"uid", "b"}}},
  });
}

// A full set has 28 tiles. Three are in hands and one is on the table, which leaves 24. Their
// order is not checked.
TEST(RulesTool, BoneyardHoldsEveryTileNotInPlay) {
  RulesTool tool;
  const json doc =
      makeDoc(0, {{"a", {"12", "00"}}, {"b", {"56"}}}, {{"0", "34"}, {"L", "3"}, {"R", "4"}}, "a");
  const json r = result(tool, {{"op", "boneyard"}, {"doc", doc}});
  std::set<std::string> got;
  for (const json& c : r) got.insert(c.get<std::string>());
  // A set drops repeats, so equal sizes prove that no tile is listed twice.
  EXPECT_EQ(got.size(), r.size());
  EXPECT_EQ(got.size(), 24u);
  for (const char* inPlay : {"12", "00", "56", "34"}) EXPECT_EQ(got.count(inPlay), 0u) << inPlay;
  EXPECT_EQ(tool.finish(), 0);
}

// In draw, a double's priority is its pip and other tiles get -1. In Fives the open ends are added
// up and score only as a multiple of five. On the lone 14, tile 16 on L leaves 6 + 4 = 10, worth
// 10. Tile 44 on R counts both halves, 1 + 8 = 9, worth 0. A lone 55 counts 10 under "S", so 05
// keeps the sum at 10 on whichever line, and the tie goes to L.
TEST(RulesTool, RankingAndScoring) {
  // Seat a can play all three tiles on 25: 55 and 56 on the 5, and 12 on the 2. That lets the
  // options case check the order as well as the content. Where a request brings its own "hand", it
  // takes the place of the seat's.
  const std::vector<SeatSpec> seats = {{"a", {"55", "56", "12"}}, {"b", {"44"}}};
  expectResults({
      {"options, draw: highest double first, then in order added",
       {{"op", "options"}, {"doc", makeDoc(0, seats, kLone25, "a")}},
       {{{"dominoe", "55"}, {"line_key", "R"}, {"priority", 5}},
        {{"dominoe", "56"}, {"line_key", "R"}, {"priority", -1}},
        {{"dominoe", "12"}, {"line_key", "L"}, {"priority", -1}}}},
      {"best, draw",
       {{"op", "best"}, {"doc", makeDoc(0, seats, kLone25, "a")}},
       {{"dominoe", "55"}, {"line_key", "R"}, {"priority", 5}}},
      {"best, Fives: 05 on the first of four equal lines",
       {{"op", "best"}, {"doc", makeDoc(2, {{"a", {"25", "05"}}, {"b", {"44"}}}, kLone55, "a")}},
       {{"dominoe", "05"}, {"line_key", "L"}, {"points", 10}, {"priority", 10}}},
      {"best: no playable tile",
       {{"op", "best"}, {"doc", makeDoc(1, {{"a", {"34"}}, {"b", {"44"}}}, kLone25, "a")}},
       nullptr},
      {"options, Fives, given hand",
       {{"op", "options"}, {"doc", makeDoc(2, seats, kLone14, "b")}, {"hand", {"16", "44"}}},
       {{{"dominoe", "16"}, {"line_key", "L"}, {"points", 10}, {"priority", 10}},
        {{"dominoe", "44"}, {"line_key", "R"}, {"points", 0}, {"priority", 0}}}},
      {"opening, draw: the highest double only",
       {{"op", "hand_first"},
        {"doc", makeDoc(0, {{"a", {"12", "34", "00"}}, {"b", {"44"}}}, nullptr, "a")}},
       {"00"}},
      {"opening, draw: no double, any tile",
       {{"op", "hand_first"},
        {"doc", makeDoc(0, {{"a", {"12", "34", "56"}}, {"b", {"01"}}}, nullptr, "a")},
        {"hand", {"12", "34", "56"}}},
       {"12", "34", "56"}},
      {"opening, Fives: 55 only",
       {{"op", "hand_first"},
        {"doc", makeDoc(2, {{"a", {"46", "55", "03"}}, {"b", {"01"}}}, nullptr, "a")}},
       {"55"}},
      {"opening, Fives: nothing scores, falling priority",
       {{"op", "hand_first"},
        {"doc", makeDoc(2, {{"a", {"03", "11"}}, {"b", {"01"}}}, nullptr, "a")}},
       {"11", "03"}},
      {"line points, lone origin",
       {{"op", "line_points"}, {"doc", makeDoc(2, seats, kLone14, "a")}},
       {{"L", 1}, {"R", 4}}},
      {"line points, lone spinner",
       {{"op", "line_points"}, {"doc", makeDoc(2, {{"a", {"12"}}, {"b", {"44"}}}, kLone55, "a")}},
       {{"S", 10}}},
      {"points of move: 16 on L",
       {{"op", "points_of_move"},
        {"doc", makeDoc(2, {{"a", {"16", "44"}}, {"b", {"01"}}}, kLone14, "a")},
        {"tile", "16"},
        {"line_key", "L"}},
       10},
      {"points of move: 44 on R counts twice",
       {{"op", "points_of_move"},
        {"doc", makeDoc(2, {{"a", {"16", "44"}}, {"b", {"01"}}}, kLone14, "a")},
        {"tile", "44"},
        {"line_key", "R"}},
       0},
  });
}

TEST(RulesTool, Rounding) {
  std::vector<Case> cases;
  // Rounds to the nearest multiple of five: 2 falls to 0 and 3 rises to 5, 7 falls to 5 and 8
  // rises to 10. With whole numbers there is never a tie.
  for (auto [v, r] : std::vector<std::pair<int, int>>{
           {0, 0}, {1, 0}, {2, 0}, {3, 5}, {4, 5}, {5, 5}, {7, 5}, {8, 10}, {13, 15}, {149, 150}}) {
    cases.push_back({std::to_string(v), {{"op", "round"}, {"value", v}}, r});
  }
  expectResults(cases);
}

TEST(RulesTool, DealsAndNewRounds) {
  RulesTool tool;
  struct DealCase {
    int rules;
    std::vector<std::string> order;
    size_t handSize;
  };
  // Four seats get 6 tiles each, 24 of the 28, because 7 each would use up the set. The number of
  // seats decides this, not rules 2: the two-seat Fives round further down deals 7.
  for (const DealCase& c : std::vector<DealCase>{
           {0, {"a", "b"}, 7}, {1, {"a", "b", "c"}, 7}, {2, {"a", "b", "CPU_1", "CPU_2"}, 6}}) {
    SCOPED_TRACE(c.order.size());
    const json req = {{"op", "deal"}, {"rules", c.rules}, {"order", c.order}, {"seed", 42}};
    const json d = result(tool, req);
    EXPECT_EQ(d["order"], c.order);
    EXPECT_EQ(d["matchInitData"], json({{"rules", c.rules}}));
    EXPECT_FALSE(d["data"].contains("match"));
    EXPECT_FALSE(d["data"].contains("lastMove"));
    // Shared by all seats of a deal, so the insert below fails for a tile that appears twice in
    // one hand or in two hands.
    std::set<std::string> seen;
    for (const std::string& uid : c.order) {
      EXPECT_EQ(d["data"][uid]["hand"].size(), c.handSize);
      EXPECT_EQ(d["data"][uid]["points"], 0);
      for (const json& t : d["data"][uid]["hand"]) EXPECT_TRUE(seen.insert(t).second);
    }
    // The same seed deals the same match; the seat to move follows the first-player rule.
    EXPECT_EQ(result(tool, req), d);
    EXPECT_EQ(result(tool, {{"op", "first_player"}, {"doc", d}}), d["playerTurn"]);
  }

  // The old round has points, a laid tile and a seat without a hand. A new round must keep the
  // points, order and rules, clear the table and deal to both seats again. The opener comes from
  // the request here, not from the first-player rule.
  const json fives = makeDoc(2, {{"a", {"12"}, 40}, {"b", nullptr, 15}}, kLone14, "b");
  const json next =
      result(tool, {{"op", "new_round"}, {"doc", fives}, {"opener", "b"}, {"seed", 1}});
  EXPECT_EQ(next["playerTurn"], "b");
  EXPECT_EQ(next["order"], json({"a", "b"}));
  EXPECT_EQ(next["matchInitData"], json({{"rules", 2}}));
  EXPECT_FALSE(next["data"].contains("match"));
  EXPECT_EQ(next["data"]["a"]["points"], 40);
  EXPECT_EQ(next["data"]["b"]["points"], 15);
  EXPECT_EQ(next["data"]["a"]["hand"].size(), 7u);
  EXPECT_EQ(next["data"]["b"]["hand"].size(), 7u);
  EXPECT_EQ(tool.finish(), 0);
}

// Without a seed every request deals afresh; with one it deals the same again.
TEST(RulesTool, UnseededDealsDifferAndSeededOnesRepeat) {
  RulesTool tool;
  const json fives = makeDoc(2, {{"a", {"12"}, 40}, {"b", nullptr, 15}}, kLone14, "b");
  // Both ops that deal go through the same steps, as each takes an optional "seed".
  struct SeedCase {
    const char* name;
    json request;
  };
  const json deal = {{"op", "deal"}, {"rules", 0}, {"order", {"a", "b", "c"}}};
  const json round = {{"op", "new_round"}, {"doc", fives}, {"opener", "b"}};
  for (const SeedCase& c : std::vector<SeedCase>{{"deal", deal}, {"new_round", round}}) {
    SCOPED_TRACE(c.name);
    // Three seats hold 21 of the 28 tiles: two fresh deals alike by chance
    // would be a one in billions event.
    std::set<json> deals;
    // Only "data" is kept, which holds the hands. Equal deals fall together in the set, so three
    // entries mean three different deals.
    for (int i = 0; i < 3; ++i) deals.insert(result(tool, c.request)["data"]);
    EXPECT_EQ(deals.size(), 3u) << "unseeded requests dealt the same tiles";

    // A copy, so that c.request stays without a seed for the deal in between.
    json seeded = c.request;
    seeded["seed"] = 7;
    const json first = result(tool, seeded);
    result(tool, c.request);  // an unseeded deal between does not change a seeded one
    EXPECT_EQ(result(tool, seeded), first);
  }
  EXPECT_EQ(tool.finish(), 0);
}

TEST(RulesTool, MovesAndDraws) {
  RulesTool tool;
  // No double is in a's hand, so any of its tiles may open. The line key may be empty here, as
  // there is no line yet to choose.
  const json opening =
      makeDoc(1, {{"a", {"12", "34", "56"}}, {"b", {"01", "02", "03"}}}, nullptr, "a");
  json next = result(
      tool, {{"op", "move"}, {"doc", opening}, {"tile", "34"}, {"line_key", ""}, {"draw", 2}});
  // The "draw" of 2 is only recorded in lastMove and adds no tiles: a had three, played one and
  // has two left.
  EXPECT_EQ(next["data"]["a"]["hand"], json({"12", "56"}));
  EXPECT_EQ(next["data"]["match"], json({{"0", "34"}, {"L", "3"}, {"R", "4"}}));
  EXPECT_EQ(next["playerTurn"], "b");
  EXPECT_EQ(next["data"]["lastMove"],
            json({{"player_uid", "a"}, {"dominoe", "34"}, {"draw", 2}, {"points", 0}}));

  // b holds 03, which matches the 3 on L.
  next = result(tool, {{"op", "move"}, {"doc", next}, {"tile", "03"}, {"line_key", "L"}});
  EXPECT_EQ(next["data"]["match"]["L"], "30");
  EXPECT_EQ(next["data"]["b"]["hand"], json({"01", "02"}));
  EXPECT_EQ(next["data"]["lastMove"]["draw"], 0);

  // A pass in the block variant when nothing fits: the map stays.
  const json m34 = {{"0", "34"}, {"L", "3"}, {"R", "4"}};
  // Passing is allowed only because 12 fits neither 3 nor 4 and the block variant has no boneyard
  // to draw from. An empty tile code means a pass.
  const json passDoc = makeDoc(1, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a");
  next = result(tool, {{"op", "move"}, {"doc", passDoc}, {"tile", ""}, {"line_key", ""}});
  EXPECT_EQ(next["data"]["match"], m34);
  EXPECT_EQ(next["playerTurn"], "b");
  EXPECT_EQ(next["data"]["lastMove"]["dominoe"], "");

  // A Fives move scores and credits the mover.
  const json f = makeDoc(2, {{"a", {"16", "44"}, 20}, {"b", {"01"}}}, kLone14, "a");
  next = result(tool, {{"op", "move"}, {"doc", f}, {"tile", "16"}, {"line_key", "L"}});
  EXPECT_EQ(next["data"]["a"]["points"], 30);
  EXPECT_EQ(next["data"]["lastMove"]["points"], 10);

  // A re-rooting move leaves the map as added; readers re-root it.
  const json r =
      makeDoc(0, {{"a", {"66"}}, {"b", {"01"}}}, {{"0", "14"}, {"L", "1"}, {"R", "46"}}, "a");
  next = result(tool, {{"op", "move"}, {"doc", r}, {"tile", "66"}, {"line_key", "R"}});
  EXPECT_EQ(next["data"]["match"]["R"], "466");
  EXPECT_EQ(result(tool, {{"op", "table"}, {"doc", next}})["match"]["S"], "66");

  // A stored map still waiting for its re-root is re-rooted before the move.
  const json waiting = makeDoc(0, {{"a", {"56", "23"}}, {"b", {"01"}}},
                               {{"0", "14"}, {"L", "1"}, {"R", "466"}}, "a");
  next = result(tool, {{"op", "move"}, {"doc", waiting}, {"tile", "56"}, {"line_key", "R"}});
  EXPECT_EQ(next["data"]["match"],
            json({{"0", "14"}, {"L", "641"}, {"R", "65"}, {"U", "6"}, {"D", "6"}, {"S", "66"}}));

  // Drawing appends to the hand of the seat to move.
  const json drawDoc = makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a");
  next = result(tool, {{"op", "draw"}, {"doc", drawDoc}, {"tile", "66"}});
  EXPECT_EQ(next["data"]["a"]["hand"], json({"12", "66"}));
  EXPECT_EQ(next["playerTurn"], "a");
  EXPECT_EQ(tool.finish(), 0);
}

// Several cases are one step away from a legal request, so the refusal has one cause. Tile 35
// would fit the 3 on L in m34, which leaves the key "X" or the draw of -1 to blame. On the lone 55
// it would fit U by its pip, but rules 0 plays only L and R. Tile 66 is held by nobody, so only
// the block variant forbids drawing it.
TEST(RulesTool, IllegalMovesAndDrawsAreRefused) {
  const json m34 = {{"0", "34"}, {"L", "3"}, {"R", "4"}};
  const std::vector<std::pair<std::string, json>> cases = {
      {"tile not in the hand",
       {{"op", "move"},
        {"doc", makeDoc(1, {{"a", {"35"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "46"},
        {"line_key", "R"}}},
      {"tile that does not fit the line",
       {{"op", "move"},
        {"doc", makeDoc(1, {{"a", {"35", "12"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "35"},
        {"line_key", "R"}}},
      {"U while the variant plays only L and R",
       {{"op", "move"},
        {"doc", makeDoc(0, {{"a", {"35"}}, {"b", {"46"}}}, kLone55, "a")},
        {"tile", "35"},
        {"line_key", "U"}}},
      {"opening against the highest double",
       {{"op", "move"},
        {"doc", makeDoc(0, {{"a", {"12", "00"}}, {"b", {"46"}}}, nullptr, "a")},
        {"tile", "12"},
        {"line_key", "L"}}},
      {"pass while holding a playable tile",
       {{"op", "move"},
        {"doc", makeDoc(1, {{"a", {"35"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", ""},
        {"line_key", ""}}},
      {"pass while the boneyard holds tiles",
       {{"op", "move"},
        {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", ""},
        {"line_key", ""}}},
      {"bad line key",
       {{"op", "move"},
        {"doc", makeDoc(1, {{"a", {"35"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "35"},
        {"line_key", "X"}}},
      {"negative draw",
       {{"op", "move"},
        {"doc", makeDoc(1, {{"a", {"35"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "35"},
        {"line_key", "L"},
        {"draw", -1}}},
      {"draw a tile from another hand",
       {{"op", "draw"},
        {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "46"}}},
      {"draw a laid tile",
       {{"op", "draw"},
        {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "34"}}},
      {"draw in the block variant",
       {{"op", "draw"},
        {"doc", makeDoc(1, {{"a", {"12"}}, {"b", {"46"}}}, m34, "a")},
        {"tile", "66"}}},
      {"add a tile that does not fit",
       {{"op", "add"}, {"match", kLone25}, {"tile", "34"}, {"line_key", "L"}}},
      {"add a laid tile", {{"op", "add"}, {"match", kLone25}, {"tile", "25"}, {"line_key", "L"}}},
      {"line of move against a tile that is not an open end",
       {{"op", "line_of_move"},
        {"doc",
         makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, {{"0", "25"}, {"L", "21"}, {"R", "5"}}, "a")},
        {"tile", "16"},
        {"against", "25"}}},
      {"line of move that does not fit",
       {{"op", "line_of_move"},
        {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, kLone25, "a")},
        {"tile", "34"},
        {"against", "25"}}},
      {"line of move against a tile not on the table",
       {{"op", "line_of_move"},
        {"doc", makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, kLone25, "a")},
        {"tile", "56"},
        {"against", "66"}}},
  };
  RulesTool tool;
  for (const auto& [name, req] : cases) {
    SCOPED_TRACE(name);
    const json a = tool.ask(req);
    EXPECT_EQ(a["ok"], false) << a.dump();
    // An error must come with a text for the caller. Asking for more than that would tie the test
    // to the wording.
    EXPECT_TRUE(a["error"].is_string() && !a["error"].get<std::string>().empty());
  }
  EXPECT_EQ(tool.finish(), 0);
}

TEST(RulesTool, BadRequestsGetErrorAnswers) {
  // A valid document from which the bad ones are made by a single change, so that a refusal points
  // to that change.
  const json good = makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, kLone25, "a");
  // Starts from a well-formed document and overwrites the hands, which lets a case put in values
  // of any shape. The parameters are taken by value so they can be moved into the document.
  auto withHands = [](json a, json b, json match) {
    json d = makeDoc(0, {{"a", {"12"}}, {"b", {"46"}}}, match, "a");
    d["data"]["a"]["hand"] = std::move(a);
    d["data"]["b"]["hand"] = std::move(b);
    return d;
  };
  json noOrder = good;
  noOrder.erase("order");
  json strangeTurn = good;
  strangeTurn["playerTurn"] = "z";
  json badRules = good;
  badRules["matchInitData"]["rules"] = 3;
  // Requests are raw text here, since some are not JSON at all. Codes have the lower pip first,
  // which makes "21" ill-formed, and pips stop at 6, which rules out "99". An L line of "252"
  // steps from 2 to 5 and so lays the origin 25 again. A line of "3" does not start with a pip of
  // the origin, and "S": "55" names a double that was never laid.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"not JSON", "hello"},
      {"cut short", R"({"op": "round", "value": 1)"},
      {"a list", "[1, 2]"},
      {"null", "null"},
      {"no op", "{}"},
      {"op not a text", R"({"op": 3})"},
      {"unknown op", R"({"op": "fly"})"},
      {"missing argument", R"({"op": "round"})"},
      {"text for a number", R"({"op": "round", "value": "13"})"},
      {"fraction", R"({"op": "round", "value": 1.5})"},
      {"negative", R"({"op": "round", "value": -3})"},
      {"huge", R"({"op": "round", "value": 123456789012345678901234567890})"},
      {"doc missing", R"({"op": "valid"})"},
      {"doc as text", json({{"op", "valid"}, {"doc", good.dump()}}).dump()},
      {"doc without order", json({{"op", "valid"}, {"doc", noOrder}}).dump()},
      {"turn not a seat", json({{"op", "valid"}, {"doc", strangeTurn}}).dump()},
      {"rules out of range", json({{"op", "valid"}, {"doc", badRules}}).dump()},
      {"ill-formed code in a hand",
       json({{"op", "valid"}, {"doc", withHands({"12", "7x"}, {"46"}, kLone25)}}).dump()},
      {"code not canonical",
       json({{"op", "valid"}, {"doc", withHands({"21"}, {"46"}, kLone25)}}).dump()},
      {"tile twice in a hand",
       json({{"op", "valid"}, {"doc", withHands({"12", "12"}, {"46"}, kLone25)}}).dump()},
      {"tile in two hands",
       json({{"op", "valid"}, {"doc", withHands({"12"}, {"12"}, kLone25)}}).dump()},
      {"tile in a hand and on the table",
       json({{"op", "valid"}, {"doc", withHands({"25"}, {"46"}, kLone25)}}).dump()},
      {"lines that do not start at the origin",
       json({{"op", "table"},
             {"doc", withHands({"12"}, {"46"}, {{"0", "25"}, {"L", "3"}, {"R", "5"}})}})
           .dump()},
      {"line with a non-pip",
       json({{"op", "table"},
             {"doc", withHands({"12"}, {"46"}, {{"0", "25"}, {"L", "2x"}, {"R", "5"}})}})
           .dump()},
      {"tile laid twice",
       json({{"op", "table"},
             {"doc", withHands({"12"}, {"46"}, {{"0", "25"}, {"L", "252"}, {"R", "5"}})}})
           .dump()},
      {"spinner that is not the centre",
       json({{"op", "table"},
             {"doc",
              withHands(
                  {"12"}, {"46"},
                  {{"0", "25"}, {"L", "2"}, {"R", "5"}, {"U", "5"}, {"D", "5"}, {"S", "55"}})}})
           .dump()},
      {"hand argument not a list", json({{"op", "valid"}, {"doc", good}, {"hand", "12"}}).dump()},
      {"hand argument with a tile twice",
       json({{"op", "valid"}, {"doc", good}, {"hand", {"12", "12"}}}).dump()},
      {"hand argument with a laid tile",
       json({{"op", "options"}, {"doc", good}, {"hand", {"25"}}}).dump()},
      {"hand argument with a bad code",
       json({{"op", "hand_first"}, {"doc", good}, {"hand", {"99"}}}).dump()},
      {"tile not a code", json({{"op", "endpoint_matches"}, {"doc", good}, {"tile", "5"}}).dump()},
      {"tile a number", json({{"op", "endpoint_matches"}, {"doc", good}, {"tile", 25}}).dump()},
      {"laid tile asked to match",
       json({{"op", "endpoint_matches"}, {"doc", good}, {"tile", "25"}}).dump()},
      {"match not an object", R"({"op": "reroot", "match": "{}"})"},
      {"match with a bad line", R"({"op": "reroot", "match": {"0": "25", "L": 2, "R": "5"}})"},
      {"line key",
       json({{"op", "points_of_move"}, {"doc", good}, {"tile", "12"}, {"line_key", "l"}}).dump()},
      {"w zero", json({{"op", "table"}, {"doc", good}, {"w", 0}}).dump()},
      {"centre of one number", json({{"op", "table"}, {"doc", good}, {"center", {1}}}).dump()},
      {"box edge a text", json({{"op", "table"}, {"doc", good}, {"box", {{"left", "a"}}}}).dump()},
      {"deal one seat", R"({"op": "deal", "rules": 0, "order": ["a"]})"},
      {"deal five seats", R"({"op": "deal", "rules": 0, "order": ["a", "b", "c", "d", "e"]})"},
      {"deal a seat twice", R"({"op": "deal", "rules": 0, "order": ["a", "a"]})"},
      {"deal rules 3", R"({"op": "deal", "rules": 3, "order": ["a", "b"]})"},
      {"deal seed a fraction", R"({"op": "deal", "rules": 0, "order": ["a", "b"], "seed": 1.5})"},
      {"new round for a stranger",
       json({{"op", "new_round"}, {"doc", good}, {"opener", "z"}}).dump()},
  };
  RulesTool tool;
  for (const auto& [name, line] : lines) {
    SCOPED_TRACE(name);
    const json a = tool.askLine(line);
    EXPECT_EQ(a["ok"], false) << a.dump();
    EXPECT_TRUE(a["error"].is_string() && !a["error"].get<std::string>().empty());
  }
  EXPECT_EQ(tool.finish(), 0);
}

// These lines strain the parser and the answer writer: deep nesting, bytes that are not UTF-8, a
// number beyond the range of a double. The op name with bad bytes is a trap of its own, since an
// error text quoting it must still come out as JSON that askLine() can parse. A line of only
// blanks does get an error, unlike an empty one.
TEST(RulesTool, HostileLinesNeverStopIt) {
  RulesTool tool;
  // The string with the zero byte is built with an explicit length. Without it the text would stop
  // at the zero and become a valid round request, which would be answered with success.
  const std::vector<std::string> lines = {
      std::string(100000, '['),
      std::string(50000, '[') + std::string(50000, ']'),
      "{\"op\": \"fly\xff\xfe\"}",
      "{\"op\": \"unknown \xc3\"}",
      std::string("{\"op\": \"round\", \"value\": 1}\0garbage", 36),
      "{\"op\": \"table\", \"doc\": {\"order\": [\"a\", \"b\"], \"data\": {\"a\": {\"hand\": "
      "[\"12\"]}}}}",
      "{\"op\": \"round\", \"value\": 1e400}",
      "\t \t",
  };
  for (const std::string& line : lines) {
    const json a = tool.askLine(line);
    // The message shows only the start of the line, as some are 100000 characters long.
    EXPECT_EQ(a["ok"], false) << line.substr(0, 60);
  }
  // Still answering, in order.
  EXPECT_EQ(result(tool, {{"op", "round"}, {"value", 3}}), 5);
  EXPECT_EQ(tool.finish(), 0);
}

TEST(RulesTool, EachAnswerIsFlushedBeforeTheNextRequest) {
  RulesTool tool;
  // The answer arrives while the tool still waits for more input.
  for (int v : {1, 3, 8}) {
    // The line ends in "\r\n", so this also checks that a carriage return before the line end does
    // no harm.
    tool.send(json({{"op", "round"}, {"value", v}}).dump() + "\r\n");
    // If the tool kept answers in a buffer until its input closed, this would return "" after the
    // deadline, and the discarded value would not equal the expected answer.
    const json a = json::parse(tool.readLine(), nullptr, false);
    // Whole-number division rounds to the nearest five: 1 gives 3 / 5 * 5 = 0, 3 gives 5 and 8
    // gives 10.
    EXPECT_EQ(a, json({{"ok", true}, {"result", (v + 2) / 5 * 5}}));
  }
  EXPECT_EQ(tool.finish(), 0);
}

TEST(RulesTool, EmptyLinesGetNoAnswerAndEndOfInputEndsIt) {
  RulesTool tool;
  // Both requests are written before the input closes, so the tool finds the end of input right
  // after an unfinished line. 4 and 6 both round to 5.
  tool.send("\n\n{\"op\": \"round\", \"value\": 4}\n\n{\"op\": \"round\", \"value\": 6}");
  tool.closeInput();
  // Compared as text, not as JSON, which fixes the key order and the blanks after colons and
  // commas as part of the output format.
  EXPECT_EQ(tool.readLine(), R"({"ok": true, "result": 5})");
  // The last line has no line end and is still answered.
  EXPECT_EQ(tool.readLine(), R"({"ok": true, "result": 5})");
  // Nothing is left after two answers, so the empty lines produced no output of their own.
  EXPECT_EQ(tool.readLine(), "");
  EXPECT_EQ(tool.finish(), 0);
}

}  // namespace
