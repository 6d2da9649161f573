#pragma once
// Picture storage: the object store behind /v0/b/<bucket>/o. Object bytes live
// in files with random names under one folder (an object name never becomes a
// filesystem path); metadata lives in an SQLite table. Every bucket is its own
// space of names.
#include <sqlite3.h>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/storage/upload_sessions.h"

namespace server::storage {

// The largest picture a player may store.
inline constexpr std::size_t kMaxObjectBytes = 1024 * 1024;

// One HTTP exchange as the store sees it; the server's router fills it in.
struct StorageRequest {
  std::string method;          // "GET", "POST", "DELETE", ...
  std::string target;          // path and query as sent, still percent-encoded
  std::string authorization;   // the Authorization header, "" if absent
  std::string contentType;     // the Content-Type header
  std::string uploadProtocol;  // the X-Goog-Upload-Protocol header
  // Resumable uploads: the X-Goog-Upload-Command, X-Goog-Upload-Offset and
  // X-Goog-Upload-Header-Content-Length headers, and the Host the client
  // called, from which the session's address is made.
  std::string uploadCommand;
  std::string uploadOffset;
  std::string uploadLength;
  std::string host;
  std::string body;
};

struct StorageResponse {
  int status = 200;
  std::string contentType = "application/json; charset=UTF-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Maps an id token to the signed-in player's uid; nothing when the token is
// missing, malformed, forged or expired.
using TokenVerifier = std::function<std::optional<std::string>(std::string_view idToken)>;

class PictureStore {
 public:
  // Opens (creating when needed) the metadata table in the SQLite file
  // `database` and the object folder `objectDir`. Throws std::runtime_error
  // when either cannot be opened.
  PictureStore(const std::filesystem::path& database, std::filesystem::path objectDir,
               TokenVerifier verify, UploadLimits uploads = {});
  ~PictureStore();
  PictureStore(const PictureStore&) = delete;
  PictureStore& operator=(const PictureStore&) = delete;

  // True for the paths this store answers (/v0/b/...).
  static bool handles(std::string_view target);

  // Answers one request: upload (media, multipart or resumable), metadata
  // read, download, delete. Never throws; bad input is an error answer.
  StorageResponse handle(const StorageRequest& req);

  // Removes object files that no metadata row names (left by a crash between
  // writing the bytes and committing the row). Returns how many went.
  std::size_t sweepOrphans();

  // One stored object's row.
  struct Object;

 private:
  StorageResponse upload(const std::string& bucket, const std::string& query,
                         const StorageRequest& req);
  StorageResponse startUpload(const std::string& bucket,
                              const std::vector<std::pair<std::string, std::string>>& params,
                              const std::string& uid, const StorageRequest& req);
  StorageResponse continueUpload(const std::string& bucket, const std::string& id,
                                 const std::string& uid, const StorageRequest& req);
  // Checks and stores one whole object; the answer of every upload form.
  StorageResponse store(const std::string& bucket, const std::string& name, const std::string& uid,
                        std::string_view bytes, const nlohmann::json& given);
  StorageResponse metadata(const std::string& bucket, const std::string& name,
                           const StorageRequest& req);
  StorageResponse download(const std::string& bucket, const std::string& name,
                           const std::string& token, const StorageRequest& req);
  StorageResponse list(const std::string& bucket, const std::string& query,
                       const StorageRequest& req);
  StorageResponse updateMetadata(const std::string& bucket, const std::string& name,
                                 const StorageRequest& req);
  StorageResponse remove(const std::string& bucket, const std::string& name,
                         const StorageRequest& req);
  std::optional<Object> find(const std::string& bucket, const std::string& name);
  std::optional<std::string> signedIn(const StorageRequest& req) const;

  sqlite3* db_ = nullptr;
  std::filesystem::path objectDir_;
  TokenVerifier verify_;
  std::mutex mutex_;  // one writer at a time on the connection
  UploadSessions uploads_;
};

// Helpers exposed for tests and fuzzing.

// "image/png" or "image/jpeg" when the bytes start like one, else "".
std::string pictureType(std::string_view bytes);

// An object name a player may use: 1 to 1024 bytes of UTF-8, no control
// characters, no empty, "." or ".." segment.
bool validObjectName(std::string_view name);

// The parts of a multipart/related body: the JSON metadata text and the bytes.
struct MultipartUpload {
  std::string metadata;
  std::string metadataType;
  std::string bytes;
  std::string bytesType;
};
std::optional<MultipartUpload> parseMultipart(std::string_view contentType, std::string_view body);

}  // namespace server::storage
