#pragma once
// The multipart/related upload body: a JSON metadata part, then the bytes.
#include <optional>
#include <string>
#include <string_view>

namespace server::storage {

struct MultipartUpload {
  std::string metadata;
  std::string metadataType;
  std::string bytes;
  std::string bytesType;
};

// The two parts of `body` sent with `contentType` ("multipart/related;
// boundary=..."); nothing when it is not exactly two well-framed parts.
std::optional<MultipartUpload> parseMultipart(std::string_view contentType, std::string_view body);

}  // namespace server::storage
