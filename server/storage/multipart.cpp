/*
 * Splits a multipart/related body into exactly two parts and returns each one's content and
 * declared type, in body order. The boundary comes from the content type; the loop then walks from
 * delimiter to delimiter, and any break in that framing gives nullopt, not a partial result.
 */
#include "server/storage/multipart.h"

#include <utility>
#include <vector>

#include "server/http/headers.h"
#include "server/http/media_type.h"

namespace server::storage {

std::optional<MultipartUpload> parseMultipart(std::string_view contentType, std::string_view body) {
  if (!http::isMediaType(contentType, "multipart/related")) return std::nullopt;
  std::string type = http::lowerAscii(contentType);
  auto bpos = type.find("boundary=");
  if (bpos == std::string::npos) return std::nullopt;
  // The lowercased copy only serves to find the offset: boundaries are case-sensitive, so the
  // value is cut from the original. 9 is the length of "boundary=".
  std::string boundary(contentType.substr(bpos + 9));
  if (auto semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  while (!boundary.empty() && boundary.back() == ' ') boundary.pop_back();
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty() || boundary.size() > 200) return std::nullopt;
  const std::string delim = "--" + boundary;

  // Parts sit between delimiter lines; each has headers, a blank line, content.
  std::vector<std::pair<std::string, std::string>> parts;  // content type, content
  // Text before the first delimiter is skipped.
  std::size_t pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  for (;;) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") break;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto headEnd = body.find("\r\n\r\n", pos);
    // A part with no headers starts directly with the blank line.
    std::string_view head;
    std::size_t contentStart;
    // Tested apart because headEnd could then be a blank line inside the content.
    if (body.substr(pos, 2) == "\r\n") {
      contentStart = pos + 2;
    } else {
      if (headEnd == std::string_view::npos) return std::nullopt;
      head = body.substr(pos, headEnd - pos);
      contentStart = headEnd + 4;
    }
    // The line break before a delimiter belongs to the delimiter: "abc\r\n--B" has the content
    // "abc".
    auto next = body.find("\r\n" + delim, contentStart);
    if (next == std::string_view::npos) return std::nullopt;
    std::string partType;
    std::size_t lineStart = 0;
    // With <=, an empty head passes once and leaves at the break.
    while (lineStart <= head.size()) {
      auto eol = head.find("\r\n", lineStart);
      auto line = head.substr(
          lineStart, eol == std::string_view::npos ? std::string_view::npos : eol - lineStart);
      auto colon = line.find(':');
      if (colon != std::string_view::npos &&
          http::lowerAscii(line.substr(0, colon)) == "content-type") {
        auto v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        partType = std::string(v);
      }
      if (eol == std::string_view::npos) break;
      lineStart = eol + 2;
    }
    parts.emplace_back(partType, std::string(body.substr(contentStart, next - contentStart)));
    // Skips just the line break, leaving pos on the delimiter that the loop's first step passes
    // over.
    pos = next + 2;
    if (parts.size() > 2) return std::nullopt;
  }
  if (parts.size() != 2) return std::nullopt;
  return MultipartUpload{parts[0].second, parts[0].first, parts[1].second, parts[1].first};
}

}  // namespace server::storage
