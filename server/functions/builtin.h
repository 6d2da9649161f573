#pragma once
// The two functions every client calls before it has a token.
namespace server::functions {

class Registry;
class GeoLocator;

// server_timestamp -> {"timestamp": ms}; geoLocation_set -> text/plain country or "error".
void addBuiltins(Registry& registry, const GeoLocator& geo);

}  // namespace server::functions
