/*
 * Registers the process's own figures with a Metrics object and reads them from /proc, sysconf,
 * getrlimit and getrusage. addProcessSeries hands over callbacks, so the figures are read afresh
 * at each scrape, apart from the version and the start time, which are fixed at registration.
 * Where a source cannot be read, the helpers fall back to values such as 0 or -1, so the series
 * stays on the page.
 */
#include "server/http/process_metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace server::http {

namespace {

// The first two fields of /proc/self/statm: pages of virtual and resident memory.
std::pair<double, double> memoryPages() {
  std::ifstream in("/proc/self/statm");
  double size = 0, resident = 0;
  // Both fields must parse, or both count as 0 pages.
  if (!(in >> size >> resident)) return {0, 0};
  return {size, resident};
}

double pageBytes() {
  long n = ::sysconf(_SC_PAGESIZE);
  return n > 0 ? static_cast<double>(n) : 4096;
}

}  // namespace

double openDescriptors() {
  std::error_code ec;
  double n = 0;
  // Advances with increment(ec), since ++ on the iterator would throw on an error and a gauge's
  // `read` must not. An error ends the loop and gives -1 below.
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  if (ec) return -1;
  return n - 1;  // the descriptor reading the folder
}

double processStartTime() {
  // Field 22 of /proc/self/stat is the start in clock ticks after boot; the
  // command name (field 2) may hold spaces, so count from its closing ')'.
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // close + 2 steps over the ')' and the space after it, so the first field read is number 3,
  // which is where i starts.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) ticks = std::stod(field);
  std::ifstream boot("/proc/stat");
  std::string line;
  double bootTime = 0;
  while (std::getline(boot, line))
    if (line.rfind("btime ", 0) == 0) bootTime = std::stod(line.substr(6));
  long hz = ::sysconf(_SC_CLK_TCK);
  if (bootTime == 0 || hz <= 0) return 0;
  // A boot time of 1700000000 with 12345 ticks at 100 per second gives 1700000123.45.
  return bootTime + ticks / static_cast<double>(hz);
}

void addProcessSeries(Metrics& metrics, const std::string& version) {
  metrics.addGauge("dominoes_build_info", "The running build, by version.", {{"version", version}},
                   [] { return 1.0; });
  metrics.addGauge("process_open_fds", "Number of open file descriptors.", {}, openDescriptors);
  metrics.addGauge("process_max_fds", "Maximum number of open file descriptors.", {}, [] {
    rlimit r{};
    // -1 stands for no limit as well as for a failed call.
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1.0;
    return static_cast<double>(r.rlim_cur);
  });
  metrics.addGauge("process_resident_memory_bytes", "Resident memory size in bytes.", {},
                   [] { return memoryPages().second * pageBytes(); });
  metrics.addGauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", {},
                   [] { return memoryPages().first * pageBytes(); });
  // Read once: it does not change.
  metrics.addGauge("process_start_time_seconds",
                   "Start time of the process since unix epoch in seconds.", {},
                   [start = processStartTime()] { return start; });
  metrics.addCounter(
      "process_cpu_seconds_total", "Total user and system CPU time spent in seconds.", {}, [] {
        rusage u{};
        if (::getrusage(RUSAGE_SELF, &u) != 0) return 0.0;
        auto seconds = [](const timeval& t) {
          return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        return seconds(u.ru_utime) + seconds(u.ru_stime);
      });
}

}  // namespace server::http
