#pragma once
// Who a request comes from. The TCP peer, unless the peer is one of the
// reverse proxies the operator named (--trusted-proxies): then the address
// that proxy put in X-Forwarded-For, walking back through further trusted
// proxies. A client can write anything into that header, so it is read only
// after a proxy the operator trusts, and only as far back as trusted hops go.
#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace server::http {

// An address or a network in CIDR form ("10.0.0.0/8", "fd00::/8", "::1").
struct Network {
  boost::asio::ip::address base;
  unsigned prefix = 0;  // bits; 32 or 128 for one address
  bool contains(const boost::asio::ip::address& a) const;
};

// "a, b/24, ..." (commas, spaces around them); nothing when any part is bad.
std::optional<std::vector<Network>> parseNetworks(std::string_view list);

// The client behind `peer` as `forwardedFor` (every X-Forwarded-For value,
// joined by commas in the order received) tells it, trusting only `proxies`.
boost::asio::ip::address clientAddress(const boost::asio::ip::address& peer,
                                       std::string_view forwardedFor,
                                       const std::vector<Network>& proxies);

}  // namespace server::http
