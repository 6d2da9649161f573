// Media types in Content-Type and Accept values: any case, any parameters.
#include <gtest/gtest.h>

#include "server/http/media_type.h"

namespace server::http {
namespace {

// Checks how media types are compared in two headers that follow different rules. A Content-Type
// value holds one type, which is cut from its parameters, trimmed and compared without regard to
// case. An Accept value is a comma-separated list, and one matching entry is enough. Both need the
// whole type to match, so longer names sharing a prefix fail.
TEST(MediaType, ContentTypeNamesItsTypeInAnyCaseWithAnyParameters) {
  struct Case {
    const char* value;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"APPLICATION/JSON", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=UTF-8", true},
      {"  application/json  ; charset=utf-8", true},
      {"\tapplication/json\t", true},
      {"", false},
      {";", false},
      {"application/jsonx", false},
      {"application/json-patch+json", false},
      {"xapplication/json", false},
      {"application", false},
      {"text/plain; note=application/json", false},
      {"application/x-www-form-urlencoded", false},
  };
  // The text/plain case has the wanted type inside a parameter, so a plain substring search would
  // wrongly accept it.
  for (const auto& c : cases)
    EXPECT_EQ(isMediaType(c.value, "application/json"), c.json) << c.value;
  // The type comes back trimmed but in the sender's own case, so code that uses it directly must
  // still compare without case.
  EXPECT_EQ(mediaTypeOf(" Multipart/Related ; boundary=x"), "Multipart/Related");
  EXPECT_EQ(mediaTypeOf(" "), "");
}

// Wildcard ranges do not count, even though they would cover the type under HTTP's matching rules:
// a stream is given only to a caller that names it.
TEST(MediaType, AcceptListsTheTypeItselfAmongItsRanges) {
  struct Case {
    const char* value;
    bool stream;
  } cases[] = {
      {"text/event-stream", true},
      {"Text/Event-Stream", true},
      {"text/event-stream; q=0.9", true},
      {"application/json, text/event-stream", true},
      {"application/json,TEXT/EVENT-STREAM;charset=utf-8", true},
      {"", false},
      {"*/*", false},  // a plain read, not a stream
      {"text/*", false},
      {"application/json", false},
      {"text/event-streams", false},
      {"text/event-stream-not, application/json", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(acceptsMediaType(c.value, "text/event-stream"), c.stream) << c.value;
}

}  // namespace
}  // namespace server::http
