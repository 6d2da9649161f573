#pragma once
// The server's own counters, read by GET /metrics in the Prometheus text
// exposition format (version 0.0.4). Every count is a relaxed atomic of a
// fixed table, so counting a request takes no lock; only gauges read at
// scrape time (the size of the store) are registered under one.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server::http {

// What part of the server a request path belongs to: the label "service".
enum class Service { auth, database, storage, functions, score, admin, other };
inline constexpr std::size_t kServiceCount = 7;
std::string_view serviceName(Service s);
// The service of a request path (percent-encoded, no query).
Service serviceOf(std::string_view path);

// A histogram of durations with fixed upper bounds, in seconds.
class DurationHistogram {
 public:
  static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                     0.05,   0.1,   0.25,   0.5,   1,    5};
  void observe(std::chrono::nanoseconds d);
  // The `_bucket`, `_sum` and `_count` lines of `name`, each with `labels`
  // ("" or `key="value",`, escaped) before the `le` label.
  void render(std::string& out, std::string_view name, std::string_view labels) const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};  // last: +Inf only
  std::atomic<std::uint64_t> sumNanos_{0};
};

class Metrics {
 public:
  // One answered request (a stream counts once, when its head is sent).
  void request(std::string_view path, unsigned status, std::chrono::nanoseconds took);
  void streamOpened() { openStreams_.fetch_add(1, std::memory_order_relaxed); }
  void streamClosed() { openStreams_.fetch_sub(1, std::memory_order_relaxed); }
  // One event queued on a client's stream ("put", "patch", "keep-alive", ...).
  void eventSent(std::string_view event);
  // One committed batch of database writes.
  void commit(std::chrono::nanoseconds took, std::size_t writes);
  // A transaction of a store that did not commit (the disk full, a file the
  // process may not write, the store out of reach): `store` is "database"
  // or "accounts".
  void commitFailed(std::string_view store);
  void signUpRefused() { signUpsRefused_.fetch_add(1, std::memory_order_relaxed); }
  void writeRefused(Service s);

  // A gauge read when the metrics are scraped, e.g. the bytes a store takes;
  // `labels` is a list of name, value pairs. `read` must not throw.
  void addGauge(std::string name, std::string help,
                std::vector<std::pair<std::string, std::string>> labels,
                std::function<double()> read);
  // The same for a count kept elsewhere, e.g. the process's CPU time.
  void addCounter(std::string name, std::string help,
                  std::vector<std::pair<std::string, std::string>> labels,
                  std::function<double()> read);

  // Everything in the text exposition format.
  std::string render() const;

  static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

 private:
  static constexpr unsigned kFirstStatus = 100, kLastStatus = 599;
  std::array<std::array<std::atomic<std::uint64_t>, kLastStatus - kFirstStatus + 1>, kServiceCount>
      requests_{};
  std::array<DurationHistogram, kServiceCount> requestTime_;
  std::atomic<std::int64_t> openStreams_{0};
  static constexpr std::array<std::string_view, 5> kEvents = {"put", "patch", "keep-alive",
                                                              "cancel", "auth_revoked"};
  std::array<std::atomic<std::uint64_t>, kEvents.size() + 1> events_{};  // last: any other
  std::atomic<std::uint64_t> commits_{0}, committedWrites_{0};
  DurationHistogram commitTime_;
  static constexpr std::array<std::string_view, 2> kCommitStores = {"database", "accounts"};
  std::array<std::atomic<std::uint64_t>, kCommitStores.size()> commitFailures_{};
  std::atomic<std::uint64_t> signUpsRefused_{0};
  std::array<std::atomic<std::uint64_t>, kServiceCount> writesRefused_{};

  struct Gauge {
    std::string name, help, labels;
    std::function<double()> read;
    std::string_view type = "gauge";
  };
  mutable std::mutex gaugesMutex_;
  std::vector<Gauge> gauges_;
};

// A label value as the exposition format writes it: backslash, double quote
// and line feed escaped.
std::string escapeLabelValue(std::string_view value);
// A HELP text: backslash and line feed escaped.
std::string escapeHelp(std::string_view text);

}  // namespace server::http
