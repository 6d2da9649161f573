/*
 * Works out which address a request comes from when it may have passed through proxies.
 * parseNetworks turns a comma-separated list into networks, and clientAddress walks the forwarded
 * header from its right end for as long as Network::contains finds the current hop among them.
 * IPv4-mapped addresses are unwrapped on every way in, so both spellings of an IPv4 address
 * compare equal.
 */
#include "server/http/client_address.h"

#include <charconv>
#include <string>

namespace server::http {

namespace net = boost::asio::ip;

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// IPv4-mapped IPv6 addresses are the IPv4 address they carry.
net::address unmapped(const net::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return net::make_address_v4(net::v4_mapped, a.to_v6());
  return a;
}

std::optional<net::address> parseAddress(std::string_view text) {
  boost::system::error_code ec;
  auto a = net::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return unmapped(a);
}

}  // namespace

bool Network::contains(const net::address& raw) const {
  net::address a = unmapped(raw);
  // An IPv4 address never matches an IPv6 network, not even one with prefix 0.
  if (a.is_v4() != base.is_v4()) return false;
  auto match = [this](const auto& x, const auto& y) {
    unsigned bits = prefix;
    for (std::size_t i = 0; i < x.size() && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
      // Whole bytes are compared until fewer than 8 bits remain, then only the top ones. For
      // prefix 12 the first byte has mask 0xFF and the second, with 4 bits left, 0xF0. Prefix 0
      // skips the loop and matches the whole family.
      unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
      if ((x[i] & mask) != (y[i] & mask)) return false;
    }
    return true;
  };
  if (a.is_v4()) return match(a.to_v4().to_bytes(), base.to_v4().to_bytes());
  return match(a.to_v6().to_bytes(), base.to_v6().to_bytes());
}

std::optional<std::vector<Network>> parseNetworks(std::string_view list) {
  std::vector<Network> out;
  for (bool more = !list.empty(); more;) {
    auto comma = list.find(',');
    std::string_view part = trimmed(list.substr(0, comma));
    // Set before the list is cut, so a trailing comma leads to one more round with an empty part,
    // which refuses the whole list.
    more = comma != std::string_view::npos;
    list = more ? list.substr(comma + 1) : std::string_view{};
    if (part.empty()) return std::nullopt;
    auto slash = part.find('/');
    auto a = parseAddress(part.substr(0, slash));
    if (!a) return std::nullopt;
    Network n{*a, a->is_v4() ? 32u : 128u};
    if (slash != std::string_view::npos) {
      std::string_view bits = part.substr(slash + 1);
      unsigned p = 0;
      auto [end, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), p);
      // The end check refuses leftovers such as "8x". The limit follows the unwrapped address, so
      // a mapped IPv6 base takes at most 32, not 128.
      if (ec != std::errc() || end != bits.data() + bits.size() || bits.empty() || p > n.prefix)
        return std::nullopt;
      n.prefix = p;
    }
    out.push_back(n);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

net::address clientAddress(const net::address& peer, std::string_view forwardedFor,
                           const std::vector<Network>& proxies) {
  auto trusted = [&](const net::address& a) {
    for (const auto& n : proxies)
      if (n.contains(a)) return true;
    return false;
  };
  net::address client = unmapped(peer);
  // From the nearest hop back: each entry was written by the hop after it,
  // believable only while that hop is a trusted proxy.
  while (trusted(client) && !forwardedFor.empty()) {
    // With peer P1, header "A, B, P2" and both P1 and P2 in proxies, the walk goes from P1 to P2
    // to B and stops there, so A is never read. If every hop is trusted, the leftmost entry is the
    // result.
    auto comma = forwardedFor.rfind(',');
    std::string_view entry =
        trimmed(comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1));
    forwardedFor =
        comma == std::string_view::npos ? std::string_view{} : forwardedFor.substr(0, comma);
    auto a = parseAddress(entry);
    if (!a) break;  // not an address: the last hop's own word is all there is
    client = *a;
  }
  return client;
}

}  // namespace server::http
