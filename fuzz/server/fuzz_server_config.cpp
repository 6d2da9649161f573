// The server's start-up text parsers: a configuration file, and the
// X-Forwarded-For and trusted-proxy lists. An input is the text itself.
// Checked: no crash; every entry a parser hands out is well formed (names of
// option characters, values trimmed, lines rising), and the client found
// behind proxies is the peer or an address the header held.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/config_file.h"
#include "server/http/client_address.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

void checkConfig(std::string_view text) {
  std::optional<server::ConfigProblem> problem;
  auto entries = server::parseConfigText(text, &problem);
  if (problem && !entries.empty()) fail("entries handed out with a problem", text);
  if (problem && (problem->line < 1 || problem->reason.empty()))
    fail("problem without a line", text);
  int last = 0;
  for (const auto& e : entries) {
    if (e.line <= last) fail("lines not rising", e.name);
    last = e.line;
    if (e.name.empty()) fail("empty name", text);
    for (char c : e.name)
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) fail("bad name", e.name);
    if (!e.value.empty() && (e.value.front() == ' ' || e.value.back() == ' '))
      fail("value not trimmed", e.value);
    if (e.value.find('\n') != std::string::npos) fail("line break in a value", e.value);
  }
}

// Every address the header's comma-separated entries hold, as parsed.
std::vector<boost::asio::ip::address> entries(std::string_view text) {
  std::vector<boost::asio::ip::address> out;
  std::size_t start = 0;
  for (;;) {
    auto comma = text.find(',', start);
    std::string part(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.erase(0, 1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.pop_back();
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(part, ec);
    if (!ec) {
      if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
      out.push_back(a);
    }
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

void checkForwarded(std::string_view text) {
  static const auto proxies = *server::http::parseNetworks("127.0.0.1, 10.0.0.0/8, fd00::/8");
  const auto peer = boost::asio::ip::make_address("10.1.2.3");
  auto client = server::http::clientAddress(peer, text, proxies);
  if (client != peer) {
    auto named = entries(text);
    if (std::find(named.begin(), named.end(), client) == named.end())
      fail("a client the header did not name", text);
  }
  (void)server::http::parseNetworks(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkConfig(text);
  checkForwarded(text);
  return 0;
}
