/*
 * Resolves an IP address to a two-letter country code. countryOf sends private addresses, and
 * every address when no database is open, straight to the default; others are looked up, and a
 * code that is found goes through countryCode before it is returned. A failed or empty lookup also
 * ends in the default, so nullopt comes back only when no default was given. isCountry stands
 * apart and checks a code against the assigned list.
 */
#include "server/functions/geo.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace server::functions {

namespace {

// ISO 3166-1 alpha-2: the officially assigned codes, in order.
constexpr std::array<std::string_view, 249> kCountries = {
    "AD", "AE", "AF", "AG", "AI", "AL", "AM", "AO", "AQ", "AR", "AS", "AT", "AU", "AW", "AX", "AZ",
    "BA", "BB", "BD", "BE", "BF", "BG", "BH", "BI", "BJ", "BL", "BM", "BN", "BO", "BQ", "BR", "BS",
    "BT", "BV", "BW", "BY", "BZ", "CA", "CC", "CD", "CF", "CG", "CH", "CI", "CK", "CL", "CM", "CN",
    "CO", "CR", "CU", "CV", "CW", "CX", "CY", "CZ", "DE", "DJ", "DK", "DM", "DO", "DZ", "EC", "EE",
    "EG", "EH", "ER", "ES", "ET", "FI", "FJ", "FK", "FM", "FO", "FR", "GA", "GB", "GD", "GE", "GF",
    "GG", "GH", "GI", "GL", "GM", "GN", "GP", "GQ", "GR", "GS", "GT", "GU", "GW", "GY", "HK", "HM",
    "HN", "HR", "HT", "HU", "ID", "IE", "IL", "IM", "IN", "IO", "IQ", "IR", "IS", "IT", "JE", "JM",
    "JO", "JP", "KE", "KG", "KH", "KI", "KM", "KN", "KP", "KR", "KW", "KY", "KZ", "LA", "LB", "LC",
    "LI", "LK", "LR", "LS", "LT", "LU", "LV", "LY", "MA", "MC", "MD", "ME", "MF", "MG", "MH", "MK",
    "ML", "MM", "MN", "MO", "MP", "MQ", "MR", "MS", "MT", "MU", "MV", "MW", "MX", "MY", "MZ", "NA",
    "NC", "NE", "NF", "NG", "NI", "NL", "NO", "NP", "NR", "NU", "NZ", "OM", "PA", "PE", "PF", "PG",
    "PH", "PK", "PL", "PM", "PN", "PR", "PS", "PT", "PW", "PY", "QA", "RE", "RO", "RS", "RU", "RW",
    "SA", "SB", "SC", "SD", "SE", "SG", "SH", "SI", "SJ", "SK", "SL", "SM", "SN", "SO", "SR", "SS",
    "ST", "SV", "SX", "SY", "SZ", "TC", "TD", "TF", "TG", "TH", "TJ", "TK", "TL", "TM", "TN", "TO",
    "TR", "TT", "TV", "TW", "TZ", "UA", "UG", "UM", "US", "UY", "UZ", "VA", "VC", "VE", "VG", "VI",
    "VN", "VU", "WF", "WS", "YE", "YT", "ZA", "ZM", "ZW",
};

}  // namespace

// The binary search relies on kCountries staying sorted, so a new code must go in at its place.
// Lower case is not found.
bool isCountry(std::string_view code) {
  return std::binary_search(kCountries.begin(), kCountries.end(), code);
}

// Checks the form alone: "zz" gives "ZZ", though isCountry would refuse it.
std::optional<std::string> countryCode(std::string_view text) {
  if (text.size() != 2) return std::nullopt;
  std::string out;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

GeoLocator::GeoLocator(std::optional<std::filesystem::path> database,
                       std::optional<std::string> defaultCountry)
    : default_(std::move(defaultCountry)) {
  if (!database) return;
  mmdb_ = new MMDB_s{};
  int rc = MMDB_open(database->c_str(), MMDB_MODE_MMAP, mmdb_);
  // A constructor that throws gets no destructor call, so the handle is freed here before the
  // exception leaves.
  if (rc != MMDB_SUCCESS) {
    delete mmdb_;
    mmdb_ = nullptr;
    throw std::runtime_error("cannot open " + database->string() + ": " + MMDB_strerror(rc));
  }
}

GeoLocator::~GeoLocator() {
  if (mmdb_) {
    MMDB_close(mmdb_);
    delete mmdb_;
  }
}

bool GeoLocator::isPrivate(const boost::asio::ip::address& a) {
  if (a.is_loopback() || a.is_unspecified()) return true;
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    // The masks keep the network bits: 172.16 to 172.31 give 16 under 0xF0, and 100.64 to 100.127
    // give 64 under 0xC0.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254) || (b[0] == 100 && (b[1] & 0xC0) == 64) || b[0] == 0;
  }
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped())
    return isPrivate(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
  auto b = v6.to_bytes();
  // 0xFE drops the lowest bit, so the first bytes 0xFC and 0xFD both match, which is fc00::/7.
  return (b[0] & 0xFE) == 0xFC || v6.is_link_local() || v6.is_site_local();
}

std::optional<std::string> GeoLocator::countryOf(const boost::asio::ip::address& address) const {
  if (isPrivate(address) || !mmdb_) return default_;
  sockaddr_storage ss{};
  if (address.is_v4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    auto b = address.to_v4().to_bytes();
    std::memcpy(&sin->sin_addr, b.data(), 4);
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    auto b = address.to_v6().to_bytes();
    std::memcpy(&sin6->sin6_addr, b.data(), 16);
  }
  int mmdbError = 0;
  MMDB_lookup_result_s result =
      MMDB_lookup_sockaddr(mmdb_, reinterpret_cast<sockaddr*>(&ss), &mmdbError);
  if (mmdbError == MMDB_SUCCESS && result.found_entry) {
    MMDB_entry_data_s data{};
    // The country where the address is located comes first; the one its network is registered in
    // serves only when the first gives no usable code.
    for (const char* top : {"country", "registered_country"}) {
      if (MMDB_get_value(&result.entry, &data, top, "iso_code", nullptr) == MMDB_SUCCESS &&
          data.has_data && data.type == MMDB_DATA_TYPE_UTF8_STRING) {
        // The string in the database is not NUL-terminated, so its length has to come from
        // data_size.
        if (auto code = countryCode(std::string_view(data.utf8_string, data.data_size)))
          return code;
      }
    }
  }
  return default_;
}

}  // namespace server::functions
