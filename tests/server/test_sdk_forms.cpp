// Requests standard client SDKs make beyond sign-in and upload: deleting the
// own account, identity operations this server does not offer (answered in
// the error form the SDKs parse), listing pictures and changing their metadata.
#include <algorithm>
#include <string>

#include "fixture.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// Part of every storage URL built here, and also the value the listing must report as each item's
// bucket.
const std::string kBucket = "dominoes-local.appspot.com";
// The token endpoint is sent form fields, unlike the account operations, which are sent JSON.
const char* kForm = "Content-Type: application/x-www-form-urlencoded";

std::string png(size_t size) {
  return testpictures::png(size);
}

class SdkFormsTest : public ServerTest {
 protected:
  std::string objects() { return base() + "/v0/b/" + kBucket + "/o"; }
  // The name is encoded so that the slash between the uid and the file name does not split it into
  // further path segments.
  std::string object(const std::string& name) { return objects() + "/" + urlEncode(name); }
  std::vector<std::string> auth(const Account& a) {
    return {"Authorization: Firebase " + a.idToken};
  }
  // A failed ASSERT leaves only this helper and not the calling test, which runs on without the
  // picture. The macro also requires the function to return void.
  void upload(const Account& a, const std::string& name) {
    auto h = auth(a);
    h.push_back("Content-Type: image/png");
    auto r = post(objects() + "?name=" + urlEncode(name), png(100), h);
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // The SDK's code sits in error.message. A reply of another shape yields a text that matches no
  // expected code and carries the body, so the failing comparison shows what came back.
  std::string errorCode(const Response& r) {
    auto j = r.parsed();
    if (!j.is_object() || !j.contains("error") || !j["error"].is_object())
      return "not the error form: " + r.body;
    return j["error"].value("message", "");
  }
};

// The refusals come first, while the account still exists; the deletion then has to succeed, which
// also shows that the refused attempts left the account in place.
TEST_F(SdkFormsTest, DeletingTheOwnAccountEndsItsRefreshToken) {
  for (std::string prefix : {"", "/identitytoolkit.googleapis.com"}) {
    SCOPED_TRACE(prefix);
    // A new account for each prefix, since every pass ends with its account deleted.
    auto a = newAccount();
    std::string url = base() + prefix + "/v1/accounts:delete?key=k";
    auto r = post(url, json{{"idToken", "not.a.token"}}.dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(errorCode(r), "INVALID_ID_TOKEN");
    EXPECT_EQ(errorCode(post(url, "{}")), "MISSING_ID_TOKEN");
    // Deleting someone else's account by its id is not offered.
    auto other = newAccount();
    // The token is a's own and valid; the localId of another account alone causes the refusal.
    EXPECT_EQ(errorCode(post(url, json{{"idToken", a.idToken}, {"localId", other.uid}}.dump())),
              "OPERATION_NOT_ALLOWED");

    r = post(url, json{{"idToken", a.idToken}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.parsed()["kind"], "identitytoolkit#DeleteAccountResponse");
    r = post(base() + "/v1/token?key=k", "grant_type=refresh_token&refresh_token=" + a.refreshToken,
             {kForm});
    EXPECT_EQ(errorCode(r), "INVALID_REFRESH_TOKEN");
    // The ID token was issued before the deletion and is still readable, so the answer is
    // USER_NOT_FOUND and not INVALID_ID_TOKEN. Deleting a second time answers the same.
    r = post(base() + prefix + "/v1/accounts:lookup?key=k", json{{"idToken", a.idToken}}.dump());
    EXPECT_EQ(errorCode(r), "USER_NOT_FOUND");
    EXPECT_EQ(errorCode(post(url, json{{"idToken", a.idToken}}.dump())), "USER_NOT_FOUND");
    // The other account is untouched.
    r = post(base() + "/v1/token?key=k",
             "grant_type=refresh_token&refresh_token=" + other.refreshToken, {kForm});
    EXPECT_EQ(r.status, 200) << r.body;
  }
}

// Every path is tried with and without the host prefix, and the answer must be a 400 with a code
// the SDK can read, even for paths such as /v1/projects that are not account operations.
TEST_F(SdkFormsTest, IdentityOperationsNotOfferedAnswerTheErrorForm) {
  for (std::string path :
       {"/v1/accounts:update", "/v1/accounts:sendOobCode", "/v1/accounts:signInWithPassword",
        "/v1/projects", "/v2/recaptchaConfig"}) {
    for (std::string prefix : {"", "/identitytoolkit.googleapis.com"}) {
      SCOPED_TRACE(prefix + path);
      auto r = post(base() + prefix + path + "?key=k", json{{"displayName", "x"}}.dump());
      EXPECT_EQ(r.status, 400);
      EXPECT_EQ(errorCode(r), "OPERATION_NOT_ALLOWED");
    }
  }
}

TEST_F(SdkFormsTest, ListingGivesPicturesAndFoldersPageByPage) {
  auto me = newAccount();
  auto other = newAccount();
  // Two of the five pictures lie in album/, so a listing with the delimiter has four entries:
  // three items and one folder.
  for (std::string n : {"a.png", "b.png", "album/1.png", "album/2.png", "z.png"})
    upload(me, me.uid + "/" + n);
  upload(other, other.uid + "/profile.png");

  auto r = get(objects() + "?prefix=" + urlEncode(me.uid + "/") + "&delimiter=%2F", auth(me));
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.parsed();
  // The folder appears once although it holds two pictures, and the other account's upload does
  // not show.
  EXPECT_EQ(j["prefixes"], json::array({me.uid + "/album/"}));
  ASSERT_EQ(j["items"].size(), 3u) << r.body;
  EXPECT_EQ(j["items"][0]["name"], me.uid + "/a.png");
  EXPECT_EQ(j["items"][0]["bucket"], kBucket);
  EXPECT_EQ(j["items"][2]["name"], me.uid + "/z.png");
  EXPECT_FALSE(j.contains("nextPageToken"));

  // One entry a page: every entry once, the folder's contents skipped.
  for (int size : {1, 2}) {
    SCOPED_TRACE(size);
    std::vector<std::string> seen;
    std::string token;
    // The bound keeps a token that never runs out from looping forever. Four entries need at least
    // four pages of one or two pages of two, so ten leaves room; repeated entries would make the
    // comparison below fail.
    for (int page = 0; page < 10; ++page) {
      std::string url = objects() + "?prefix=" + urlEncode(me.uid + "/") +
                        "&delimiter=%2F&maxResults=" + std::to_string(size) +
                        (token.empty() ? "" : "&pageToken=" + urlEncode(token));
      auto p = get(url, auth(me)).parsed();
      ASSERT_TRUE(p.is_object());
      // A folder takes up a place on the page just as a picture does. A list absent from the reply
      // reads as null here, which has size 0.
      EXPECT_LE(p["items"].size() + p["prefixes"].size(), static_cast<size_t>(size));
      for (auto& f : p["prefixes"]) seen.push_back(f);
      for (auto& i : p["items"]) seen.push_back(i["name"]);
      if (!p.contains("nextPageToken")) break;
      token = p["nextPageToken"];
    }
    // Each page adds its folders before its items, so a page holding a.png and album/ is collected
    // in the reverse of name order. Sorting makes the result independent of the page size.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{me.uid + "/a.png", me.uid + "/album/",
                                              me.uid + "/b.png", me.uid + "/z.png"}));
  }

  // Without a delimiter everything under the prefix is an item.
  j = get(objects() + "?prefix=" + urlEncode(me.uid + "/album/"), auth(me)).parsed();
  EXPECT_EQ(j["items"].size(), 2u);
  EXPECT_TRUE(j["prefixes"].empty());

  EXPECT_EQ(get(objects() + "?prefix=x", {}).status, 401);
  // These requests are signed in, so the 400 concerns the query alone: a token the server did not
  // issue, page sizes outside the range, and a delimiter of two characters.
  for (std::string q :
       {"pageToken=zz", "maxResults=0", "maxResults=1001", "maxResults=-1", "delimiter=ab"})
    EXPECT_EQ(get(objects() + "?" + q, auth(me)).status, 400) << q;
}

TEST_F(SdkFormsTest, TheOwnerChangesDescriptiveMetadata) {
  auto me = newAccount();
  std::string name = me.uid + "/profile.png";
  upload(me, name);
  auto h = auth(me);
  h.push_back("Content-Type: application/json");
  auto r = patch(
      object(name),
      json{{"cacheControl", "public, max-age=60"}, {"metadata", {{"a", "1"}, {"b", "2"}}}}.dump(),
      h);
  ASSERT_EQ(r.status, 200) << r.body;
  // An upload starts at "1" and each accepted change adds one. The number travels as a string, as
  // the size does.
  EXPECT_EQ(r.parsed()["metageneration"], "2");
  // Custom metadata is merged key by key: from a=1, b=2 the null removes a, c is added and b
  // stays. Naming the content type the picture already has is accepted, whereas text/html below is
  // refused.
  r = patch(object(name),
            json{{"metadata", {{"a", nullptr}, {"c", "3"}}}, {"contentType", "image/png"}}.dump(),
            h);
  ASSERT_EQ(r.status, 200) << r.body;
  auto m = get(object(name), auth(me)).parsed();
  EXPECT_EQ(m["metadata"], (json{{"b", "2"}, {"c", "3"}}));
  // The second change did not mention cacheControl, so the first one's value must survive it.
  EXPECT_EQ(m["cacheControl"], "public, max-age=60");
  EXPECT_EQ(m["metageneration"], "3");
  EXPECT_EQ(m["contentType"], "image/png");
  // The size is that of the copy the server stores, which need not equal the size of the uploaded
  // bytes.
  EXPECT_EQ(m["size"], std::to_string(testpictures::storedCopy(png(100)).size()));
  // A null in place of the whole map removes all custom metadata at once, and the field then
  // disappears from the reply.
  r = patch(object(name), json{{"cacheControl", nullptr}, {"metadata", nullptr}}.dump(), h);
  ASSERT_EQ(r.status, 200) << r.body;
  m = r.parsed();
  EXPECT_FALSE(m.contains("metadata"));
  EXPECT_FALSE(m.contains("cacheControl"));

  auto other = newAccount();
  // The picture must exist, so that the 403 below is about its owner and not about a missing name.
  upload(other, other.uid + "/p.png");
  // The headers are those of me, except for the last case, which sends none and must get 401.
  // Everything but the named fault is valid in each case.
  struct Case {
    std::string name, body;
    std::vector<std::string> headers;
    int status;
  } cases[] = {
      {other.uid + "/p.png", R"({"metadata": {"x": "y"}})", h, 403},
      {name, R"({"contentType": "text/html"})", h, 403},
      {name, R"({"metadata": {"x": 5}})", h, 400},
      {name, R"({"cacheControl": 5})", h, 400},
      {name, "[1]", h, 400},
      {me.uid + "/missing.png", R"({"metadata": {}})", h, 404},
      {name, R"({"metadata": {"x": "y"}})", {}, 401},
  };
  for (const auto& c : cases)
    EXPECT_EQ(patch(object(c.name), c.body, c.headers).status, c.status) << c.body;
  // Refused changes changed nothing.
  EXPECT_EQ(get(object(other.uid + "/p.png"), auth(other)).parsed()["metageneration"], "1");
  EXPECT_EQ(get(object(name), auth(me)).parsed()["contentType"], "image/png");
}

}  // namespace
}  // namespace servertest
