// dominoes-server-load: drives a dominoes-server on loopback and prints
// figures. Phases, each bounded in count and time:
//   single  sequential node writes and reads on one connection (latency)
//   hold    N concurrent event streams opened, held, and reached by one write
//   rooms   R rooms of L listeners, W writes per second spread over the
//           rooms for S seconds; latency from the send of each write to its
//           arrival at every listener
// It starts its own server (--server PATH, a temporary data folder) or uses a
// running one (--connect 127.0.0.1:PORT). Loopback only.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "load_client.h"
#include "server_process.h"

namespace {

namespace asio = loadclient::asio;
namespace beast = loadclient::beast;
namespace http = loadclient::http;
using tcp = loadclient::tcp;
using Clock = std::chrono::steady_clock;
using json = nlohmann::json;
using loadclient::nowNs;

struct Options {
  // The defaults give 1,000 rooms of 4 listeners, so 4,000 streams, and 2,000 writes a second for
  // 20 seconds: 40,000 writes, two a second in each room, and 160,000 expected deliveries.
  std::string serverBin;
  std::string connect;  // host:port of a running server (or several, comma-separated)
  int processes = 1;    // servers to start on --store
  std::string store;    // postgresql://... shared by the started servers
  std::vector<std::string> serverArgs;  // passed on to a server this driver starts
  std::string phases = "single,hold,rooms";
  int singleOps = 2000;
  int streams = 10000;
  int holdSeconds = 10;
  int rooms = 1000;
  int listeners = 4;
  int rate = 2000;
  int seconds = 20;
  int writers = 32;
  int threads = 4;
  bool holdDuringRooms = false;  // keep the held streams open through the rooms phase
};

void usage() {
  std::cout << "usage: dominoes-server-load [--server PATH | --connect 127.0.0.1:PORT] [options]\n"
               "  --server-arg ARG    one more argument for the started server (repeatable)\n"
               "  --connect A,B,...   several running servers: streams and writers go round-robin\n"
               "  --processes N       start N servers on --store (default 1)\n"
               "  --store URL         the PostgreSQL store the started servers share\n"
               "  --phases LIST       single,hold,rooms (default all)\n"
               "  --single-ops N      sequential writes and reads (2000)\n"
               "  --streams N         streams held in the hold phase (10000)\n"
               "  --hold-seconds S    how long they are held (10)\n"
               "  --rooms R           rooms (1000)\n"
               "  --listeners L       listeners per room (4)\n"
               "  --rate W            writes per second in the rooms phase (2000)\n"
               "  --seconds S         length of the rooms phase (20)\n"
               "  --writers K         writer connections (32)\n"
               "  --threads T         I/O threads for the streams (4)\n"
               "  --hold-during-rooms keep the held streams open while the rooms run\n";
}

// ---- statistics ----

void printSummary(const char* what, const loadclient::Summary& s) {
  std::printf("  %-28s n=%-8zu p50=%8.3f ms  p99=%8.3f ms  max=%8.3f ms  mean=%8.3f ms\n", what,
              s.n, s.p50, s.p99, s.max, s.mean);
}

// ---- event-stream listeners ----

struct Shared {
  std::atomic<int> connected{0};  // got the first put
  std::atomic<int> failed{0};
  // Falls again when an opened stream ends, unlike `connected`, which only grows. closeStreams
  // waits on this one, openStreams on `connected` and `failed`.
  std::atomic<int> open{0};
  std::atomic<long long> events{0};
  // Guards `latencies` alone; the other fields are atomics that the I/O threads change without it.
  std::mutex mutex;
  std::vector<double> latencies;  // ms, one per delivered write per listener
  // Off until the rooms phase has its listeners ready, so nothing that arrives while they open is
  // taken for a sample.
  std::atomic<bool> record{false};
  std::atomic<std::int64_t> holdMarker{0};  // the hold phase's probe write
  std::atomic<int> probeSeen{0};
  std::atomic<std::int64_t> lastProbeNs{0};
};

class Listener : public loadclient::EventStream {
 public:
  // `shared` is kept by reference and used from the I/O threads, so it must outlive them. `ready_`
  // needs no lock, because each read of a stream is started by the handler of the one before.
  Listener(asio::io_context& io, tcp::endpoint ep, std::string target, Shared& shared)
      : EventStream(io, ep, std::move(target)), shared_(shared) {}

 private:
  void onOpen() override { shared_.open++; }

  void onEnd(bool wasOpen) override {
    // A stream that opened but ended before its first event is counted neither as connected nor as
    // failed; the deadline in openStreams covers that case.
    if (wasOpen)
      shared_.open--;
    else
      shared_.failed++;
  }

  void onEvent(std::string_view ev) override {
    shared_.events++;
    if (ev.find("event: keep-alive") != std::string_view::npos) return;
    // The first event other than a keep-alive carries the node's present state, not a timed write.
    // It only marks the stream as ready.
    if (!ready_) {
      ready_ = true;
      shared_.connected++;
      return;
    }
    // The writer puts {"t": <send time in ns>, ...} at the room's "m".
    auto at = ev.find("\"t\":");
    if (at == std::string_view::npos) return;
    // The match `"t":` is four characters long, so the number begins at + 4, and strtoll stops at
    // the comma or brace after it: {"t":123,"s":4} gives 123.
    std::int64_t sent = std::strtoll(ev.data() + at + 4, nullptr, 10);
    // Comparable with `sent` because the writer's stamp comes from the same steady clock in this
    // same process.
    std::int64_t now = nowNs();
    if (sent == shared_.holdMarker.load()) {
      shared_.probeSeen++;
      std::int64_t prev = shared_.lastProbeNs.load();
      // Keeps the latest arrival of all threads. A failed exchange reloads `prev`, so the loop
      // ends once this time is stored or a later one is already there: arrivals at 103 and 105
      // leave 105 in either order.
      while (now > prev && !shared_.lastProbeNs.compare_exchange_weak(prev, now)) {
      }
      return;
    }
    if (!shared_.record) return;
    std::lock_guard lock(shared_.mutex);
    // Nanoseconds to milliseconds: a difference of 2,500,000 is stored as 2.5.
    shared_.latencies.push_back((now - sent) / 1e6);
  }

  Shared& shared_;
  bool ready_ = false;
};

// Opens `targets` as streams with at most `inFlight` connecting at once, and
// waits (bounded) until each has its first put or failed.
// Stream i goes to server i % eps.size(), as a round-robin balancer would.
std::vector<std::shared_ptr<Listener>> openStreams(asio::io_context& io,
                                                   const std::vector<tcp::endpoint>& eps,
                                                   const std::vector<std::string>& targets,
                                                   Shared& shared, std::chrono::seconds deadline) {
  std::vector<std::shared_ptr<Listener>> out;
  out.reserve(targets.size());
  auto until = Clock::now() + deadline;
  const int inFlight = 256;
  for (const auto& t : targets) {
    // Started less settled streams are those still connecting: with 300 started, 40 connected and
    // 4 failed, 256 are in flight and the next one waits. Past the deadline the rest are started
    // without waiting.
    while (static_cast<int>(out.size()) - shared.connected - shared.failed >= inFlight &&
           Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // `out.size()` is the number of the stream about to be added, so with three servers streams 0,
    // 1, 2, 3 go to servers 0, 1, 2, 0.
    auto l = std::make_shared<Listener>(io, eps[out.size() % eps.size()], t, shared);
    l->start();
    out.push_back(l);
  }
  // The counters cover everything that used this Shared, so the comparison holds only if it
  // started from zero; that is why each phase has its own.
  while (shared.connected + shared.failed < static_cast<int>(targets.size()) &&
         Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return out;
}

void closeStreams(std::vector<std::shared_ptr<Listener>>& streams, Shared& shared) {
  // stop only posts the closing. The I/O threads must still be running to carry it out and lower
  // `open` through onEnd, which the loop below awaits for at most 20 seconds.
  for (auto& s : streams) s->stop();
  auto until = Clock::now() + std::chrono::seconds(20);
  while (shared.open > 0 && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  streams.clear();
}

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Steps `i` past the value, so the loop doesn't read it as an option. Throws when the command
    // line ends first.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    auto number = [&]() {
      std::string v = value();
      char* end = nullptr;
      // Digits must reach the end of the word: 12x stops at x and is refused, as are negative
      // counts and those over ten million. What passes therefore fits an int.
      long n = std::strtol(v.c_str(), &end, 10);
      if (!end || *end || n < 0 || n > 10'000'000)
        throw std::runtime_error(a + ": not a count: " + v);
      return static_cast<int>(n);
    };
    if (a == "--help") {
      usage();
      std::exit(0);
    } else if (a == "--server") {
      o.serverBin = value();
    } else if (a == "--server-arg") {
      o.serverArgs.push_back(value());
    } else if (a == "--connect") {
      o.connect = value();
    } else if (a == "--processes") {
      // atoi turns a word that is no number into 0, which is lifted to one server.
      o.processes = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--store") {
      o.store = value();
    } else if (a == "--phases") {
      o.phases = value();
    } else if (a == "--single-ops") {
      o.singleOps = number();
    } else if (a == "--streams") {
      o.streams = number();
    } else if (a == "--hold-seconds") {
      o.holdSeconds = std::min(number(), 120);
    } else if (a == "--rooms") {
      // Never 0, because write numbers are later taken modulo the rooms.
      o.rooms = std::max(1, number());
    } else if (a == "--listeners") {
      o.listeners = std::max(1, number());
    } else if (a == "--rate") {
      // Never 0, because the due time of each write is divided by the rate.
      o.rate = std::max(1, number());
    } else if (a == "--seconds") {
      o.seconds = std::clamp(number(), 1, 300);
    } else if (a == "--writers") {
      // At least one, as rooms are shared out modulo the writers; the upper bound matters because
      // each writer is a thread with its own connection.
      o.writers = std::clamp(number(), 1, 512);
    } else if (a == "--hold-during-rooms") {
      o.holdDuringRooms = true;
    } else if (a == "--threads") {
      // With no thread running the io_context, no stream would ever connect.
      o.threads = std::clamp(number(), 1, 64);
    } else {
      throw std::runtime_error("unknown argument " + a);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a socket whose other end is gone would otherwise kill the process; ignored, it
  // comes back as an error code that HttpClient can act on.
  signal(SIGPIPE, SIG_IGN);
  Options opt;
  // Set before the arguments are read, so that --server overrides it.
  opt.serverBin = testsupport::serverBinary();
  try {
    parseArgs(argc, argv, opt);
  } catch (const std::exception& e) {
    std::cerr << "load: " << e.what() << "\n";
    usage();
    return 2;
  }
  // The child server inherits the raised limit too.
  std::printf("file descriptor limit: %llu\n", loadclient::raiseFdLimit());

  std::vector<std::unique_ptr<testsupport::ServerProcess>> children;
  std::vector<tcp::endpoint> eps;
  if (!opt.connect.empty()) {
    std::string list = opt.connect;
    for (std::size_t at = 0; at <= list.size();) {
      auto comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      std::string one = list.substr(at, comma - at);
      at = comma + 1;
      auto colon = one.rfind(':');
      std::string host = one.substr(0, colon);
      int port = colon == std::string::npos ? 0 : std::atoi(one.c_str() + colon + 1);
      if (host != "127.0.0.1" && host != "localhost") {
        std::cerr << "load: loopback only\n";
        return 2;
      }
      // Also reached when the piece has no colon, since the port is then 0.
      if (port <= 0) return 1;
      eps.emplace_back(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    }
  } else {
    if (opt.serverBin.empty()) {
      std::cerr << "load: give --server PATH or --connect 127.0.0.1:PORT\n";
      return 2;
    }
    // Streams and writers are spread over all the servers, so a write taken by one must reach
    // listeners on another; the common store is what links them.
    if (opt.processes > 1 && opt.store.empty()) {
      std::cerr << "load: several processes need --store postgresql://...\n";
      return 2;
    }
    for (int i = 0; i < opt.processes; ++i) {
      // The request log goes nowhere: at thousands of requests a second it is
      // the terminal, not the server, that would be measured.
      testsupport::ServerProcess::Options server;
      server.binary = opt.serverBin;
      // Its writes go to the player's node as scratch data, which a server in
      // service refuses (only a name and a picture live there).
      server.args = {"--unchecked-user-nodes"};
      if (!opt.store.empty()) {
        server.args.push_back("--store");
        server.args.push_back(opt.store);
      }
      server.args.insert(server.args.end(), opt.serverArgs.begin(), opt.serverArgs.end());
      server.keepStderr = false;
      try {
        children.push_back(std::make_unique<testsupport::ServerProcess>(std::move(server)));
        eps.emplace_back(asio::ip::make_address("127.0.0.1"),
                         static_cast<unsigned short>(children.back()->port()));
      } catch (const std::exception& e) {
        std::cerr << "load: " << e.what() << "\n";
        return 1;
      }
    }
  }
  // The single phase, the sign-ups and the hold phase's probe write use the first server only.
  tcp::endpoint ep = eps.front();
  for (const auto& e : eps) std::printf("server: 127.0.0.1:%d\n", e.port());

  // Outlive every listener and the I/O threads that run them.
  Shared holdShared, roomShared;
  asio::io_context io;
  // Keeps run() from returning while no stream has been started yet, or between two phases.
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> ioThreads;
  for (int i = 0; i < opt.threads; ++i) ioThreads.emplace_back([&] { io.run(); });
  int exitCode = 0;

  try {
    loadclient::HttpClient client(ep);
    auto [st, body] = client.request(http::verb::post, "/v1/accounts:signUp?key=local-dev-key",
                                     R"({"returnSecureToken":true})");
    // With exceptions off, a body that isn't JSON gives a discarded value, for which is_object is
    // false, so the error below can show the answer itself.
    auto acct = json::parse(body, nullptr, false);
    if (st != 200 || !acct.is_object())
      throw std::runtime_error("sign-up failed: " + std::to_string(st) + " " + body);
    std::string uid = acct["localId"], token = acct["idToken"];
    std::string home = "/db/Users/" + uid;
    // Declared outside the hold phase so that its streams can stay open through the rooms phase
    // and be closed after it.
    std::vector<std::shared_ptr<Listener>> held;
    // Builds the end of a node's URL: q("print=silent") gives .json?auth=TOKEN&print=silent.
    auto q = [&](const std::string& extra = "") {
      return ".json?auth=" + token + (extra.empty() ? "" : "&" + extra);
    };

    if (opt.phases.find("single") != std::string::npos) {
      std::printf("\n[single] %d sequential writes, then %d reads, one keep-alive connection\n",
                  opt.singleOps, opt.singleOps);
      std::vector<double> w, r;
      int errors = 0;
      for (int i = 0; i < opt.singleOps; ++i) {
        // Every round overwrites the same small node, so the stored data doesn't grow while the
        // latency is measured.
        std::string v = json{{"i", i}, {"name", "player"}}.dump();
        auto t0 = Clock::now();
        auto res = client.request(http::verb::put, home + "/single/v" + q(), v);
        w.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // A refused request keeps its place among the samples and is only counted here.
        if (res.first != 200) ++errors;
      }
      for (int i = 0; i < opt.singleOps; ++i) {
        auto t0 = Clock::now();
        auto res = client.request(http::verb::get, home + "/single/v" + q(), "");
        r.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (res.first != 200) ++errors;
      }
      printSummary("write (PUT, answered)", loadclient::summarize(w));
      printSummary("read (GET)", loadclient::summarize(r));
      std::printf("  errors: %d\n", errors);
      auto sw = loadclient::summarize(w), sr = loadclient::summarize(r);
      std::printf("  goal median < 1 ms: write %s, read %s\n", sw.p50 < 1 ? "met" : "NOT met",
                  sr.p50 < 1 ? "met" : "NOT met");
    }

    if (opt.phases.find("hold") != std::string::npos && opt.streams > 0) {
      std::printf("\n[hold] %d concurrent streams on one node, held %d s\n", opt.streams,
                  opt.holdSeconds);
      Shared& shared = holdShared;
      // All streams watch the same node, so a single write has to be sent out to every one of
      // them.
      std::vector<std::string> targets(static_cast<std::size_t>(opt.streams), home + "/hold" + q());
      auto t0 = Clock::now();
      auto streams = openStreams(io, eps, targets, shared, std::chrono::seconds(120));
      double openS = std::chrono::duration<double>(Clock::now() - t0).count();
      std::printf("  opened: %d with first put, %d failed, in %.2f s\n", shared.connected.load(),
                  shared.failed.load(), openS);
      auto holdUntil = Clock::now() + std::chrono::seconds(opt.holdSeconds);
      while (Clock::now() < holdUntil) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // One write reaches every held stream: proof they are still open.
      std::int64_t marker = nowNs();
      // Stored before the write is sent; otherwise the first listeners reached wouldn't recognise
      // the probe and would leave it uncounted.
      shared.holdMarker = marker;
      client.request(http::verb::put, home + "/hold/m" + q("print=silent"),
                     "{\"t\":" + std::to_string(marker) + "}");
      auto until = Clock::now() + std::chrono::seconds(30);
      // A stream that closed during the hold stays in `connected` but can't see the probe, so the
      // wait needs its 30-second end.
      while (shared.probeSeen < shared.connected && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::printf(
          "  still open after %d s: %d; one write reached %d of them, the last after %.1f ms\n",
          opt.holdSeconds, shared.open.load(), shared.probeSeen.load(),
          (shared.lastProbeNs.load() - marker) / 1e6);
      std::printf("  goal %d streams held: %s\n", opt.streams,
                  shared.probeSeen >= opt.streams ? "met" : "NOT met");
      // Of the printed goals only this one affects the exit code; the latency goals are just
      // reported.
      if (shared.probeSeen < opt.streams) exitCode = 1;
      if (opt.holdDuringRooms) {
        held = std::move(streams);
      } else {
        closeStreams(streams, shared);
      }
    }

    if (opt.phases.find("rooms") != std::string::npos) {
      std::printf(
          "\n[rooms] %d rooms x %d listeners, %d writes/s for %d s over %d writer connections%s\n",
          opt.rooms, opt.listeners, opt.rate, opt.seconds, opt.writers,
          held.empty() ? ""
                       : (", " + std::to_string(held.size()) + " held streams still open").c_str());
      Shared& shared = roomShared;
      // Writer k owns the rooms r with r % writers == k, in a player's node
      // of its own, so that writes of different writers touch different
      // nodes as in play (rooms are separate records); on a shared store
      // they then run side by side.
      std::vector<std::string> owners(static_cast<std::size_t>(opt.writers)), tokens(owners.size());
      for (std::size_t k = 0; k < owners.size(); ++k) {
        auto [sst, sbody] =
            client.request(http::verb::post, "/v1/accounts:signUp?key=local-dev-key",
                           R"({"returnSecureToken":true})");
        auto a = json::parse(sbody, nullptr, false);
        if (sst != 200 || !a.is_object()) throw std::runtime_error("sign-up failed: " + sbody);
        owners[k] = "/db/Users/" + a["localId"].get<std::string>();
        tokens[k] = a["idToken"].get<std::string>();
      }
      // Room 33 with 32 writers belongs to writer 1 and lies at rooms/r33 under that writer's
      // account. authOf picks the token by the same rule, so path and token always match.
      auto roomPath = [&](int r) {
        std::size_t k = static_cast<std::size_t>(r % opt.writers);
        return owners[k] + "/rooms/r" + std::to_string(r);
      };
      auto authOf = [&](int r, const std::string& extra) {
        return ".json?auth=" + tokens[static_cast<std::size_t>(r % opt.writers)] +
               (extra.empty() ? "" : "&" + extra);
      };
      std::vector<std::string> targets;
      // The listeners of one room stand next to each other in the list, so with several servers
      // the round-robin puts them on different ones.
      for (int r = 0; r < opt.rooms; ++r)
        for (int l = 0; l < opt.listeners; ++l) targets.push_back(roomPath(r) + authOf(r, ""));
      auto streams = openStreams(io, eps, targets, shared, std::chrono::seconds(120));
      std::printf("  listeners ready: %d, failed %d\n", shared.connected.load(),
                  shared.failed.load());
      shared.record = true;

      std::atomic<long long> sent{0}, writeErrors{0}, lateStarts{0};
      std::mutex wmutex;
      std::vector<double> writeMs;
      // A little ahead, to let the writer threads start before write 0 is due.
      auto start = Clock::now() + std::chrono::milliseconds(100);
      // Widened before multiplying, since ten million a second for 300 seconds is 3e9 and
      // overflows an int. The product in `due` below stays under 3e18, which a long long holds.
      long long total = static_cast<long long>(opt.rate) * opt.seconds;
      std::vector<std::thread> writers;
      for (int k = 0; k < opt.writers; ++k) {
        writers.emplace_back([&, k] {
          loadclient::HttpClient c(eps[static_cast<std::size_t>(k) % eps.size()]);
          std::vector<double> mine;
          for (long long i = 0; i < total; ++i) {
            // Every writer walks all the numbers and keeps those of its own rooms. With 1,000
            // rooms and 32 writers, write 1033 goes to room 33 and so to writer 1. One room's
            // writes thus stay in order on one connection; with more writers than rooms the
            // surplus ones send nothing.
            if (static_cast<int>(i % opt.rooms) % opt.writers != k) continue;
            // Due times are fixed by the write's number, not by when the last answer came: at
            // 2,000 a second write 3 is due 1.5 ms after the start. A slow answer therefore
            // doesn't lower the rate asked for.
            auto due = start + std::chrono::nanoseconds(i * 1'000'000'000LL / opt.rate);
            // Late means the writer was still busy with an earlier write; sleep_until then returns
            // at once and it catches up.
            if (Clock::now() > due + std::chrono::milliseconds(5)) ++lateStarts;
            std::this_thread::sleep_until(due);
            int room = static_cast<int>(i % opt.rooms);
            auto t0 = Clock::now();
            // Stamped at the sending, not at `due`, so a late start shows in lateStarts and not in
            // the delivery times.
            std::string v =
                "{\"t\":" + std::to_string(nowNs()) + ",\"s\":" + std::to_string(i) + "}";
            auto res =
                c.request(http::verb::put, roomPath(room) + "/m" + authOf(room, "print=silent"), v);
            mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            // A silent write is answered with 204 and no body, unlike the 200 of the single phase.
            if (res.first != 204) ++writeErrors;
            ++sent;
          }
          // Each writer gathers its times privately and merges them once, so the writers don't
          // wait for one another while being timed.
          std::lock_guard lock(wmutex);
          writeMs.insert(writeMs.end(), mine.begin(), mine.end());
        });
      }
      for (auto& t : writers) t.join();
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      // Counts failed writes and listeners that never opened as well, so either one leaves the
      // deliveries short of this number.
      long long expected = sent * opt.listeners;
      auto until = Clock::now() + std::chrono::seconds(10);
      for (;;) {
        std::size_t got;
        {
          // Held only to read the size, because the listeners need the same lock to add the
          // samples awaited here.
          std::lock_guard lock(shared.mutex);
          got = shared.latencies.size();
        }
        if (static_cast<long long>(got) >= expected || Clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      shared.record = false;
      std::vector<double> lat;
      {
        // An I/O thread that passed the `record` check just before it was cleared may still be
        // adding a sample.
        std::lock_guard lock(shared.mutex);
        lat = shared.latencies;
      }
      std::printf("  writes sent: %lld in %.2f s (%.0f/s), errors %lld, started >5 ms late %lld\n",
                  sent.load(), elapsed, sent / elapsed, writeErrors.load(), lateStarts.load());
      std::printf("  deliveries: %zu of %lld expected (%d listeners still open)\n", lat.size(),
                  expected, shared.open.load());
      printSummary("write answered", loadclient::summarize(writeMs));
      auto d = loadclient::summarize(lat);
      printSummary("delivery to each listener", d);
      // Needs both: a low p99 alone could come from the deliveries that arrived while others were
      // missing.
      std::printf(
          "  goal p99 delivery <= 50 ms at %d writes/s: %s\n", opt.rate,
          d.p99 <= 50 && static_cast<long long>(lat.size()) >= expected ? "met" : "NOT met");
      closeStreams(streams, shared);
    }
    if (!held.empty()) {
      std::printf("\n[hold] still open after the rooms: %d\n", holdShared.open.load());
      closeStreams(held, holdShared);
    }
  } catch (const std::exception& e) {
    std::cerr << "load: " << e.what() << "\n";
    exitCode = 1;
  }
  work.reset();
  // Makes run() return even with streams still pending, as after an exception that skipped
  // closeStreams. The joins then make sure that no handler runs while the objects above are
  // destroyed.
  io.stop();
  for (auto& t : ioThreads) t.join();
  return exitCode;
}
