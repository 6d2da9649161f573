#include "server/storage/routes.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <vector>

namespace server::storage {

TokenVerifier verifierFor(const auth::TokenService& tokens) {
  return [&tokens](std::string_view idToken) -> std::optional<std::string> {
    auto v = tokens.verify(idToken);
    if (!v) return std::nullopt;
    return v.claims->uid;
  };
}

struct StorageService::Pool {
  boost::asio::thread_pool threads{2};
};

namespace {

// DOMINOES_UPLOAD_IDLE_SECONDS shortens (or lengthens) how long an untouched
// resumable upload is kept; one hour otherwise.
UploadLimits uploadLimits() {
  UploadLimits limits;
  if (const char* v = std::getenv("DOMINOES_UPLOAD_IDLE_SECONDS")) {
    char* end = nullptr;
    long secs = std::strtol(v, &end, 10);
    if (end != v && *end == '\0' && secs > 0 && secs <= 7 * 24 * 3600)
      limits.idle = std::chrono::seconds(secs);
    else
      std::cerr << "Storage: ignoring DOMINOES_UPLOAD_IDLE_SECONDS, not a number of seconds\n";
  }
  return limits;
}

}  // namespace

StorageService::StorageService(const std::filesystem::path& folder, TokenVerifier verify) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw std::runtime_error("Storage: cannot create " + folder.string() + ": " + ec.message());
  store_ = std::make_unique<PictureStore>(folder / "objects.sqlite", folder / "objects",
                                          std::move(verify), uploadLimits());
  pool_ = std::make_unique<Pool>();
  if (auto n = store_->sweepOrphans(); n > 0)
    std::cerr << "Storage: removed " << n << " unreferenced object files\n";
}

StorageService::~StorageService() {
  pool_->threads.join();
}

void StorageService::addRoutes(http::Router& router) {
  PictureStore* store = store_.get();
  boost::asio::thread_pool* threads = &pool_->threads;
  auto handler = [store, threads](const http::ExchangePtr& ex) {
    boost::asio::post(*threads, [store, ex] {
      const auto& in = ex->request();
      StorageRequest req;
      req.method = std::string(ex->method());
      req.target = std::string(in.target());
      // The token may come as a header or, like database requests, as ?auth=.
      std::string token = requestToken(*ex);
      if (!token.empty()) req.authorization = "Firebase " + token;
      req.contentType = std::string(ex->header("Content-Type"));
      req.uploadProtocol = std::string(ex->header("X-Goog-Upload-Protocol"));
      req.uploadCommand = std::string(ex->header("X-Goog-Upload-Command"));
      req.uploadOffset = std::string(ex->header("X-Goog-Upload-Offset"));
      req.uploadLength = std::string(ex->header("X-Goog-Upload-Header-Content-Length"));
      req.host = std::string(ex->header("Host"));
      req.body = in.body();
      StorageResponse out = store->handle(req);
      http::Response res{static_cast<http::bhttp::status>(out.status), in.version()};
      if (!out.contentType.empty()) res.set(http::bhttp::field::content_type, out.contentType);
      for (auto& [k, v] : out.headers) res.set(k, v);
      res.body() = std::move(out.body);
      res.prepare_payload();
      ex->respond(std::move(res));
    });
  };
  // Room for a 1 MiB picture plus the multipart framing and its metadata;
  // larger bodies are refused before they reach the store.
  router.add("*", "/v0/b/*", handler, kMaxObjectBytes + 64 * 1024);
}

void registerRoutes(Services& services) {
  // One per router that asked, each kept to the end: routes point into it.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<StorageService>> kept;
  auto service =
      std::make_unique<StorageService>(services.dataDir / "storage", verifierFor(services.tokens));
  service->addRoutes(services.router);
  std::lock_guard lock(mutex);
  kept.push_back(std::move(service));
}

}  // namespace server::storage
