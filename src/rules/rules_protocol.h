#pragma once
// The line protocol of dominoes-rules: one JSON request in, one JSON answer
// out, {"ok": true, "result": R} or {"ok": false, "error": "text"}.
#include <string>
#include <string_view>

namespace rules {

// The answer line (without its line end) to one request line. Never throws;
// any input, however malformed, gets an error answer.
std::string RulesProtocol_answer(std::string_view line);

}  // namespace rules
