/*
 * Registers two functions that run without a token and do not count as writes: one answers with
 * the server's clock, the other with the country found for the exchange's remote address.
 */
#include "server/functions/builtin.h"

#include "server/clock.h"
#include "server/functions/geo.h"
#include "server/functions/registry.h"

namespace server::functions {

void addBuiltins(Registry& registry, const GeoLocator& geo) {
  registry.add(
      "server_timestamp",
      [](Call& call) {
        nlohmann::json answer = {{"timestamp", nowMs()}};
        call.exchange->respond(http::jsonResponse(200, answer.dump()));
      },
      false, false);
  // The handler keeps a reference to geo, so the locator must outlive the registry.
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
