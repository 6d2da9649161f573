#pragma once
// Media types as Content-Type and Accept values carry them. Type and subtype
// compare without regard to ASCII case, and parameters ("; charset=utf-8")
// do not change which type a value names.
#include <string_view>

#include "server/http/headers.h"

namespace server::http {

// The type/subtype of a media type value: what stands before any ';',
// without the spaces and tabs around it.
inline std::string_view mediaTypeOf(std::string_view value) {
  value = value.substr(0, value.find(';'));
  const auto first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// True when the Content-Type `value` names `type` (as "application/json").
inline bool isMediaType(std::string_view value, std::string_view type) {
  return equalsIgnoringCase(mediaTypeOf(value), type);
}

// True when the Accept `value` lists `type` itself among its comma-separated
// media ranges; wildcards such as "*/*" do not count.
inline bool acceptsMediaType(std::string_view value, std::string_view type) {
  for (;;) {
    const auto comma = value.find(',');
    if (isMediaType(value.substr(0, comma), type)) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace server::http
