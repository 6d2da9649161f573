#pragma once
// The standard process series of the Prometheus client libraries
// (process_open_fds, process_max_fds, process_resident_memory_bytes, ...),
// read from /proc when scraped, and the build's version as
// dominoes_build_info{version="..."} 1.
#include <string>

#include "server/http/metrics.h"

namespace server::http {

void addProcessSeries(Metrics& metrics, const std::string& version);

// Descriptors this process holds open now (-1 when /proc is not there).
double openDescriptors();
// Seconds since 1970 at which this process started (0 when unknown).
double processStartTime();

}  // namespace server::http
