/*
 * Turns REST requests under /db into calls on the database and its results back into HTTP
 * responses. Path and query parameters are checked first, then the token, so a malformed request
 * gets 400 whoever sends it. GET then becomes either an event stream or a single read, while the
 * other methods fill one Write whose answer is sent from a completion callback.
 */
#include "server/db/routes.h"

#include <cstdio>

#include "log/log.h"
#include "server/db/database.h"
#include "server/http/media_type.h"
#include "server/services.h"

namespace server::db {

namespace {

using http::ExchangePtr;

http::Response errorResponse(unsigned status, std::string_view text) {
  return http::jsonResponse(status, json{{"error", text}}.dump());
}

bool isTrue(std::string_view v) {
  return v == "true" || v == "1";
}

// Invalid UTF-8 is replaced while dumping; the default handler would throw. An indent of -1 gives
// the compact form.
std::string dumpFor(const json& v, bool pretty) {
  return v.dump(pretty ? 2 : -1, ' ', false, json::error_handler_t::replace);
}

const char* kQueryParams[] = {"orderBy", "limitToFirst", "limitToLast", "startAt",
                              "endAt",   "equalTo",      "startAfter",  "endBefore"};

void handle(Services& services, const ExchangePtr& ex) {
  Database& db = services.database;
  std::string_view method = ex->method();
  // "/db/Users/x.json" becomes "/Users/x.json".
  auto parsed = parseRequestPath(ex->path().substr(3));  // after "/db"
  if (!parsed.path) return ex->respond(errorResponse(400, parsed.error));
  Path path = std::move(*parsed.path);

  auto print = ex->param("print");
  if (print && *print != "silent" && *print != "pretty")
    return ex->respond(errorResponse(400, "print must be 'pretty' or 'silent'"));
  bool silent = print && *print == "silent";
  bool pretty = print && *print == "pretty";
  // Refused rather than ignored, since ignoring a filter would answer with the whole node.
  for (const char* q : kQueryParams)
    if (ex->param(q))
      return ex->respond(errorResponse(400, "Queries are not supported by this server"));
  auto shallowParam = ex->param("shallow");
  bool shallow = shallowParam && isTrue(*shallowParam);
  // The mere presence of shallow triggers this, so "shallow=false&print=pretty" is refused too.
  if (shallowParam) {
    for (const auto& [k, v] : ex->query())
      if (k != "shallow" && k != "auth" && k != "access_token")
        return ex->respond(errorResponse(400, "shallow cannot be mixed with any other parameters"));
  }

  // Without a token the caller stays signed out and the access rules decide; a token that fails
  // verification is answered 401, never treated as signed out.
  Caller caller;
  std::string token = requestToken(*ex);
  if (token.empty())
    if (auto t = ex->param("access_token")) token = *t;
  if (!token.empty()) {
    auto v = services.tokens.verify(token);
    if (!v) return ex->respond(errorResponse(401, auth::describe(v.error)));
    caller.uid = v.claims->uid;
    caller.tokenExpires = v.claims->expiresAt;
  }
  bool wantEtag = isTrue(ex->header("X-Firebase-ETag"));

  if (method == "GET") {
    if (http::acceptsMediaType(ex->header("Accept"), "text/event-stream")) {
      // Tested before the stream opens, while a 401 can still be sent. Afterwards a refusal by
      // listen can only be reported as a "cancel" event.
      if (!db.mayRead(path, caller)) return ex->respond(errorResponse(401, "Permission denied"));
      auto stream = ex->openEventStream();
      if (!stream) return;
      bool listening = false;
      try {
        listening = db.listen(path, caller, stream);
        if (!listening) stream->send("cancel", "\"Permission denied\"");
      } catch (const std::exception& e) {
        logging::error("db", logging::format("cannot open a listener: %s", e.what()));
      }
      // Reached after a refusal and after an exception alike, so a stream without a listener does
      // not stay open.
      if (!listening) stream->close();
      return;
    }
    ReadResult r = db.read(path, caller, shallow, wantEtag);
    if (r.status != 200) return ex->respond(errorResponse(r.status, "Permission denied"));
    http::Response res =
        silent ? http::emptyResponse(204) : http::jsonResponse(200, dumpFor(r.value, pretty));
    if (wantEtag) res.set(http::bhttp::field::etag, r.etag);
    return ex->respond(std::move(res));
  }

  Write w;
  w.path = path;
  w.caller = caller;
  if (method == "PUT")
    w.kind = WriteKind::set;
  else if (method == "PATCH")
    w.kind = WriteKind::update;
  else if (method == "POST")
    w.kind = WriteKind::push;
  else if (method == "DELETE")
    w.kind = WriteKind::remove;
  else
    return ex->respond(errorResponse(405, "Method not allowed"));
  // Counted before the body is parsed, so writes with a bad body use up the allowance too; reads
  // have returned above.
  if (!writeAllowed(services, writeKey(*ex, caller.uid), http::Service::database))
    return ex->respond(errorResponse(429, kTooManyWrites));
  // A DELETE's body is ignored and its value stays null.
  if (w.kind != WriteKind::remove) {
    std::string error;
    auto body = parseBody(ex->request().body(), &error);
    if (!body) return ex->respond(errorResponse(400, error));
    w.value = std::move(*body);
  }
  std::string_view ifMatch = ex->header("if-match");
  if (!ifMatch.empty()) w.ifMatch = std::string(ifMatch);
  w.wantEtag = wantEtag;

  // The callback holds its own copy of the exchange pointer, so the exchange outlives this
  // function if the write completes later. Silent applies to status 200 only, so errors keep their
  // body. A 412 carries the ETag even when none was asked for, which lets the client retry against
  // the current value.
  db.write(std::move(w), [ex, silent, pretty, wantEtag](WriteResult r) {
    http::Response res = r.status == 200 && silent
                             ? http::emptyResponse(204)
                             : http::jsonResponse(r.status, dumpFor(r.body, pretty));
    if ((wantEtag || r.status == 412) && !r.etag.empty()) res.set(http::bhttp::field::etag, r.etag);
    ex->respond(std::move(res));
  });
}

}  // namespace

// Registered for every method, so that handle itself answers unsupported ones with 405. The
// handler keeps a reference to services, which must outlive the router's use of it.
void registerRoutes(Services& services) {
  services.router.add(
      "*", "/db/*", [&services](const ExchangePtr& ex) { handle(services, ex); }, kWriteBodyLimit);
}

}  // namespace server::db
