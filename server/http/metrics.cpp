/*
 * Counts what the server does and writes the counts out as one page of Prometheus text. The
 * recording methods add to relaxed atomics in tables indexed by service, status, event or store;
 * Metrics::render() later walks the same tables in a fixed order. Values kept elsewhere come in as
 * callbacks through addGauge and addCounter, are held in a list under gaugesMutex_, and are called
 * on each render. As recording takes no lock, a page is not a snapshot: a request counted while
 * the page is being written may show in one series and not yet in another.
 */
#include "server/http/metrics.h"

#include <algorithm>
#include <cstdio>

namespace server::http {

namespace {

// Indexed by the numeric value of Service, so the order must follow the enum's: "score" is at 4,
// as Service::score is. A new service needs a name here and a larger kServiceCount, which also
// sizes the counter tables.
constexpr std::array<std::string_view, kServiceCount> kServiceNames = {
    "auth", "database", "storage", "functions", "score", "admin", "other"};

// substr clamps its length, so an `s` shorter than the prefix compares unequal instead of
// throwing.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Ten significant digits print the bounds as they are written (0.0005, 5) but round a long value:
// 1234567890123 becomes 1.23456789e+12. Integers that must stay exact go through appendCount.
void appendNumber(std::string& out, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  out += buf;
}

void appendCount(std::string& out, std::uint64_t v) {
  out += std::to_string(v);
}

// To be written once per metric name, ahead of its samples. Only the help is escaped; name and
// type go in as given.
void header(std::string& out, std::string_view name, std::string_view type, std::string_view help) {
  out.append("# HELP ").append(name).append(" ").append(escapeHelp(help)).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// A counter of one unlabelled sample: its header, then the value.
void counter(std::string& out, std::string_view name, std::string_view help, std::uint64_t value) {
  header(out, name, "counter", help);
  out.append(name).append(" ");
  appendCount(out, value);
  out += "\n";
}

std::string label(std::string_view key, std::string_view value) {
  return std::string(key) + "=\"" + escapeLabelValue(value) + "\"";
}

}  // namespace

std::string_view serviceName(Service s) {
  return kServiceNames[static_cast<std::size_t>(s)];
}

// The prefixes include their closing slash, so "/db" alone is `other`, and the two admin paths
// must match exactly: "/metrics/" is `other` too.
Service serviceOf(std::string_view path) {
  if (startsWith(path, "/db/")) return Service::database;
  if (startsWith(path, "/v0/b/")) return Service::storage;
  if (startsWith(path, "/functions/")) return Service::functions;
  if (startsWith(path, "/scoreapi2/")) return Service::score;
  if (path == "/healthz" || path == "/metrics") return Service::admin;
  if (startsWith(path, "/v1/") || startsWith(path, "/v2/") ||
      startsWith(path, "/identitytoolkit.googleapis.com/") ||
      startsWith(path, "/securetoken.googleapis.com/"))
    return Service::auth;
  return Service::other;
}

namespace {

// The exposition format's escapes: backslash and line end everywhere, the
// double quote inside label values only.
std::string escaped(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (quotes && c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  return escaped(value, true);
}

std::string escapeHelp(std::string_view text) {
  return escaped(text, false);
}

// A duration goes into one bucket only, the first whose bound is not below it; render() does the
// adding up. 3 ms passes 0.0005, 0.001 and 0.0025 and lands at index 3 (0.005). The comparison is
// strict because `le` includes its bound: exactly 1 s stays in the bucket for 1. Above 5 s the
// loop stops at index 12, the +Inf slot.
void DurationHistogram::observe(std::chrono::nanoseconds d) {
  double seconds = std::chrono::duration<double>(d).count();
  std::size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  buckets_[i].fetch_add(1, std::memory_order_relaxed);
  // A negative duration would wrap to a huge unsigned number, so it adds 0 to the sum, though it
  // is still counted in the first bucket.
  sumNanos_.fetch_add(static_cast<std::uint64_t>(d.count() > 0 ? d.count() : 0),
                      std::memory_order_relaxed);
}

void DurationHistogram::render(std::string& out, std::string_view name,
                               std::string_view labels) const {
  // Buckets are cumulative and the count is the +Inf bucket, so the lines of
  // one scrape always agree with each other.
  std::uint64_t running = 0;
  // Runs one past the bounds to take in the +Inf slot. Buckets holding 2, 0 and 1 are written as
  // 2, 2 and 3.
  for (std::size_t i = 0; i <= kBounds.size(); ++i) {
    running += buckets_[i].load(std::memory_order_relaxed);
    out.append(name).append("_bucket{").append(labels).append("le=\"");
    if (i == kBounds.size())
      out += "+Inf";
    else
      appendNumber(out, kBounds[i]);
    out += "\"} ";
    appendCount(out, running);
    out += "\n";
  }
  // These two lines have no `le`, so the trailing comma of `labels` must go: `service="auth",`
  // becomes `{service="auth"}`. Empty labels give no braces.
  std::string braces =
      labels.empty() ? std::string() : "{" + std::string(labels.substr(0, labels.size() - 1)) + "}";
  out.append(name).append("_sum").append(braces).append(" ");
  appendNumber(out, static_cast<double>(sumNanos_.load(std::memory_order_relaxed)) / 1e9);
  out += "\n";
  out.append(name).append("_count").append(braces).append(" ");
  appendCount(out, running);
  out += "\n";
}

void Metrics::request(std::string_view path, unsigned status, std::chrono::nanoseconds took) {
  auto s = static_cast<std::size_t>(serviceOf(path));
  // Any other status would index outside the row, so it is counted as 500. A 404 goes to column
  // 304.
  if (status < kFirstStatus || status > kLastStatus) status = 500;
  requests_[s][status - kFirstStatus].fetch_add(1, std::memory_order_relaxed);
  requestTime_[s].observe(took);
}

void Metrics::eventSent(std::string_view event) {
  // A name that is not in kEvents leaves i at kEvents.size(), the extra slot shown as "other", so
  // unknown names cannot create new series.
  std::size_t i = 0;
  while (i < kEvents.size() && kEvents[i] != event) ++i;
  events_[i].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::commit(std::chrono::nanoseconds took, std::size_t writes) {
  commits_.fetch_add(1, std::memory_order_relaxed);
  committedWrites_.fetch_add(writes, std::memory_order_relaxed);
  commitTime_.observe(took);
}

void Metrics::commitFailed(std::string_view store) {
  // Unlike events, stores have no catch-all slot: a name must match an entry of kCommitStores to
  // be counted.
  for (std::size_t i = 0; i < kCommitStores.size(); ++i)
    if (kCommitStores[i] == store) commitFailures_[i].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::writeRefused(Service s) {
  writesRefused_[static_cast<std::size_t>(s)].fetch_add(1, std::memory_order_relaxed);
}

void Metrics::addGauge(std::string name, std::string help,
                       std::vector<std::pair<std::string, std::string>> labels,
                       std::function<double()> read) {
  std::string text;
  // The labels are escaped and joined once, at registration, so a scrape only copies the text.
  for (const auto& [k, v] : labels) {
    if (!text.empty()) text += ",";
    text += label(k, v);
  }
  std::lock_guard lock(gaugesMutex_);
  gauges_.push_back({std::move(name), std::move(help), std::move(text), std::move(read)});
}

void Metrics::addCounter(std::string name, std::string help,
                         std::vector<std::pair<std::string, std::string>> labels,
                         std::function<double()> read) {
  addGauge(std::move(name), std::move(help), std::move(labels), std::move(read));
  std::lock_guard lock(gaugesMutex_);
  gauges_.back().type = "counter";
}

std::string Metrics::render() const {
  std::string out;
  out.reserve(16 * 1024);

  header(out, "dominoes_http_requests_total", "counter",
         "HTTP requests answered, by service and status code.");
  for (std::size_t s = 0; s < kServiceCount; ++s)
    for (unsigned code = kFirstStatus; code <= kLastStatus; ++code) {
      std::uint64_t n = requests_[s][code - kFirstStatus].load(std::memory_order_relaxed);
      // Zero counts are left out, since 7 services by 500 codes would make 3,500 lines. A series
      // therefore first appears with its first request.
      if (n == 0) continue;
      out.append("dominoes_http_requests_total{")
          .append(label("service", kServiceNames[s]))
          .append(",")
          .append(label("code", std::to_string(code)))
          .append("} ");
      appendCount(out, n);
      out += "\n";
    }

  header(out, "dominoes_http_request_duration_seconds", "histogram",
         "Time from a request's head to its answer being handed to the connection, by service.");
  // The comma ends the label text so that render() can put `le` straight after it.
  for (std::size_t s = 0; s < kServiceCount; ++s)
    requestTime_[s].render(out, "dominoes_http_request_duration_seconds",
                           label("service", kServiceNames[s]) + ",");

  header(out, "dominoes_http_open_streams", "gauge", "Event streams open to clients.");
  out += "dominoes_http_open_streams ";
  // The count is signed, while appendCount takes unsigned values.
  out += std::to_string(openStreams_.load(std::memory_order_relaxed));
  out += "\n";

  header(out, "dominoes_stream_events_sent_total", "counter",
         "Events queued on clients' event streams, by event name.");
  for (std::size_t i = 0; i <= kEvents.size(); ++i) {
    out.append("dominoes_stream_events_sent_total{")
        .append(label("event", i < kEvents.size() ? kEvents[i] : std::string_view("other")))
        .append("} ");
    appendCount(out, events_[i].load(std::memory_order_relaxed));
    out += "\n";
  }

  counter(out, "dominoes_db_commit_batches_total",
          "Database transactions committed by the writing thread.",
          commits_.load(std::memory_order_relaxed));
  counter(out, "dominoes_db_committed_writes_total",
          "Database writes in committed batches (refused ones included).",
          committedWrites_.load(std::memory_order_relaxed));
  header(out, "dominoes_db_commit_duration_seconds", "histogram",
         "Time to apply and commit one batch of database writes.");
  commitTime_.render(out, "dominoes_db_commit_duration_seconds", "");

  header(out, "dominoes_store_commit_failures_total", "counter",
         "Transactions that failed to commit (nothing of them was kept), by store.");
  for (std::size_t i = 0; i < kCommitStores.size(); ++i) {
    out.append("dominoes_store_commit_failures_total{").append(label("store", kCommitStores[i]));
    out += "} ";
    appendCount(out, commitFailures_[i].load(std::memory_order_relaxed));
    out += "\n";
  }

  counter(out, "dominoes_signups_refused_total",
          "Sign-ups refused because their address went past the sign-up rate.",
          signUpsRefused_.load(std::memory_order_relaxed));

  header(out, "dominoes_writes_refused_total", "counter",
         "Writes refused because their player went past the write rate, by service.");
  for (std::size_t s = 0; s < kServiceCount; ++s) {
    auto svc = static_cast<Service>(s);
    // These three services get no line, whatever writeRefused has counted for them. The other four
    // are written even at 0.
    if (svc == Service::auth || svc == Service::admin || svc == Service::other) continue;
    out.append("dominoes_writes_refused_total{").append(label("service", kServiceNames[s]));
    out += "} ";
    appendCount(out, writesRefused_[s].load(std::memory_order_relaxed));
    out += "\n";
  }

  // Held to the end of the function: `sorted` points into gauges_, which a push_back could
  // reallocate. The callbacks run under this lock too, so a `read` must not call addGauge,
  // addCounter or render on the same object, or it would deadlock.
  std::lock_guard lock(gaugesMutex_);
  // One HELP and TYPE per name, however the gauges were added.
  std::vector<const Gauge*> sorted;
  for (const auto& g : gauges_) sorted.push_back(&g);
  // Brings series of one name together; being stable, the sort keeps them in the order they were
  // added.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Gauge* a, const Gauge* b) { return a->name < b->name; });
  std::string_view last;
  for (const Gauge* gp : sorted) {
    const Gauge& g = *gp;
    // The first entry of a name supplies the type and help for its whole group; those of later
    // entries are not written.
    if (g.name != last) header(out, g.name, g.type, g.help);
    last = g.name;
    out += g.name;
    if (!g.labels.empty()) out.append("{").append(g.labels).append("}");
    out += " ";
    appendNumber(out, g.read());
    out += "\n";
  }
  return out;
}

}  // namespace server::http
