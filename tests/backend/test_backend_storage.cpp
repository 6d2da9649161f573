// Picture upload and the download address against the real server.
#include "backend_fixture.h"
#include "codec/picture.h"
#include "engine/io/files.h"
#include "engine/io/http.h"

using nlohmann::json;

namespace backendtest {
namespace {

// A 1 x 1 PNG.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae"
    "B`\x82",
    70);

// Follows one picture through the whole path: written locally, uploaded under the player's own
// folder, looked up by name, then fetched over plain HTTP and compared by pixels.
TEST_F(BackendTest, UploadedPictureIsReadableAtItsAddress) {
  std::string uid = signIn();
  ASSERT_TRUE(engine::writeFile("my_pic.png", kPng));
  auto up = await(Firebase_Storage_Upload("my_pic.png", uid + "/profile.png"));
  ASSERT_EQ(up.data["event"], "Storage_Upload_OnSuccess") << up.data.dump();
  // The answer's value is itself JSON text, so it is parsed a second time to reach the stored
  // name.
  EXPECT_EQ(json::parse(up.data["value"].get<std::string>())["name"], uid + "/profile.png");

  auto url = await(Firebase_Storage_getURL(uid + "/profile.png"));
  ASSERT_EQ(url.data["event"], "Storage_URL_OnSuccess") << url.data.dump();
  std::string address = json::parse(url.data["value"].get<std::string>())["URL"];
  EXPECT_NE(address.find("alt=media&token="), std::string::npos);

  // Anyone with the address reads the bytes, signed in or not.
  engine::HttpClient http;
  int get = http.get(address);
  engine::AsyncQueue q;
  // Points into got, so got must not grow once this is set. The loop keeps to that: events are
  // appended before the search, and a found answer ends the loop.
  const engine::AsyncEvent* done = nullptr;
  std::vector<engine::AsyncEvent> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    http.poll(q);
    for (auto& e : q.take()) got.push_back(std::move(e));
    // Progress pieces carry the same id as the final answer and are passed over, otherwise a
    // partial body could be taken for the picture.
    for (auto& e : got)
      if (e.id == get && e.status != engine::AsyncStatus::Progress) done = &e;
    if (!done) http.wait(20);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(done->httpStatus, 200);
  // The server's own copy of the picture: other bytes, the same pixels.
  auto served = codec::decodePicture(done->body), sent = codec::decodePicture(kPng);
  ASSERT_TRUE(served.pixels) << served.error;
  ASSERT_TRUE(sent.pixels) << sent.error;
  EXPECT_EQ(served.pixels->w, 1);
  EXPECT_EQ(served.pixels->rgba, sent.pixels->rgba);
}

// Each failure must come back as an ordinary answer with its own event name and without "exists".
TEST_F(BackendTest, StorageFailuresAreReported) {
  std::string uid = signIn();
  ASSERT_TRUE(engine::writeFile("notes.txt", "not a picture"));
  ASSERT_TRUE(engine::writeFile("my_pic.png", kPng));
  struct Case {
    const char* what;
    int handle;
    const char* event;
  };
  // Filling the table already starts all four requests, before the first await. The answers may
  // arrive in another order, because await searches the kept events by handle.
  const Case cases[] = {
      {"missing local file", Firebase_Storage_Upload("absent.png", uid + "/profile.png"),
       "Storage_Upload_OnFailure"},
      {"not a picture", Firebase_Storage_Upload("notes.txt", uid + "/profile.png"),
       "Storage_Upload_OnFailure"},
      {"someone else's folder", Firebase_Storage_Upload("my_pic.png", "other/profile.png"),
       "Storage_Upload_OnFailure"},
      {"no such picture", Firebase_Storage_getURL(uid + "/none.png"), "Storage_URL_OnFailure"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = await(c.handle);
    EXPECT_EQ(e.data["event"], c.event);
    EXPECT_FALSE(e.data.contains("exists"));
  }
}

}  // namespace
}  // namespace backendtest
