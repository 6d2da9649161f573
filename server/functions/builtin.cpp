/*
 * Registers two functions that run without a valid token and do not count against the write rate:
 * one answers the current time, the other the caller's country.
 */
#include "server/functions/builtin.h"

#include "server/clock.h"
#include "server/functions/geo.h"
#include "server/functions/registry.h"

namespace server::functions {

void addBuiltins(Registry& registry, const GeoLocator& geo, std::function<std::int64_t()> now) {
  if (!now) now = [] { return nowMs(); };
  registry.add(
      "server_timestamp",
      [now](Call& call) {
        nlohmann::json answer = {{"timestamp", now()}};
        call.exchange->respond(http::jsonResponse(200, answer.dump()));
      },
      false, false);
  // The lambda keeps a reference, so `geo` must outlive the registered function.
  registry.add(
      "geoLocation_set",
      [&geo](Call& call) {
        auto country = geo.countryOf(call.exchange->remote());
        call.exchange->respond(
            http::textResponse(200, country.value_or("error"), "text/plain; charset=utf-8"));
      },
      false, false);
}

}  // namespace server::functions
