// Picture storage in process: the store's answers for uploads, reads and
// deletes through its routes, with a verifier that maps "token-<uid>" to <uid>.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "codec/codec.h"
#include "server/db/sqlite.h"
#include "server/http/router.h"
#include "server/storage/multipart.h"
#include "server/storage/picture_store.h"
#include "server/storage/routes.h"
#include "test_pictures.h"

namespace storage = server::storage;
namespace http = server::http;
using storage::PictureStore;
using json = nlohmann::json;

namespace {

// Real pictures of about the size asked (the smallest real ones are larger).
std::string png(std::size_t size = 90) {
  return testpictures::png(std::max<std::size_t>(size, 90));
}

std::string jpeg(std::size_t size = 1000) {
  return testpictures::jpeg(std::max<std::size_t>(size, 1000));
}

class PictureStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place with the name it picked, so it needs a writable
    // string, and the path can be taken from it only after the call.
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "dominoes-storage-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    open();
  }
  // The routes were built on the store, so they go first, and the store is closed before its
  // directory is deleted.
  void TearDown() override {
    routes.reset();
    store.reset();
    std::filesystem::remove_all(dir);
  }
  // Builds the store and everything on top of it from the directory. A second call acts as a
  // server restart: objects in memory are new, while the database and files stay.
  void open() {
    routes.reset();
    store.reset();
    store = std::make_unique<PictureStore>(dir / "store.sqlite", dir / "objects");
    routes = std::make_unique<storage::StorageRoutes>(
        *store, [](std::string_view t) -> std::optional<std::string> {
          // With start position 0, rfind can match only at the beginning, so this is a prefix
          // test. "token-u1" then gives "u1", and text without the prefix counts as not signed in.
          if (t.rfind("token-", 0) != 0) return std::nullopt;
          return std::string(t.substr(6));
        });
    // The router starts empty each time, otherwise a second call would add the new routes beside
    // handlers from the routes just destroyed.
    router = http::Router();
    routes->addTo(router);
  }
  // One request through the storage routes, answered in this thread.
  struct Answer {
    int status = 0;
    std::string body, contentType;
  };
  // An empty uid sends no Authorization header at all, which is how the tests play a caller who is
  // not signed in.
  Answer send(const std::string& method, const std::string& target, const std::string& uid,
              std::vector<std::pair<std::string, std::string>> headers = {},
              std::string body = "") {
    http::Request r{http::bhttp::string_to_verb(method), target, 11};
    if (!uid.empty()) r.set(http::bhttp::field::authorization, "Firebase token-" + uid);
    // Applied after the authorization header, and set replaces a field of the same name, so a test
    // can override it here.
    for (auto& [k, v] : headers) r.set(k, v);
    r.body() = std::move(body);
    // Sets the length header from the body, so it must come after the body is in place.
    r.prepare_payload();
    http::Response res = http::dispatchNow(router, std::move(r));
    return {static_cast<int>(res.result_int()), res.body(),
            std::string(res[http::bhttp::field::content_type])};
  }
  // The name goes into the query exactly as given, so a caller must write any percent-encoding
  // itself. The declared type is image/png even when the bytes are a JPEG, which lets a test see
  // whether the header or the content decides.
  Answer upload(const std::string& name, const std::string& bytes, const std::string& uid = "u1",
                const std::string& bucket = "b") {
    return send("POST", "/v0/b/" + bucket + "/o?name=" + name, uid, {{"Content-Type", "image/png"}},
                bytes);
  }
  Answer request(const std::string& method, const std::string& target,
                 const std::string& uid = "") {
    return send(method, target, uid);
  }
  // Counts what is in the folder whether or not a database row names it, so leftovers show up.
  std::size_t objectFiles() {
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "objects")) ++n;
    return n;
  }

  std::filesystem::path dir;
  // Members are destroyed in reverse order, so declaring the store before the routes keeps it
  // alive for as long as they exist.
  std::unique_ptr<PictureStore> store;
  std::unique_ptr<storage::StorageRoutes> routes;
  http::Router router;
};

// The type comes from the leading bytes alone. Seven of the eight PNG signature bytes are not
// enough, and other image formats give an empty type.
TEST(PictureType, RecognisesPicturesByContent) {
  struct Case {
    std::string bytes;
    std::string type;
  } cases[] = {
      {png(), "image/png"},
      {jpeg(), "image/jpeg"},
      {std::string("\x89PNG\r\n\x1a", 7), ""},  // cut short
      {"GIF89a......", ""},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", ""},
      {"", ""},
      {std::string("\xff\xd8", 2), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::pictureType(c.bytes), c.type) << c.bytes;
}

// Dot segments, empty segments, control characters and invalid UTF-8 are refused, while spaces,
// deeper folders and non-Latin letters are fine. The longest name is 1024 bytes: "uid/" is 4, so
// 1020 letters pass and 1021 do not.
TEST(ObjectName, AcceptsOnlySafeNames) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {"uid/profile.png", true},
      {"uid/a b/c.jpg", true},
      {"uid/\xd0\xbf\xd1\x80\xd0\xbe\xd1\x84\xd0\xb8\xd0\xbb\xd1\x8c.png", true},
      {"", false},
      {"uid/../other/x.png", false},
      {"uid/./x.png", false},
      {"uid//x.png", false},
      {"/uid/x.png", false},
      {"uid/x.png/", false},
      {"uid/x\n.png", false},
      {std::string("uid/x\0.png", 10), false},
      {"uid/\xff\xfe.png", false},
      {"uid/\xc0\xaf.png", false},  // overlong '/'
      {"uid/" + std::string(1020, 'a'), true},
      {"uid/" + std::string(1021, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(storage::validObjectName(c.name), c.ok) << c.name;
}

// The first part is the metadata and the second the file, and exactly two are accepted.
TEST(Multipart, SplitsMetadataAndBytes) {
  std::string body =
      "--XyZ\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{\"name\":\"u1/p.png\"}\r\n"
      "--XyZ\r\nContent-Type: image/png\r\n\r\n" +
      png(20) + "\r\n--XyZ--\r\n";
  auto parts = storage::parseMultipart("multipart/related; boundary=XyZ", body);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->metadata, "{\"name\":\"u1/p.png\"}");
  // The line break before a delimiter belongs to the delimiter, so the bytes must come back
  // without it.
  EXPECT_EQ(parts->bytes, png(20));
  EXPECT_EQ(parts->bytesType, "image/png");
  // The boundary parameter may be quoted, and the quotes are not part of it.
  auto quoted = storage::parseMultipart("multipart/related; boundary=\"XyZ\"", body);
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->bytes, png(20));

  const char* bad[] = {
      "",
      "--XyZ\r\n\r\n{}\r\n--XyZ--",          // one part
      "--XyZ\r\nContent-Type: a\r\n\r\n{}",  // never closed
      "no delimiter at all",
      "--XyZ\r\n\r\n{}\r\n--XyZ\r\n\r\na\r\n--XyZ\r\n\r\nb\r\n--XyZ--",  // three parts
  };
  for (const char* b : bad)
    EXPECT_FALSE(storage::parseMultipart("multipart/related; boundary=XyZ", b)) << b;
  // The body is the good one from above, so these two fail by the header alone: one lacks a
  // boundary, the other is not multipart/related.
  EXPECT_FALSE(storage::parseMultipart("multipart/related", body));
  EXPECT_FALSE(storage::parseMultipart("application/json; boundary=XyZ", body));
}

TEST_F(PictureStoreTest, UploadAnswersMetadataAndReadsBack) {
  auto r = upload("u1/profile.png", png(100));
  ASSERT_EQ(r.status, 200) << r.body;
  auto m = json::parse(r.body);
  EXPECT_EQ(m["name"], "u1/profile.png");
  EXPECT_EQ(m["bucket"], "b");
  const std::string kept = testpictures::storedCopy(png(100));
  EXPECT_EQ(m["size"], std::to_string(kept.size()));
  EXPECT_EQ(m["contentType"], "image/png");
  EXPECT_EQ(m["metageneration"], "1");
  EXPECT_EQ(m["md5Hash"], codec::base64(codec::md5(kept)));
  EXPECT_TRUE(m["generation"].is_string());
  EXPECT_FALSE(m["downloadTokens"].get<std::string>().empty());

  auto meta = request("GET", "/v0/b/b/o/u1%2Fprofile.png", "u2");
  ASSERT_EQ(meta.status, 200) << meta.body;
  EXPECT_EQ(json::parse(meta.body), m);

  auto token = m["downloadTokens"].get<std::string>();
  auto bytes = request("GET", "/v0/b/b/o/u1%2Fprofile.png?alt=media&token=" + token);
  ASSERT_EQ(bytes.status, 200);
  EXPECT_EQ(bytes.body, testpictures::storedCopy(png(100)));
  EXPECT_EQ(bytes.contentType, "image/png");
}

// Pictures kept from before the server wrote its own copies: their bytes are
// whatever the player sent. Each gets the server's copy at its first
// download, or goes when it is refused now.
TEST_F(PictureStoreTest, PicturesKeptFromBeforeAreWrittenAgainOrRemovedAtTheirFirstDownload) {
  std::string withText = png(3000);
  withText.insert(33, testpictures::pngChunk("tEXt", std::string("Comment\0<script>", 16)));
  struct Case {
    const char* what;
    std::string kept;
    bool served;
  } cases[] = {
      {"an honest PNG with a text chunk", withText, true},
      {"a progressive JPEG of thousands of scans",
       testpictures::scanBombJpeg(512, 512, nullptr, 400000), false},
      {"HTML behind PNG magic", std::string("\x89PNG\r\n\x1a\n<html></html>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = json::parse(upload("u1/old.png", png(200)).body);
    // As an older server kept it: the bytes as sent, no mark of a copy.
    {
      server::db::Connection old(dir / "store.sqlite");
      server::db::StatementUse st(
          old.cached("SELECT file FROM storage_objects WHERE name = 'u1/old.png'"));
      ASSERT_TRUE(st->step());
      std::ofstream(dir / "objects" / st->text(0), std::ios::binary | std::ios::trunc) << c.kept;
      old.exec("UPDATE storage_objects SET extra = '{}', size = " + std::to_string(c.kept.size()) +
               " WHERE name = 'u1/old.png'");
    }
    const std::string address =
        "/v0/b/b/o/u1%2Fold.png?alt=media&token=" + m["downloadTokens"].get<std::string>();
    auto first = request("GET", address);
    if (!c.served) {
      EXPECT_EQ(first.status, 404);
      EXPECT_EQ(request("GET", "/v0/b/b/o/u1%2Fold.png", "u1").status, 404);
      EXPECT_EQ(objectFiles(), 0u);
      continue;
    }
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, testpictures::storedCopy(withText));
    auto meta = json::parse(request("GET", "/v0/b/b/o/u1%2Fold.png", "u1").body);
    EXPECT_EQ(meta["size"], std::to_string(first.body.size()));
    EXPECT_EQ(meta["md5Hash"], codec::base64(codec::md5(first.body)));
    EXPECT_FALSE(meta.contains("ownCopy"));
    EXPECT_EQ(request("GET", address).body, first.body);  // kept so
    EXPECT_EQ(objectFiles(), 1u);
    ASSERT_EQ(request("DELETE", "/v0/b/b/o/u1%2Fold.png", "u1").status, 204);
  }
}

TEST_F(PictureStoreTest, ReplacingKeepsTheLinkAndDropsTheOldFile) {
  auto first = json::parse(upload("u1/p.png", png(10)).body);
  auto second = upload("u1/p.png", jpeg(30));
  ASSERT_EQ(second.status, 200);
  auto m = json::parse(second.body);
  EXPECT_EQ(m["downloadTokens"], first["downloadTokens"]);
  EXPECT_EQ(m["contentType"], "image/jpeg");
  EXPECT_EQ(objectFiles(), 1u);
  auto bytes = request(
      "GET", "/v0/b/b/o/u1%2Fp.png?alt=media&token=" + m["downloadTokens"].get<std::string>());
  EXPECT_EQ(bytes.body, testpictures::storedCopy(jpeg(30)));
}

// The owner's folder is matched with its slash, so neither "u1x/p.png" nor "u1" itself belongs to
// u1. A malformed name is a 400, while a well-formed name the player may not write is a 403.
TEST_F(PictureStoreTest, RefusesWhatTheRulesForbid) {
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    std::string uid;
    int status;
  } cases[] = {
      {"not signed in", "u1/p.png", png(), "", 401},
      {"another player's folder", "u2/p.png", png(), "u1", 403},
      {"the root", "p.png", png(), "u1", 403},
      {"a folder named like the uid", "u1x/p.png", png(), "u1", 403},
      {"the uid folder itself", "u1", png(), "u1", 403},
      {"escaping the folder", "u1/../u2/p.png", png(), "u1", 400},
      {"encoded escape", "u1%2F..%2Fu2%2Fp.png", png(), "u1", 400},
      {"not a picture", "u1/p.png", "plain text", "u1", 403},
      {"empty", "u1/p.png", "", "u1", 403},
      {"over 1 MiB", "u1/p.png", png(storage::kMaxObjectBytes + 1), "u1", 413},
      {"no name", "", png(), "u1", 400},
  };
  for (const auto& c : cases) {
    auto r = upload(c.name, c.bytes, c.uid);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    // Parsing without exceptions turns a body that is not JSON into a value that contains nothing,
    // so the check fails for that case and the loop goes on.
    EXPECT_TRUE(json::parse(r.body, nullptr, false).contains("error")) << c.what;
  }
  // Must run before the upload below, which does leave a file: a refused upload may not leave
  // bytes behind.
  EXPECT_EQ(objectFiles(), 0u);
  // The limit itself is allowed, and one byte more was the 413 above.
  EXPECT_EQ(upload("u1/p.png", png(storage::kMaxObjectBytes)).status, 200);
}

TEST_F(PictureStoreTest, BucketsAreSeparateSpaces) {
  ASSERT_EQ(upload("u1/p.png", png(10), "u1", "one").status, 200);
  EXPECT_EQ(request("GET", "/v0/b/one/o/u1%2Fp.png", "u1").status, 200);
  EXPECT_EQ(request("GET", "/v0/b/two/o/u1%2Fp.png", "u1").status, 404);
}

// A token that is given but does not fit is a 403, while no token and no sign-in is a 401. A
// missing object asked for with a token also gives 403, so only a signed-in player is told 404.
TEST_F(PictureStoreTest, DownloadNeedsATokenOrASignedInPlayer) {
  auto m = json::parse(upload("u1/p.png", png(10)).body);
  std::string token = m["downloadTokens"];
  struct Case {
    std::string target;
    std::string uid;
    int status;
  } cases[] = {
      {"/v0/b/b/o/u1%2Fp.png?alt=media&token=" + token, "", 200},
      {"/v0/b/b/o/u1%2Fp.png?alt=media&token=wrong", "", 403},
      {"/v0/b/b/o/u1%2Fp.png?alt=media", "", 401},
      {"/v0/b/b/o/u1%2Fp.png?alt=media", "u2", 200},
      {"/v0/b/b/o/u1%2Fnone.png?alt=media", "u2", 404},
      {"/v0/b/b/o/u1%2Fnone.png?alt=media&token=" + token, "", 403},
      {"/v0/b/b/o/u1%2Fp.png", "", 401},
      {"/v0/b/b/o/u1%2Fp.png%zz", "u1", 400},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request("GET", c.target, c.uid).status, c.status) << c.target << " " << c.uid;
}

// The order matters: the two refused deletes come first, and the owner's 204 after them shows that
// they removed nothing. Deleting again is a 404, not a silent success.
TEST_F(PictureStoreTest, DeleteIsTheOwnersAlone) {
  ASSERT_EQ(upload("u1/p.png", png(10)).status, 200);
  EXPECT_EQ(request("DELETE", "/v0/b/b/o/u1%2Fp.png").status, 401);
  EXPECT_EQ(request("DELETE", "/v0/b/b/o/u1%2Fp.png", "u2").status, 403);
  EXPECT_EQ(request("DELETE", "/v0/b/b/o/u1%2Fp.png", "u1").status, 204);
  EXPECT_EQ(request("GET", "/v0/b/b/o/u1%2Fp.png", "u1").status, 404);
  EXPECT_EQ(request("DELETE", "/v0/b/b/o/u1%2Fp.png", "u1").status, 404);
  EXPECT_EQ(objectFiles(), 0u);
}

TEST_F(PictureStoreTest, SurvivesReopeningAndSweepsOrphans) {
  auto m = json::parse(upload("u1/p.png", png(10)).body);
  // A file no row names, as a crash between the bytes and the row leaves.
  { std::ofstream(dir / "objects" / "0123456789abcdef0123456789abcdef") << "x"; }
  open();
  // Exactly one file goes, the stray one. The uploaded picture's file has a row and must not be
  // counted.
  EXPECT_EQ(store->sweepOrphans(), 1u);
  auto meta = request("GET", "/v0/b/b/o/u1%2Fp.png", "u1");
  ASSERT_EQ(meta.status, 200);
  // Comparing the whole document shows that the download token and the generation were also kept
  // across the reopening.
  EXPECT_EQ(json::parse(meta.body), m);
}

TEST_F(PictureStoreTest, MultipartUploadTakesNameAndMetadataFromTheFirstPart) {
  const std::vector<std::pair<std::string, std::string>> h = {
      {"X-Goog-Upload-Protocol", "multipart"}, {"Content-Type", "multipart/related; boundary=B0"}};
  auto multipart = [&](const std::string& body) {
    return send("POST", "/v0/b/b/o", "u1", h, body);
  };
  auto res = multipart(
      "--B0\r\nContent-Type: application/json; charset=utf-8\r\n\r\n"
      "{\"name\":\"u1/m.jpg\",\"contentType\":\"image/jpeg\",\"metadata\":{\"k\":\"v\"}}\r\n"
      "--B0\r\nContent-Type: image/jpeg\r\n\r\n" +
      jpeg(50) + "\r\n--B0--");
  ASSERT_EQ(res.status, 200) << res.body;
  auto m = json::parse(res.body);
  EXPECT_EQ(m["name"], "u1/m.jpg");
  EXPECT_EQ(m["size"], std::to_string(testpictures::storedCopy(jpeg(50)).size()));
  EXPECT_EQ(m["metadata"]["k"], "v");

  EXPECT_EQ(multipart("--B0\r\n\r\nnot json\r\n--B0\r\n\r\n" + jpeg(50) + "\r\n--B0--").status,
            400);
  EXPECT_EQ(multipart("garbage").status, 400);
}

// All threads replace the same object through the one router, so the database row and the file on
// disk must change as a pair.
TEST_F(PictureStoreTest, ConcurrentReplacementsLeaveOneConsistentObject) {
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Each upload has its own size, 100 + t * 15 + i, which covers 100 to 159. Thread 2 at step 3
  // sends 133 bytes, so a row paired with another upload's file would show a wrong size.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (upload("u1/p.png", png(100 + static_cast<std::size_t>(t * kEach + i))).status != 200)
          ++failures;
    });
  // All uploads have to finish before the checks, since a replacement still running could change
  // the file count or come between the two reads.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(objectFiles(), 1u);
  auto meta = json::parse(request("GET", "/v0/b/b/o/u1%2Fp.png", "u1").body);
  auto bytes = request("GET", "/v0/b/b/o/u1%2Fp.png?alt=media", "u1");
  ASSERT_EQ(bytes.status, 200);
  // Which upload wins is left open. What must hold is that the size in the metadata fits the bytes
  // served.
  EXPECT_EQ(meta["size"], std::to_string(bytes.body.size()));
}

}  // namespace
