// Anonymous sign-in, token refresh, account lookup and the API key check,
// under the plain and the host-prefixed paths.
#include <string>

#include "fixture.h"

namespace servertest {
namespace {

// Drives anonymous sign-in as a client does: a sign-up yields an id token and a refresh token,
// lookup and refresh take them back, and the database and storage accept or refuse the id token.
// Helpers split a token at its dots and decode or re-encode the parts, both to read the claims and
// to build forgeries that must be refused. Tests that walk kPrefixes repeat their requests under
// both sets of paths. AuthTest runs without a configured API key, and ApiKeyTest starts its server
// with one. Text that cannot be decoded becomes an empty string here, which then fails to parse as
// JSON.
std::string base64UrlDecode(const std::string& s) {
  return codec::base64urlDecode(s).value_or("");
}

std::string base64UrlEncode(const std::string& s) {
  return codec::base64url(s);
}

// Keeps empty pieces, so an unsigned token "a.b." still gives three parts, the last one empty, and
// text without a dot gives one. Callers check for three before they index.
std::vector<std::string> jwtParts(const std::string& token) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    auto dot = token.find('.', start);
    parts.push_back(
        token.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

const char* kForm = "Content-Type: application/x-www-form-urlencoded";

class AuthTest : public ServerTest {};

// The same answers under the plain and the emulator-host paths.
struct Prefixes {
  std::string signUp, lookup, token;
};
// Refresh belongs to a different host than sign-up and lookup, which is why the second row names
// two hosts.
const Prefixes kPrefixes[] = {
    {"/v1/accounts:signUp", "/v1/accounts:lookup", "/v1/token"},
    {"/identitytoolkit.googleapis.com/v1/accounts:signUp",
     "/identitytoolkit.googleapis.com/v1/accounts:lookup", "/securetoken.googleapis.com/v1/token"},
};

// Each prefix gets an account of its own, followed through sign-up, lookup, refresh and a write,
// so a failure in one row does not depend on the other.
TEST_F(AuthTest, SignUpRefreshAndLookupUnderEveryPrefix) {
  for (const auto& p : kPrefixes) {
    SCOPED_TRACE(p.signUp);
    auto r = post(base() + p.signUp + "?key=local-dev-key", R"({"returnSecureToken":true})");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos);
    auto j = r.parsed();
    EXPECT_EQ(j["kind"], "identitytoolkit#SignupNewUserResponse");
    EXPECT_EQ(j["email"], "");
    // The lifetime is a string of seconds in the answer, while the token's own times are numbers.
    EXPECT_EQ(j["expiresIn"], "3600");
    ASSERT_TRUE(j["idToken"].is_string());
    ASSERT_TRUE(j["refreshToken"].is_string());
    ASSERT_TRUE(j["localId"].is_string());
    std::string uid = j["localId"];
    EXPECT_FALSE(uid.empty());

    // The id token's claims.
    auto parts = jwtParts(j["idToken"]);
    ASSERT_EQ(parts.size(), 3u);
    auto header = json::parse(base64UrlDecode(parts[0]), nullptr, false);
    auto claims = json::parse(base64UrlDecode(parts[1]), nullptr, false);
    EXPECT_EQ(header["alg"], "HS256");
    // The issuer ends in the project id and the audience is that id alone, as in Firebase id
    // tokens.
    EXPECT_EQ(claims["iss"], "https://securetoken.google.com/dominoes-local");
    EXPECT_EQ(claims["aud"], "dominoes-local");
    EXPECT_EQ(claims["sub"], uid);
    EXPECT_EQ(claims["user_id"], uid);
    EXPECT_EQ(claims["provider_id"], "anonymous");
    EXPECT_EQ(claims["firebase"]["sign_in_provider"], "anonymous");
    EXPECT_TRUE(claims["firebase"]["identities"].is_object());
    ASSERT_TRUE(claims["exp"].is_number() && claims["iat"].is_number());
    // Must agree with the "3600" announced in expiresIn.
    EXPECT_EQ(claims["exp"].get<long long>() - claims["iat"].get<long long>(), 3600);
    EXPECT_TRUE(claims["auth_time"].is_number());

    auto look =
        post(base() + p.lookup + "?key=local-dev-key", json{{"idToken", j["idToken"]}}.dump());
    ASSERT_EQ(look.status, 200) << look.body;
    auto lj = look.parsed();
    EXPECT_EQ(lj["kind"], "identitytoolkit#GetAccountInfoResponse");
    ASSERT_EQ(lj["users"].size(), 1u);
    const auto& user = lj["users"][0];
    EXPECT_EQ(user["localId"], uid);
    // The times come as decimal strings. The lower bound also catches a value in seconds, which
    // would be about a thousand times too small.
    for (const char* k : {"createdAt", "lastLoginAt", "lastRefreshAt"}) {
      ASSERT_TRUE(user[k].is_string()) << k;
      EXPECT_GT(std::stoll(user[k].get<std::string>()), 1600000000000LL) << k;  // milliseconds
    }
    // An anonymous account has no linked provider, and the list is expected to be present but
    // empty.
    EXPECT_EQ(user["providerUserInfo"], json::array());

    auto ref =
        post(base() + p.token + "?key=local-dev-key",
             "grant_type=refresh_token&refresh_token=" + urlEncode(j["refreshToken"]), {kForm});
    ASSERT_EQ(ref.status, 200) << ref.body;
    auto rj = ref.parsed();
    // This endpoint names its fields with underscores, where sign-up uses expiresIn and idToken.
    EXPECT_EQ(rj["expires_in"], "3600");
    EXPECT_EQ(rj["token_type"], "Bearer");
    EXPECT_EQ(rj["user_id"], uid);
    EXPECT_EQ(rj["project_id"], "dominoes-local");
    ASSERT_TRUE(rj["id_token"].is_string());
    EXPECT_TRUE(rj["refresh_token"].is_string());
    // The same token is given under both names, so a client may read either.
    EXPECT_EQ(rj["access_token"], rj["id_token"]);

    // The refreshed token works for the same player.
    auto w =
        put(db("Users/" + uid + "/nickname", "auth=" + rj["id_token"].get<std::string>()), "\"x\"");
    // Players may write only their own node, so a 200 shows that the new token stands for the same
    // uid.
    EXPECT_EQ(w.status, 200) << w.body;
  }
}

// The two requests carry nothing that tells the callers apart, yet each must get its own identity.
TEST_F(AuthTest, EveryAccountIsNew) {
  auto a = newAccount();
  auto b = newAccount();
  EXPECT_NE(a.uid, b.uid);
  EXPECT_NE(a.refreshToken, b.refreshToken);
}

TEST_F(AuthTest, RefreshErrorsNameTheirCause) {
  auto a = newAccount();
  // `code` is the expected error message. An absent and an empty refresh token count as the same
  // mistake, and the two grant type rows carry a valid refresh token so that only the grant type
  // can be at fault.
  struct Case {
    std::string body;
    std::string code;
  } cases[] = {
      {"grant_type=refresh_token", "MISSING_REFRESH_TOKEN"},
      {"grant_type=refresh_token&refresh_token=", "MISSING_REFRESH_TOKEN"},
      {"grant_type=refresh_token&refresh_token=not-a-token", "INVALID_REFRESH_TOKEN"},
      {"grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken + "x"),
       "INVALID_REFRESH_TOKEN"},
      {"grant_type=password&refresh_token=" + urlEncode(a.refreshToken), "INVALID_GRANT_TYPE"},
      {"refresh_token=" + urlEncode(a.refreshToken), "INVALID_GRANT_TYPE"},
  };
  for (const auto& c : cases) {
    for (const auto& p : kPrefixes) {
      auto r = post(base() + p.token + "?key=k", c.body, {kForm});
      EXPECT_EQ(r.status, 400) << c.body;
      auto j = r.parsed();
      // The HTTP status is repeated as a number inside the error object.
      EXPECT_EQ(j["error"]["code"], 400) << r.body;
      EXPECT_EQ(j["error"]["message"], c.code) << c.body << " -> " << r.body;
      ASSERT_TRUE(j["error"]["errors"].is_array()) << r.body;
      // An ASSERT, because the next checks index the first element.
      ASSERT_FALSE(j["error"]["errors"].empty());
      EXPECT_EQ(j["error"]["errors"][0]["domain"], "global");
      EXPECT_EQ(j["error"]["errors"][0]["reason"], "invalid");
      EXPECT_TRUE(j["error"]["errors"][0]["message"].is_string());
    }
  }
}

TEST_F(AuthTest, LookupRefusesBadTokens) {
  auto a = newAccount();
  auto parts = jwtParts(a.idToken);
  ASSERT_EQ(parts.size(), 3u);
  auto claims = json::parse(base64UrlDecode(parts[1]));
  // Changing the payload while keeping the old signature breaks the token, since the signature
  // covers the header and payload together.
  claims["sub"] = claims["user_id"] = "someone-else";
  std::string tampered = parts[0] + "." + base64UrlEncode(claims.dump()) + "." + parts[2];
  // The claims here are genuine; the token must be refused because its header asks for no
  // signature and the last part is empty.
  std::string unsignedToken =
      base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + parts[1] + ".";
  for (const std::string& token :
       {std::string("garbage"), std::string(""), tampered, unsignedToken}) {
    auto r = post(base() + "/v1/accounts:lookup?key=k", json{{"idToken", token}}.dump());
    EXPECT_EQ(r.status, 400) << token << " " << r.body;
    EXPECT_EQ(r.parsed()["error"]["code"], 400) << r.body;
  }
  // A body that cannot be parsed gets the same status as a bad token.
  auto r = post(base() + "/v1/accounts:lookup?key=k", "{not json");
  EXPECT_EQ(r.status, 400) << r.body;
}

TEST_F(AuthTest, ForgedTokensOpenNothing) {
  auto a = newAccount();
  auto victim = newAccount();
  auto parts = jwtParts(a.idToken);
  auto claims = json::parse(base64UrlDecode(parts[1]));
  // The claims now name the victim, so a server that believed them would grant the write below.
  claims["sub"] = claims["user_id"] = victim.uid;
  // In order: a changed payload under the old signature, no signature at all, a header naming
  // another algorithm over the old signature, a genuine token cut by two characters, three parts
  // that hold no JSON, and no token.
  const std::string forged[] = {
      parts[0] + "." + base64UrlEncode(claims.dump()) + "." + parts[2],
      base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + base64UrlEncode(claims.dump()) + ".",
      base64UrlEncode(R"({"alg":"HS512","typ":"JWT"})") + "." + base64UrlEncode(claims.dump()) +
          "." + parts[2],
      a.idToken.substr(0, a.idToken.size() - 2),
      "a.b.c",
      "",
  };
  for (const auto& token : forged) {
    auto r = put(db("Users/" + victim.uid + "/nickname", "auth=" + urlEncode(token)), "\"owned\"");
    // The database answers a bad token with 401 and a string, where lookup answers 400 and an
    // error object.
    EXPECT_EQ(r.status, 401) << token << " " << r.body;
    EXPECT_TRUE(r.parsed()["error"].is_string()) << r.body;
  }
  // Read with the victim's own token, so null means that nothing was stored, not that the read was
  // refused.
  auto stored = get(db("Users/" + victim.uid + "/nickname", victim));
  EXPECT_EQ(stored.body, "null");
}

// HTTP names the auth scheme without regard to case, for the database and
// storage alike; any other scheme signs nobody in.
TEST_F(AuthTest, TheSchemeIsReadInAnyCase) {
  auto a = newAccount();
  ASSERT_EQ(put(db("Users/" + a.uid + "/nickname", a), "\"Кот\"").status, 200);
  // The scheme text includes its separator. Two spaces before the token are accepted, while
  // "Bearer" without a space runs into the token and names no known scheme.
  struct Case {
    std::string scheme;
    int status;
  } cases[] = {
      {"Bearer ", 200},   {"bearer ", 200},    {"BEARER ", 200}, {"Firebase ", 200},
      {"firebase ", 200}, {"FIREBASE  ", 200}, {"Basic ", 401},  {"Bearer", 401},
  };
  for (const auto& c : cases) {
    // Only a signed-in player reads another's node.
    auto r = get(db("Users/" + a.uid), {"Authorization: " + c.scheme + a.idToken});
    EXPECT_EQ(r.status, c.status) << c.scheme << " " << r.body;
    // The object's name is percent-encoded, so its slash stays inside one path segment. Nothing
    // was uploaded under it.
    auto s = get(base() + "/v0/b/dominoes-local.appspot.com/o/" + urlEncode(a.uid + "/none.png"),
                 {"Authorization: " + c.scheme + a.idToken});
    // 404 is the good outcome here: the token was accepted and only the object is absent. Without
    // a valid sign-in the answer is 401.
    EXPECT_EQ(s.status, c.status == 200 ? 404 : 401) << c.scheme << " " << s.body;
  }
}

// The refresh body is JSON or a form as its media type says, in any case and
// with any parameters.
TEST_F(AuthTest, RefreshReadsTheBodyItsMediaTypeNames) {
  auto a = newAccount();
  const std::string asJson =
      json{{"grant_type", "refresh_token"}, {"refresh_token", a.refreshToken}}.dump();
  const std::string asForm = "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken);
  // In the mismatched rows the media type decides, not the look of the body. A form read as JSON
  // fails to parse, while JSON read as a form has no grant_type field and gives the same error as
  // leaving it out. "application/jsonp" guards against comparing only the start of the type.
  struct Case {
    std::string type, body;
    std::string error;  // "" for a refreshed token
  } cases[] = {
      {"application/json", asJson, ""},
      {"Application/JSON", asJson, ""},
      {"APPLICATION/JSON;charset=UTF-8", asJson, ""},
      {"application/json; charset=utf-8", asJson, ""},
      {"application/x-www-form-urlencoded", asForm, ""},
      {"Application/X-WWW-Form-Urlencoded; charset=utf-8", asForm, ""},
      {"application/json", asForm, "INVALID_JSON"},
      {"application/x-www-form-urlencoded", asJson, "INVALID_GRANT_TYPE"},
      {"application/jsonp", asJson, "INVALID_GRANT_TYPE"},  // not JSON: read as a form
  };
  // The same refresh token is used in every row, so it has to stay valid after a refresh.
  for (const auto& c : cases) {
    auto r = post(base() + "/v1/token?key=k", c.body, {"Content-Type: " + c.type});
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 200) << c.type << " " << r.body;
      EXPECT_EQ(r.parsed()["user_id"], a.uid) << c.type << " " << r.body;
    } else {
      EXPECT_EQ(r.status, 400) << c.type << " " << r.body;
      EXPECT_EQ(r.parsed()["error"]["message"], c.error) << c.type << " " << r.body;
    }
  }
}

// Browsers send this request by themselves before a cross-origin POST and without credentials, so
// it must succeed with no token.
TEST_F(AuthTest, PreflightIsAnswered) {
  auto r = send({"OPTIONS",
                 base() + "/v1/accounts:signUp?key=k",
                 "",
                 {"Origin: http://localhost:5000", "Access-Control-Request-Method: POST",
                  "Access-Control-Request-Headers: content-type"}});
  // Any 2xx status will do, since a preflight may be answered with or without a body.
  EXPECT_GE(r.status, 200);
  EXPECT_LT(r.status, 300);
  EXPECT_FALSE(r.header("access-control-allow-origin").empty());
  EXPECT_NE(r.header("access-control-allow-methods").find("POST"), std::string::npos);
}

TEST_F(AuthTest, TokensNeverReachTheLog) {
  auto a = newAccount();
  get(db("Users/" + a.uid, a));
  // Sends the refresh token in a request body, so that both kinds of token have passed through the
  // server before its log is searched.
  post(base() + "/v1/token?key=k",
       "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken), {kForm});
  // The request log is written as requests finish; wait for our last one.
  ASSERT_TRUE(eventually([&] { return server->output().find("/v1/token") != std::string::npos; }))
      << server->output();
  auto out = server->output();
  EXPECT_EQ(out.find(a.idToken), std::string::npos);
  EXPECT_EQ(out.find(a.refreshToken), std::string::npos);
  // Also finds an id token that the log had shortened, which the search for the whole text would
  // miss.
  EXPECT_EQ(out.find(a.idToken.substr(0, 40)), std::string::npos);
}

class ApiKeyTest : public ServerTest {
  std::vector<std::string> serverArgs() override { return {"--api-key", "right-key"}; }
};

TEST_F(ApiKeyTest, OnlyTheConfiguredKeyIsAccepted) {
  // A missing key and an empty one are refused just like a wrong one.
  struct Case {
    std::string query;
    long status;
  } cases[] = {{"?key=right-key", 200}, {"?key=wrong-key", 400}, {"", 400}, {"?key=", 400}};
  for (const auto& c : cases) {
    for (const auto& p : kPrefixes) {
      auto r = post(base() + p.signUp + c.query, R"({"returnSecureToken":true})");
      EXPECT_EQ(r.status, c.status) << p.signUp << c.query << " " << r.body;
      if (c.status == 400) {
        EXPECT_EQ(r.parsed()["error"]["message"], "API_KEY_INVALID") << r.body;
      }
    }
  }
  // The account is made with the right key, so the refresh token below is genuine and the key
  // alone can cause the refusal. This also shows that the token endpoint checks the key, which the
  // loop above tries only on sign-up.
  auto a = signUp(base(), "right-key");
  auto r = post(base() + "/v1/token?key=wrong-key",
                "grant_type=refresh_token&refresh_token=" + urlEncode(a.refreshToken), {kForm});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.parsed()["error"]["message"], "API_KEY_INVALID") << r.body;
}

// AuthTest passes no --api-key, and then the key's value does not matter; other tests here rely on
// this when they send "k".
TEST_F(AuthTest, AnyKeyWithoutTheSetting) {
  for (const char* q : {"?key=anything", "?key=local-dev-key"}) {
    auto r = post(base() + "/v1/accounts:signUp" + std::string(q), R"({"returnSecureToken":true})");
    EXPECT_EQ(r.status, 200) << q << r.body;
  }
}

}  // namespace
}  // namespace servertest
