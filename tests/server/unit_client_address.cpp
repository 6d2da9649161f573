// Who a request comes from behind the reverse proxies an operator trusts,
// and the lists of them a setting takes.
#include <gtest/gtest.h>

#include <string>

#include "server/http/client_address.h"

namespace http = server::http;

namespace {

// Checks how a client's address is taken from the connection's peer and the forwarded-for list,
// and how a setting's text becomes networks. The first test parses one proxy list and runs a table
// of peers and headers through it, and the second covers the parser and the networks it yields.
// The expected rule is a walk from the nearest hop outwards, where an entry counts only while the
// hop that reported it is trusted. This helper throws on text that is not an address, so a typo in
// a table fails the test.
boost::asio::ip::address ip(const char* text) {
  return boost::asio::ip::make_address(text);
}

TEST(ClientAddress, OnlyTrustedHopsAreBelieved) {
  // The result is dereferenced unchecked, so this list has to stay valid. It mixes a bare address
  // with IPv4 and IPv6 ranges so that one list serves the whole table.
  auto proxies = *http::parseNetworks("127.0.0.1, 10.0.0.0/8, fd00::/8");
  struct Case {
    const char* what;
    const char* peer;
    std::string forwarded;
    const char* client;
  } cases[] = {
      {"no proxy: the header is a client's word", "198.51.100.7", "203.0.113.1", "198.51.100.7"},
      {"a trusted proxy names the client", "127.0.0.1", "203.0.113.1", "203.0.113.1"},
      {"the client's own entries before it are not believed", "127.0.0.1", "6.6.6.6, 203.0.113.1",
       "203.0.113.1"},
      {"a chain of trusted proxies", "127.0.0.1", "203.0.113.1, 10.1.2.3", "203.0.113.1"},
      {"a trusted proxy without the header", "127.0.0.1", "", "127.0.0.1"},
      {"garbage stops the walk", "127.0.0.1", "203.0.113.1, not-an-ip", "127.0.0.1"},
      {"spaces and tabs", "10.9.9.9", " \t203.0.113.2 ", "203.0.113.2"},
      {"IPv6 proxies and clients", "fd12::1", "2001:db8::5", "2001:db8::5"},
      {"an IPv4-mapped peer is the IPv4 proxy", "::ffff:127.0.0.1", "203.0.113.3", "203.0.113.3"},
      {"ports are not addresses", "127.0.0.1", "203.0.113.1:5555", "127.0.0.1"},
      {"outside the network", "11.0.0.1", "203.0.113.1", "11.0.0.1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(http::clientAddress(ip(c.peer), c.forwarded, proxies), ip(c.client)) << c.what;
  EXPECT_EQ(http::clientAddress(ip("127.0.0.1"), "203.0.113.1", {}), ip("127.0.0.1"))
      << "no proxies named: never the header";
}

TEST(ClientAddress, NetworkLists) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},         {"10.0.0.0/8", true},   {"::1", true},
      {"fd00::/8, 1.2.3.4", true}, {"0.0.0.0/0", true},    {"", false},
      {"1.2.3.4,", false},         {"10.0.0.0/33", false}, {"::/129", false},
      {"10.0.0.0/", false},        {"10.0.0.0/x", false},  {"localhost", false},
      {"1.2.3.4 5.6.7.8", false},
  };
  // Blank text and a trailing comma fail the whole list instead of giving a shorter one. Prefix
  // lengths stop at 32 for IPv4 and 128 for IPv6, so 33 and 129 are refused.
  for (const auto& c : cases) EXPECT_EQ(http::parseNetworks(c.text).has_value(), c.ok) << c.text;
  auto n = (*http::parseNetworks("192.168.4.0/22"))[0];
  EXPECT_TRUE(n.contains(ip("192.168.7.255")));
  EXPECT_FALSE(n.contains(ip("192.168.8.0")));
  // The mapped form is judged by the IPv4 address inside it, so it must give the same result as
  // the plain address, inside the range or out.
  EXPECT_FALSE(n.contains(ip("::ffff:192.168.8.0")));
  EXPECT_TRUE(n.contains(ip("::ffff:192.168.5.1")));
  EXPECT_FALSE(n.contains(ip("fe80::1")));
}

}  // namespace
