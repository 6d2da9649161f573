// Whole HTTP requests: bytes through Beast's request parser, then the
// server's router with every route (sign-in, database, functions, storage).
// The server's own text helpers get the raw bytes too. Any answer is fine
// except an internal error: bad input is the client's fault, never a 500.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/codec.h"
#include "fuzz_env.h"
#include "server/db/path.h"
#include "server/http/router.h"
#include "server/storage/multipart.h"
#include "server/storage/picture_store.h"

namespace bhttp = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& env = fuzzserver::Env::get();
  std::string input =
      fuzzserver::withToken(std::string(reinterpret_cast<const char*>(data), size), env.token);
  std::string_view raw(input);

  codec::percentDecode(raw, false);
  codec::percentDecode(raw, true);
  server::http::parseQuery(raw);
  server::db::parseRequestPath(raw);
  server::storage::validObjectName(raw);
  server::storage::parseMultipart("multipart/related; boundary=b", raw);
  server::storage::pictureType(raw);

  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(2 * 1024 * 1024);
  parser.eager(true);
  boost::beast::error_code ec;
  std::size_t offset = 0;
  while (!parser.is_done() && offset < input.size()) {
    std::size_t used =
        parser.put(boost::asio::buffer(input.data() + offset, input.size() - offset), ec);
    if (ec || used == 0) break;
    offset += used;
  }
  if (!parser.is_done() && parser.got_some() && (!ec || ec == bhttp::error::need_more)) {
    ec = {};
    parser.put_eof(ec);
  }
  if (ec || !parser.is_done()) return 0;

  auto request = parser.release();
  auto method = request.method();
  std::string target(request.target());
  auto response = server::http::dispatchNow(env.router, std::move(request));
  unsigned status = response.result_int();
  if (status < 100 || status > 599 || status == 500) {
    std::fprintf(stderr, "fuzz: answered %u: %s\n", status, response.body().c_str());
    std::abort();
  }
  // Without the one valid token nothing can be written: every database node
  // and every picture needs a signed-in player.
  bool write = method == bhttp::verb::put || method == bhttp::verb::patch ||
               method == bhttp::verb::post || method == bhttp::verb::delete_;
  bool guarded = target.rfind("/db/", 0) == 0 || target.rfind("/v0/b/", 0) == 0;
  if (write && guarded && status >= 200 && status < 300 &&
      input.find(env.token) == std::string::npos) {
    std::fprintf(stderr, "fuzz: unsigned write answered %u: %s\n", status, target.c_str());
    std::abort();
  }
  return 0;
}
