#pragma once
// The country of a caller: a MaxMind-format database when one is given,
// else the default country; loopback and private callers get the default.
#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <optional>
#include <string>

struct MMDB_s;

namespace server::functions {

class GeoLocator {
 public:
  // Throws std::runtime_error when `database` cannot be opened.
  GeoLocator(std::optional<std::filesystem::path> database,
             std::optional<std::string> defaultCountry);
  ~GeoLocator();
  GeoLocator(const GeoLocator&) = delete;
  GeoLocator& operator=(const GeoLocator&) = delete;

  // Two upper-case letters, or nullopt when the country is not known.
  std::optional<std::string> countryOf(const boost::asio::ip::address& address) const;

  // Loopback, private, link-local and shared (carrier) address ranges.
  static bool isPrivate(const boost::asio::ip::address& address);

 private:
  MMDB_s* mmdb_ = nullptr;
  std::optional<std::string> default_;
};

// Whether `code` is the ISO 3166-1 alpha-2 code of a country ("RU"; not
// "ZZ", "EU" or "ru").
bool isCountry(std::string_view code);

// "RU" from "ru" or "RU"; nullopt unless two ASCII letters.
std::optional<std::string> countryCode(std::string_view text);

}  // namespace server::functions
