/*
 * Answers POST requests that create, look up and delete accounts, and trades a refresh token for a
 * new id token. registerRoutes builds one Context that the route lambdas share, each paired with a
 * plain handler function. Apart from notOffered, a handler checks the API key, then the body, then
 * its own fields, and only then reaches the accounts; a failed check answers through authError and
 * ends the handler. Id tokens come from services.tokens, while Accounts deals in uids and refresh
 * tokens.
 */
#include "server/auth/routes.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "server/auth/accounts.h"
#include "server/http/media_type.h"
#include "server/services.h"

namespace server::auth {

namespace {

using json = nlohmann::json;
using http::ExchangePtr;

// The status is used both for the HTTP answer and for the "code" number inside the body, so the
// two always agree.
http::Response authError(std::string_view code, unsigned status = 400) {
  json e = {{"error",
             {{"code", status},
              {"message", code},
              {"errors",
               json::array({{{"message", code}, {"domain", "global"}, {"reason", "invalid"}}})}}}};
  return http::jsonResponse(status, e.dump());
}

// Services and accounts are references and must outlive the registered routes. Handlers receive
// the Context as const, since requests share it.
struct Context {
  Services& services;
  Accounts& accounts;
  AuthOptions options;

  bool keyOk(const ExchangePtr& ex) const {
    if (!options.apiKey) return true;
    auto key = ex->param("key");
    std::string header(ex->header("X-Goog-Api-Key"));
    // The query parameter wins: the header counts only when no "key" parameter was sent, so a
    // wrong parameter is refused even beside a correct header.
    return (key && *key == *options.apiKey) || (!key && header == *options.apiKey);
  }
};

// A JSON object body; null when it is not one.
json jsonBody(const ExchangePtr& ex) {
  const std::string& b = ex->request().body();
  // An empty body counts as an empty object, so the caller goes on to report which field is
  // missing instead of INVALID_JSON.
  if (b.empty()) return json::object();
  // With exceptions switched off, broken text yields a discarded value, which is not an object. So
  // "{" and "[1]" both end as null.
  json v = json::parse(b, nullptr, false);
  return v.is_object() ? v : json();
}

void signUp(const Context& cx, const ExchangePtr& ex) {
  if (!cx.keyOk(ex)) return ex->respond(authError("API_KEY_INVALID"));
  json body = jsonBody(ex);
  if (body.is_null()) return ex->respond(authError("INVALID_JSON"));
  // Only anonymous accounts exist here.
  if (body.contains("email") || body.contains("password") || body.contains("idToken"))
    return ex->respond(authError("OPERATION_NOT_ALLOWED"));
  // Only what makes an account spends the address's allowance.
  if (cx.options.signUps && !cx.options.signUps->allow(http::addressKey(ex->remote()))) {
    // Metrics may be null; the refusal is sent either way.
    if (cx.services.metrics) cx.services.metrics->signUpRefused();
    http::Response r = authError("TOO_MANY_ATTEMPTS_TRY_LATER", 429);
    r.set(http::bhttp::field::retry_after, std::to_string(cx.options.signUps->refillSeconds()));
    return ex->respond(std::move(r));
  }
  // By this point every refusal has returned, as create() stores the account at once.
  auto [account, refreshToken] = cx.accounts.create();
  // createdAt is in milliseconds and issue is given whole seconds: 1700000000123 becomes
  // 1700000000.
  std::string idToken = cx.services.tokens.issue(account.uid, account.createdAt / 1000);
  json answer = {{"kind", "identitytoolkit#SignupNewUserResponse"},
                 {"idToken", idToken},
                 {"email", ""},
                 {"refreshToken", refreshToken},
                 {"expiresIn", std::to_string(cx.services.tokens.lifetimeSeconds())},
                 {"localId", account.uid}};
  ex->respond(http::jsonResponse(200, answer.dump()));
}

// The uid of the body's "idToken"; answers the error and gives nothing when it is
// missing, expired or not ours.
std::optional<std::string> idTokenUid(const Context& cx, const ExchangePtr& ex, const json& body) {
  auto token = body.find("idToken");
  // A token that is not a string, or is empty, is treated like a missing one. The type test must
  // come before get<std::string>, which throws on other types.
  if (token == body.end() || !token->is_string() || token->get<std::string>().empty()) {
    ex->respond(authError("MISSING_ID_TOKEN"));
    return std::nullopt;
  }
  auto v = cx.services.tokens.verify(token->get<std::string>());
  if (!v) {
    // Expiry has its own code, so a client can tell it from the other failures, which share
    // INVALID_ID_TOKEN.
    ex->respond(authError(v.error == TokenError::expired ? "TOKEN_EXPIRED" : "INVALID_ID_TOKEN"));
    return std::nullopt;
  }
  return v.claims->uid;
}

void lookup(const Context& cx, const ExchangePtr& ex) {
  if (!cx.keyOk(ex)) return ex->respond(authError("API_KEY_INVALID"));
  json body = jsonBody(ex);
  if (body.is_null()) return ex->respond(authError("INVALID_JSON"));
  auto uid = idTokenUid(cx, ex, body);
  // idTokenUid has already answered when it gives nothing; responding here would answer the same
  // exchange twice.
  if (!uid) return;
  auto account = cx.accounts.find(*uid);
  // An id token can outlive its account, so a verified uid may have no row left.
  if (!account) return ex->respond(authError("USER_NOT_FOUND"));
  // The times go out as text and stay in milliseconds, unlike the seconds passed to issue.
  json user = {{"localId", account->uid},
               {"createdAt", std::to_string(account->createdAt)},
               {"lastLoginAt", std::to_string(account->lastLoginAt)},
               {"lastRefreshAt", std::to_string(account->lastRefreshAt)},
               {"providerUserInfo", json::array()}};
  json answer = {{"kind", "identitytoolkit#GetAccountInfoResponse"},
                 {"users", json::array({user})}};
  ex->respond(http::jsonResponse(200, answer.dump()));
}

// A player may delete their own anonymous account; id tokens already issued
// stay valid until they expire, refreshing is refused from now on.
void remove(const Context& cx, const ExchangePtr& ex) {
  if (!cx.keyOk(ex)) return ex->respond(authError("API_KEY_INVALID"));
  json body = jsonBody(ex);
  if (body.is_null()) return ex->respond(authError("INVALID_JSON"));
  // The id token alone names the account to delete. A body that names one itself is refused, not
  // ignored.
  if (body.contains("localId")) return ex->respond(authError("OPERATION_NOT_ALLOWED"));
  auto uid = idTokenUid(cx, ex, body);
  if (!uid) return;
  // Repeating the call with the same unexpired token lands here, because the first call removed
  // the row.
  if (!cx.accounts.remove(*uid)) return ex->respond(authError("USER_NOT_FOUND"));
  ex->respond(
      http::jsonResponse(200, json{{"kind", "identitytoolkit#DeleteAccountResponse"}}.dump()));
}

// Client SDKs read every failure as {"error": {"message": CODE}}; operations
// this server does not offer (profiles, e-mail, other providers) say so in that form.
void notOffered(const Context&, const ExchangePtr& ex) {
  // Answers without checking the API key or reading the body.
  ex->respond(authError("OPERATION_NOT_ALLOWED"));
}

void token(const Context& cx, const ExchangePtr& ex) {
  if (!cx.keyOk(ex)) return ex->respond(authError("API_KEY_INVALID"));
  std::string grantType, refreshToken;
  // The JSON form is read only under its own media type; any other or absent type is parsed as a
  // form.
  if (http::isMediaType(ex->header("Content-Type"), "application/json")) {
    json body = jsonBody(ex);
    if (body.is_null()) return ex->respond(authError("INVALID_JSON"));
    // A field of the wrong type leaves its string empty, so the checks below report it instead of
    // the conversion throwing.
    if (body.contains("grant_type") && body["grant_type"].is_string())
      grantType = body["grant_type"];
    if (body.contains("refresh_token") && body["refresh_token"].is_string())
      refreshToken = body["refresh_token"];
  } else {
    for (const auto& [k, v] : http::parseForm(ex->request().body())) {
      // When a form repeats a field, the last value wins.
      if (k == "grant_type") grantType = v;
      if (k == "refresh_token") refreshToken = v;
    }
  }
  // The grant type is checked first, so an empty request gets INVALID_GRANT_TYPE, not
  // MISSING_REFRESH_TOKEN.
  if (grantType != "refresh_token") return ex->respond(authError("INVALID_GRANT_TYPE"));
  if (refreshToken.empty()) return ex->respond(authError("MISSING_REFRESH_TOKEN"));
  // This both finds the account and stamps its refresh time. Tokens of a removed account were
  // deleted with it and find nothing.
  auto account = cx.accounts.refresh(refreshToken);
  if (!account) return ex->respond(authError("INVALID_REFRESH_TOKEN"));
  std::string idToken = cx.services.tokens.issue(account->uid, account->createdAt / 1000);
  // The refresh token is handed back unchanged and keeps working. The same id token fills both
  // id_token and access_token.
  json answer = {{"expires_in", std::to_string(cx.services.tokens.lifetimeSeconds())},
                 {"token_type", "Bearer"},
                 {"refresh_token", refreshToken},
                 {"id_token", idToken},
                 {"access_token", idToken},
                 {"user_id", account->uid},
                 {"project_id", cx.services.projectId}};
  ex->respond(http::jsonResponse(200, answer.dump()));
}

}  // namespace

void registerRoutes(Services& services, Accounts& accounts, AuthOptions options) {
  auto cx = std::make_shared<Context>(Context{services, accounts, std::move(options)});
  auto add = [&](const std::string& path, void (*fn)(const Context&, const ExchangePtr&)) {
    // Each lambda copies the shared pointer, so the Context lives as long as a route holds it,
    // well after this function returns.
    services.router.add("POST", path, [cx, fn](const ExchangePtr& ex) { fn(*cx, ex); });
  };
  // Each path is registered bare and under the service's host name, so /v1/accounts:signUp also
  // answers at /identitytoolkit.googleapis.com/v1/accounts:signUp.
  for (std::string prefix : {"", "/identitytoolkit.googleapis.com"}) {
    add(prefix + "/v1/accounts:signUp", signUp);
    add(prefix + "/v1/accounts:lookup", lookup);
    add(prefix + "/v1/accounts:delete", remove);
    add(prefix + "/v1/accounts:*", notOffered);
    add(prefix + "/v1/projects*", notOffered);
    add(prefix + "/v2/*", notOffered);
  }
  for (std::string prefix : {"", "/securetoken.googleapis.com"}) add(prefix + "/v1/token", token);
}

}  // namespace server::auth
