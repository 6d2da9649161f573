#pragma once
// The two functions every client calls before it has a token.
#include <cstdint>
#include <functional>

namespace server::functions {

class Registry;
class GeoLocator;

// server_timestamp -> {"timestamp": ms} on NOW (the wall clock unless a test
// clock is given); geoLocation_set -> text/plain country or "error".
void addBuiltins(Registry& registry, const GeoLocator& geo, std::function<std::int64_t()> now = {});

}  // namespace server::functions
