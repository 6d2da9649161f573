// Picture storage through the real server: uploads in both forms, metadata,
// download addresses with tokens, and the rules.
#include <string>

#include "codec/codec.h"
#include "fixture.h"
#include "server/store/pg.h"
#include "server/store/pg_storage.h"
#include "test_pictures.h"

namespace servertest {
namespace {

// Drives a running server over HTTP and checks what it answers, what it keeps and what it refuses
// for pictures. The fixture makes a fresh account before a test, builds object addresses and sends
// uploads; the tests then read the result back through the metadata or media address. Expected
// bytes, sizes and hashes come from storedCopy(), because the server keeps a copy it wrote itself
// and not the bytes sent. Two derived fixtures start the server with a storage quota computed from
// the same pictures their tests upload, so size and seed must agree in both places.
const std::string kBucket = "dominoes-local.appspot.com";

using testpictures::jpeg;
using testpictures::png;
using testpictures::storedCopy;
// The upload limit, inclusive: the rules test has 1048576 bytes accepted and 1048577 answered with
// 413. The scan bomb is checked against it so that its size cannot be the reason it is refused.
constexpr std::size_t kMaxPicture = 1024 * 1024;

// Shared by the plain storage tests and, through inheritance, by the quota tests, which change
// nothing but the server's arguments.
class StorageTest : public ServerTest {
 protected:
  // The base set-up has to come first, since the account is made against the server it brings up.
  // Tests put their objects under me.uid, the folder the rules let this account write to.
  void SetUp() override {
    ServerTest::SetUp();
    me = newAccount();
  }
  std::string objects(const std::string& bucket = kBucket) {
    return base() + "/v0/b/" + bucket + "/o";
  }
  // The name is encoded because it holds slashes, as in uid/profile.png, and has to arrive as one
  // path segment after /o/ and not as several.
  std::string object(const std::string& name, const std::string& bucket = kBucket) {
    return objects(bucket) + "/" + urlEncode(name);
  }
  std::vector<std::string> auth(const Account& a) {
    return {"Authorization: Firebase " + a.idToken};
  }
  // A null `who` sends no Authorization header, which is how the unsigned cases are made. The
  // declared type is image/png whatever the bytes are, so a JPEG sent through here also shows that
  // the server goes by content.
  Response uploadMedia(const std::string& name, const std::string& bytes, const Account* who,
                       const std::string& bucket = kBucket) {
    std::vector<std::string> h{"Content-Type: image/png"};
    if (who) h.push_back("Authorization: Firebase " + who->idToken);
    return send(
        {"POST", objects(bucket) + "?name=" + urlEncode(name), bytes, h, std::chrono::seconds(30)});
  }
  // Signs as `me` and uses the default bucket. The type given here is declared twice, in the JSON
  // part and in the header of the picture part, so a false type is false in both.
  Response uploadMultipart(const std::string& name, const std::string& bytes,
                           const std::string& type) {
    // The boundary is fixed, so it must not occur inside the picture bytes, or the body would be
    // split there.
    std::string boundary = "boundary-7f3a";
    // Two parts in a set order: the JSON metadata, then the raw picture. The line break before a
    // boundary belongs to the delimiter and not to the picture, so the picture part is exactly
    // `bytes`. The last boundary needs its two trailing dashes to close the body.
    std::string body =
        "--" + boundary + "\r\nContent-Type: application/json; charset=utf-8\r\n\r\n" +
        json{{"name", name}, {"contentType", type}}.dump() + "\r\n--" + boundary +
        "\r\nContent-Type: " + type + "\r\n\r\n" + bytes + "\r\n--" + boundary + "--";
    return send({"POST",
                 objects() + "?name=" + urlEncode(name),
                 body,
                 {"Authorization: Firebase " + me.idToken, "X-Goog-Upload-Protocol: multipart",
                  "Content-Type: multipart/related; boundary=" + boundary}});
  }
  Account me;
};

TEST_F(StorageTest, MediaUploadAnswersTheObjectMetadata) {
  std::string name = me.uid + "/profile.png";
  auto r = uploadMedia(name, png(1000), &me);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos);
  auto m = r.parsed();
  // Sizes are compared as text throughout these tests, since the metadata carries the size as a
  // JSON string and not as a number.
  EXPECT_EQ(m["name"], name);
  EXPECT_EQ(m["bucket"], kBucket);
  EXPECT_EQ(m["contentType"], "image/png");
  // The server's own copy is what is kept and described.
  EXPECT_EQ(m["size"], std::to_string(storedCopy(png(1000)).size()));
  EXPECT_EQ(m["md5Hash"], codec::base64(codec::md5(storedCopy(png(1000)))));
  for (const char* k :
       {"generation", "metageneration", "md5Hash", "timeCreated", "updated", "downloadTokens"}) {
    ASSERT_TRUE(m[k].is_string()) << k << " in " << r.body;
    EXPECT_FALSE(m[k].get<std::string>().empty()) << k;
  }
  EXPECT_EQ(m["md5Hash"].get<std::string>().size(), 24u);  // base64 of 16 bytes
  EXPECT_EQ(m["timeCreated"].get<std::string>().back(), 'Z');
  // Compares the whole metadata, not chosen fields, so the upload's answer and a later read must
  // agree on generation, times and tokens too.
  EXPECT_EQ(get(object(name), auth(me)).parsed(), m);
}

TEST_F(StorageTest, MultipartUploadStoresTheSecondPart) {
  std::string name = me.uid + "/photo.jpg";
  auto r = uploadMultipart(name, jpeg(1777), "image/jpeg");
  ASSERT_EQ(r.status, 200) << r.body;
  auto m = r.parsed();
  EXPECT_EQ(m["name"], name);
  EXPECT_EQ(m["size"], std::to_string(storedCopy(jpeg(1777)).size()));
  EXPECT_EQ(m["contentType"], "image/jpeg");
  // No Authorization header goes with this request: the token in the address is enough to open the
  // picture.
  auto bytes = get(object(name) + "?alt=media&token=" + m["downloadTokens"].get<std::string>());
  EXPECT_EQ(bytes.body, storedCopy(jpeg(1777)));
  // A picture declared as something else is still stored by what it is.
  auto lying = uploadMultipart(me.uid + "/x.gif", png(150), "image/gif");
  ASSERT_EQ(lying.status, 200) << lying.body;
  EXPECT_EQ(lying.parsed()["contentType"], "image/png");
}

TEST_F(StorageTest, DownloadAddressReadsWithoutSignIn) {
  std::string name = me.uid + "/profile.png";
  ASSERT_EQ(uploadMedia(name, png(300), &me).status, 200);
  // What the game does: read the metadata, take the first token, form the address.
  auto m = get(object(name), auth(me)).parsed();
  std::string tokens = m["downloadTokens"];
  // The tokens come as one comma-separated string. "a,b" gives "a"; with no comma find() returns
  // npos and substr() takes the whole string, so a single token works as well.
  std::string first = tokens.substr(0, tokens.find(','));
  auto r = get(object(name) + "?alt=media&token=" + first);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body, storedCopy(png(300)));
  EXPECT_EQ(r.header("content-type"), "image/png");
  // The cases tell three refusals apart: a wrong token is 403, no token and no sign-in is 401, and
  // a signed-in owner asking for an absent object gets 404. Both the media and the metadata
  // address are covered.
  struct Case {
    std::string url;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {object(name) + "?alt=media&token=wrong", {}, 403},
      {object(name) + "?alt=media", {}, 401},
      {object(name) + "?alt=media", auth(me), 200},
      {object(me.uid + "/none.png") + "?alt=media", auth(me), 404},
      {object(name), {}, 401},
      {object(me.uid + "/none.png"), auth(me), 404},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.url, c.headers).status, c.status) << c.url;
  // The token is a key to the picture: it never reaches the log.
  ASSERT_TRUE(eventually([&] { return server->output().find("/o/") != std::string::npos; }));
  // The wait above matters: once an object address has shown up in the output, requests are known
  // to be logged, so the missing token is a real result and not just an empty log.
  EXPECT_EQ(server->output().find(first), std::string::npos);
  EXPECT_EQ(server->output().find(me.idToken), std::string::npos);
}

TEST_F(StorageTest, RulesDecideWhoWritesWhat) {
  auto other = newAccount();
  // One upload per row, with distinct names so that no row depends on another. 401 stands for no
  // sign-in, 403 for a folder or content the rules refuse, 413 for size and 400 for a name with a
  // parent step in it. The two rows around 1 MiB differ by one byte and pin the limit.
  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    const Account* who;
    long status;
  } cases[] = {
      {"own folder", me.uid + "/a.png", png(100), &me, 200},
      {"jpeg", me.uid + "/b.jpg", jpeg(1000), &me, 200},
      {"exactly 1 MiB", me.uid + "/c.png", png(1024 * 1024), &me, 200},
      {"unsigned", me.uid + "/d.png", png(100), nullptr, 401},
      {"another's folder", other.uid + "/e.png", png(100), &me, 403},
      {"top level", "f.png", png(100), &me, 403},
      {"not a picture", me.uid + "/g.png", "<html>", &me, 403},
      {"a script named png", me.uid + "/h.png", "#!/bin/sh\nrm -rf /\n", &me, 403},
      {"one byte over 1 MiB", me.uid + "/i.png", png(1024 * 1024 + 1), &me, 413},
      {"far over the limit", me.uid + "/j.png", png(8 * 1024 * 1024), &me, 413},
      {"escaping the folder", me.uid + "/../" + other.uid + "/k.png", png(100), &me, 400},
  };
  for (const auto& c : cases) {
    auto r = uploadMedia(c.name, c.bytes, c.who);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body.substr(0, 200);
  }
  // Read as the folder's owner, who would be allowed to see the object. The 404 therefore means
  // that nothing was stored, where `me` might just have been refused.
  EXPECT_EQ(get(object(other.uid + "/e.png"), auth(other)).status, 404);
}

// The same name and the same owner are used in all the reads, so the bucket is the only thing that
// can turn 200 into 404. The last read goes to the default bucket.
TEST_F(StorageTest, BucketsAreSeparate) {
  std::string name = me.uid + "/p.png";
  ASSERT_EQ(uploadMedia(name, png(120), &me, "bucket-one").status, 200);
  EXPECT_EQ(get(object(name, "bucket-one"), auth(me)).status, 200);
  EXPECT_EQ(get(object(name, "bucket-two"), auth(me)).status, 404);
  EXPECT_EQ(get(object(name), auth(me)).status, 404);
}

TEST_F(StorageTest, ObjectNamesNeverBecomePaths) {
  // Names that would mean something to a filesystem are stored as names.
  const std::string names[] = {me.uid + "/..png", me.uid + "/a%2F..%2F..%2Fb.png",
                               me.uid + "/~root.png", me.uid + "/sub/dir/p.png",
                               me.uid + "/\xd0\xb0\xd0\xb2.png"};
  for (const auto& n : names) {
    auto r = uploadMedia(n, png(120), &me);
    ASSERT_EQ(r.status, 200) << n << " " << r.body;
    // The name must come back unchanged. In uid/a%2F..%2F..%2Fb.png the percent signs are part of
    // the name: decoding once too often would turn them into slashes and give a different object.
    EXPECT_EQ(r.parsed()["name"], n);
    EXPECT_EQ(get(object(n) + "?alt=media", auth(me)).body, storedCopy(png(120))) << n;
  }
  // Nothing landed outside the server's data folder's own files.
  for (const auto& e : std::filesystem::recursive_directory_iterator(data.path())) {
    // Looks at the last path component of each entry, directories included. ".png" would catch the
    // uploaded names themselves, and "root" would catch ~root.png even if its ending had been
    // changed.
    auto f = e.path().filename().string();
    EXPECT_EQ(f.find(".png"), std::string::npos) << e.path();
    EXPECT_EQ(f.find("root"), std::string::npos) << e.path();
  }
}

TEST_F(StorageTest, OwnersDelete) {
  auto other = newAccount();
  std::string name = me.uid + "/p.png";
  ASSERT_EQ(uploadMedia(name, png(120), &me).status, 200);
  // Both refused deletes come before the owner's, on an object that exists. Had one of them
  // removed it, the owner's delete would have nothing left to act on.
  EXPECT_EQ(del(object(name), auth(other)).status, 403);
  EXPECT_EQ(del(object(name)).status, 401);
  auto r = del(object(name), auth(me));
  EXPECT_GE(r.status, 200);
  EXPECT_LT(r.status, 300);
  EXPECT_EQ(get(object(name), auth(me)).status, 404);
}

// The ID token and the download token both date from before the restart and are used after it, so
// the sign-in must still be accepted and the token still open the picture. Comparing the full
// metadata shows that it was kept and not made anew.
TEST_F(StorageTest, PicturesSurviveARestart) {
  std::string name = me.uid + "/p.png";
  auto m = uploadMedia(name, png(120), &me).parsed();
  server->stop();
  server->start();
  auto again = get(object(name), auth(me));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.parsed(), m);
  EXPECT_EQ(get(object(name) + "?alt=media&token=" + m["downloadTokens"].get<std::string>()).body,
            storedCopy(png(120)));
}

// The quota counts the server's own copies: here eight large pictures' worth.
constexpr std::size_t kMiB = 1024 * 1024;
// Sums the real copy sizes for seeds 0 to 7, the seeds the quota test uploads. Noise pictures of
// equal sent size need not give copies of equal size, so eight times one copy would not do.
std::size_t eightPictures() {
  std::size_t sum = 0;
  for (unsigned i = 0; i < 8; ++i) sum += storedCopy(png(kMiB, i)).size();
  return sum;
}

class QuotaTest : public StorageTest {
  // The quota equals the eight copies exactly. The eighth upload lands on the limit and must pass,
  // which makes the quota inclusive and leaves no room for even a tiny ninth picture.
  std::vector<std::string> serverArgs() override {
    return {"--storage-quota", std::to_string(eightPictures())};
  }
};

TEST_F(QuotaTest, QuotaRefusesWhatWouldPassItAndStoresNothing) {
  // Counts entries in the server's object folder. It is a lambda called only when the store is not
  // PostgreSQL, because directory_iterator throws if the folder is absent.
  auto objectFiles = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(data.path() / "storage" / "objects")) {
      (void)e;
      ++n;
    }
    return n;
  };
  // The seed must follow the loop in eightPictures(), or the total would miss the quota and the
  // next refusal would no longer test the exact limit.
  for (unsigned i = 0; i < 8; ++i) {
    auto r = uploadMedia(me.uid + "/p" + std::to_string(i) + ".png", png(kMiB, i), &me);
    ASSERT_EQ(r.status, 200) << i << ": " << r.body.substr(0, 200);
  }
  // One more picture of any size is refused, in the storage error form.
  const std::string extra = me.uid + "/extra.png";
  auto over = uploadMedia(extra, png(100), &me);
  EXPECT_EQ(over.status, 402) << over.body;
  EXPECT_EQ(over.parsed()["error"]["code"], 402) << over.body;
  EXPECT_NE(over.parsed()["error"]["message"].get<std::string>().find("quota"), std::string::npos);
  EXPECT_EQ(uploadMultipart(me.uid + "/extra.jpg", jpeg(1000), "image/jpeg").status, 402);
  // A resumable upload declares 100 bytes and is refused at its start, before any picture bytes
  // are sent. The player does not get a session that could not be finished.
  auto resumable =
      send({"POST",
            objects() + "?name=" + urlEncode(extra) + "&uploadType=resumable",
            "{}",
            {"Authorization: Firebase " + me.idToken, "X-Goog-Upload-Protocol: resumable",
             "X-Goog-Upload-Command: start", "X-Goog-Upload-Header-Content-Length: 100"},
            std::chrono::seconds(10)});
  EXPECT_EQ(resumable.status, 402) << resumable.body;
  // Nothing of them was kept: no metadata, no listing, no file.
  EXPECT_EQ(get(object(extra), auth(me)).status, 404);
  EXPECT_EQ(
      get(objects() + "?prefix=" + urlEncode(me.uid + "/"), auth(me)).parsed()["items"].size(), 8u);
  // On a shared store the bytes are in the object rows the listing shows.
  if (!testsupport::testsUsePostgres()) {
    EXPECT_EQ(objectFiles(), 8u);
  }

  // Replacing a picture counts what it adds: the same one fits, and a
  // smaller one frees room for another small one, not for a large one.
  const std::string first = me.uid + "/p0.png";
  ASSERT_EQ(uploadMedia(first, png(kMiB, 0), &me).status, 200);
  ASSERT_EQ(uploadMedia(first, png(1000, 0), &me).status, 200);
  // Swapping p0 for a small picture freed only the difference between its two copies. That is less
  // than a whole large copy, so this one is refused while the small one on the next line fits.
  EXPECT_EQ(uploadMedia(extra, png(kMiB, 9), &me).status, 402);
  EXPECT_EQ(uploadMedia(extra, png(1000, 9), &me).status, 200);
  // Deleting frees room too; other players have their own quota.
  ASSERT_LT(del(object(first), auth(me)).status, 300);
  ASSERT_LT(del(object(extra), auth(me)).status, 300);
  // Seed 0 again on purpose. With p0 and extra deleted, the free room is exactly the copy of
  // png(kMiB, 0), so this upload fills the quota to the byte once more.
  EXPECT_EQ(uploadMedia(me.uid + "/again.png", png(kMiB, 0), &me).status, 200);
  auto other = newAccount();
  EXPECT_EQ(uploadMedia(other.uid + "/p.png", png(kMiB, 3), &other).status, 200);
}

class SmallQuotaTest : public StorageTest {
  std::vector<std::string> serverArgs() override {
    // Room for exactly two copies, png(600) and png(400, 2). After a.png the rest is the size of
    // the second copy: the 2000-byte picture is refused, and the 400-byte one then fits with
    // nothing left over.
    return {"--storage-quota",
            std::to_string(storedCopy(png(600)).size() + storedCopy(png(400, 2)).size())};
  }
};

TEST_F(SmallQuotaTest, TheQuotaIsASetting) {
  EXPECT_EQ(uploadMedia(me.uid + "/a.png", png(600), &me).status, 200);
  EXPECT_EQ(uploadMedia(me.uid + "/b.png", png(2000, 2), &me).status, 402);
  EXPECT_EQ(uploadMedia(me.uid + "/b.png", png(400, 2), &me).status, 200);
}

// Pictures made to hurt the players who download them: the server decodes
// each upload itself, within bounds, and keeps only a copy it wrote.
TEST_F(StorageTest, HostilePicturesAreRefusedThroughEveryUploadForm) {
  int scans = 0;
  const std::string bomb = testpictures::scanBombJpeg(1024, 1024, &scans);
  // Both checks guard the test itself. The bomb has to hold a great many scans and still be within
  // the upload limit, or the server could refuse it for another reason.
  ASSERT_GT(scans, 10000);
  ASSERT_LE(bomb.size(), kMaxPicture);
  std::string htmlAsPng = std::string("\x89PNG\r\n\x1a\n", 8) +
                          "<html><body><script>alert(document.cookie)</script></body></html>";
  std::string cut = png(5000);
  // Half of 5000 leaves 2500 bytes: the start of the file is genuine and the rest is missing, so
  // looking at the first bytes is not enough to refuse it.
  cut.resize(cut.size() / 2);
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;  // in the answer's message
  } cases[] = {
      {"a progressive JPEG of thousands of scans", bomb, "scans"},
      {"a PNG header claiming 50000 x 50000", testpictures::pngClaiming(50000, 50000), "PNG"},
      {"a PNG header claiming 1025 x 1", testpictures::pngClaiming(1025, 1), "PNG"},
      {"an HTML page behind PNG magic", htmlAsPng, "PNG"},
      {"a PNG cut in half", cut, "PNG"},
  };
  // Each picture goes through media, multipart and resumable upload under one name. The single
  // read at the end covers all three, since an object left by any of them would answer 200.
  for (const auto& c : cases) {
    const std::string name = me.uid + "/hostile.png";
    auto started = std::chrono::steady_clock::now();
    auto media = uploadMedia(name, c.bytes, &me);
    if (c.bytes == bomb)
      std::cout << "[ figures  ] the server refused the scan bomb in "
                << std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count()
                << " ms\n";
    // These bytes begin like a picture but fail to decode, which is 400. Bytes with no picture
    // signature, such as "<html>" in the rules test, are refused with 403 instead.
    EXPECT_EQ(media.status, 400) << c.what << ": " << media.body;
    EXPECT_EQ(media.parsed()["error"]["code"], 400) << c.what;
    EXPECT_NE(media.parsed()["error"]["message"].get<std::string>().find(c.reason),
              std::string::npos)
        << c.what << ": " << media.body;
    EXPECT_EQ(uploadMultipart(name, c.bytes, "image/jpeg").status, 400) << c.what;
    // No length is declared and no bytes are sent yet, so the start has nothing to refuse and must
    // answer 200. The picture is judged at the finalize below.
    auto start = send({"POST",
                       objects() + "?name=" + urlEncode(name) + "&uploadType=resumable",
                       "{}",
                       {"Authorization: Firebase " + me.idToken,
                        "X-Goog-Upload-Protocol: resumable", "X-Goog-Upload-Command: start"}});
    ASSERT_EQ(start.status, 200) << start.body;
    std::string url = start.header("x-goog-upload-url");
    auto fin = send({"POST",
                     url,
                     c.bytes,
                     {"Authorization: Firebase " + me.idToken, "X-Goog-Upload-Offset: 0",
                      "X-Goog-Upload-Command: upload, finalize"},
                     std::chrono::seconds(30)});
    EXPECT_EQ(fin.status, 400) << c.what << ": " << fin.body;
    EXPECT_EQ(get(object(name), auth(me)).status, 404) << c.what;
  }
}

// On a shared store (the SQLite one has its own test beside the store): a
// picture kept by an older server, its bytes as the player sent them, gets
// the server's copy at its first download, or goes when it is refused now.
TEST_F(StorageTest, PicturesKeptByAnOlderServerAreWrittenAgainOrRemoved) {
  if (!testsupport::testsUsePostgres()) GTEST_SKIP() << "the shared store's form of this";
  std::string honest = png(3000);
  // 33 is the 8-byte PNG signature plus the 25-byte IHDR chunk (4 length, 4 type, 13 data, 4
  // checksum), so the text chunk goes right behind the header. The length 16 is given because the
  // text has a zero byte in it, where a plain literal would end.
  honest.insert(33, testpictures::pngChunk("tEXt", std::string("Comment\0<script>", 16)));
  struct Case {
    const char* what;
    std::string kept;
    bool served;
  } cases[] = {
      {"an honest PNG with a text chunk", honest, true},
      {"a progressive JPEG of thousands of scans",
       testpictures::scanBombJpeg(512, 512, nullptr, 400000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = me.uid + "/old.png";
    // An ordinary upload first, to get a real row with a download token. Its bytes are then
    // replaced in the database, which no upload could do with a picture the server refuses.
    auto m = uploadMedia(name, png(200), &me).parsed();
    {
      // The inner block closes the connection before the server is asked for the picture.
      server::store::PgConnection pg(testsupport::testStoreUrl(data.path()));
      // The size is set along with the bytes so that the row agrees with itself, and `extra` is
      // emptied. The download token from the upload is still good after this, as the honest case
      // shows.
      pg.query(
          "UPDATE storage_objects SET extra = '{}', bytes = $2::bytea, size = $3 WHERE name = $1",
          {name, server::store::byteaParam(c.kept), std::to_string(c.kept.size())});
    }
    const std::string address =
        object(name) + "?alt=media&token=" + m["downloadTokens"].get<std::string>();
    auto first = get(address);
    // Refusal removes the whole object and not just its bytes: the signed-in metadata read is 404
    // too. The next case can then use the same name.
    if (!c.served) {
      EXPECT_EQ(first.status, 404);
      EXPECT_EQ(get(object(name), auth(me)).status, 404);
      continue;
    }
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, storedCopy(honest));
    auto meta = get(object(name), auth(me)).parsed();
    // The metadata must have moved to the new copy together with the bytes; the row was given the
    // size of the old ones. The second download below must yield the same copy again.
    EXPECT_EQ(meta["size"], std::to_string(first.body.size()));
    EXPECT_EQ(meta["md5Hash"], codec::base64(codec::md5(first.body)));
    EXPECT_EQ(get(address).body, first.body);
    ASSERT_LT(del(object(name), auth(me)).status, 300);
  }
}

TEST_F(StorageTest, HonestPicturesAreServedAsTheServersOwnCopy) {
  // A 400 x 300 PNG with a text chunk, and a 150 x 100 JPEG with a comment.
  std::string photo = *codec::encodePng(testpictures::noise(400, 300, 5));
  photo.insert(33, testpictures::pngChunk("tEXt", std::string("Comment\0<script>", 16)));
  std::string small = *codec::encodeJpeg(testpictures::noise(150, 100, 6));
  // Offset 2 is just behind the JPEG start marker. The 12 bytes are a comment segment: marker ff
  // fe, length 00 0a, then the 8 characters of <script>. The length 10 counts its own two bytes
  // plus the text.
  small.insert(2, std::string("\xff\xfe\x00\x0a<script>", 12));
  // w and h are what must come back, not what is sent: 400 x 300 is halved to 200 x 150, while 150
  // x 100 stays as it is and is not enlarged.
  struct Case {
    const char* what;
    std::string bytes;
    const char* type;
    int w, h;
  } cases[] = {
      {"a PNG larger than shown", photo, "image/png", 200, 150},
      {"a JPEG smaller than shown", small, "image/jpeg", 150, 100},
  };
  for (const auto& c : cases) {
    // The name has no ending and uploadMedia() declares image/png for both, so the JPEG's type
    // below can only come from its bytes.
    const std::string name = me.uid + "/honest";
    auto started = std::chrono::steady_clock::now();
    auto up = uploadMedia(name, c.bytes, &me);
    ASSERT_EQ(up.status, 200) << c.what << ": " << up.body;
    std::cout << "[ figures  ] " << c.what << " was stored in "
              << std::chrono::duration_cast<std::chrono::microseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " us\n";
    auto m = up.parsed();
    auto r = get(object(name) + "?alt=media&token=" + m["downloadTokens"].get<std::string>());
    ASSERT_EQ(r.status, 200) << c.what;
    EXPECT_NE(r.body, c.bytes) << c.what;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << c.what;
    EXPECT_EQ(r.header("content-type"), c.type) << c.what;
    // This header tells a browser to keep to the declared type and not guess another from the
    // content.
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << c.what;
    EXPECT_EQ(m["contentType"], c.type) << c.what;
    EXPECT_EQ(m["size"], std::to_string(r.body.size())) << c.what;
    EXPECT_EQ(m["md5Hash"], codec::base64(codec::md5(r.body))) << c.what;
    auto back = codec::decodePicture(r.body);
    ASSERT_TRUE(back.pixels) << c.what << ": " << back.error;
    EXPECT_EQ(back.pixels->w, c.w) << c.what;
    EXPECT_EQ(back.pixels->h, c.h) << c.what;
    if (std::string(c.type) == "image/jpeg") {
      // Baseline: the start of frame is SOF0.
      EXPECT_NE(r.body.find("\xff\xc0"), std::string::npos) << c.what;
      // ff c2 would start a progressive frame. Within JPEG scan data an ff byte is followed by a
      // stuffed zero or a restart marker, so compressed pixels do not produce this pair by chance.
      EXPECT_EQ(r.body.find("\xff\xc2"), std::string::npos) << c.what;
    }
  }
}

}  // namespace
}  // namespace servertest
