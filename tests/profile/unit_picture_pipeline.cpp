// The picked picture's copy, the picture bytes checks and the storage address rule.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/io/files.h"
#include "picture_fixture.h"
#include "profile/profile_picture.h"
#include "profile/remote_picture.h"

namespace fs = std::filesystem;
using namespace picture_test;

namespace {

class PictureCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(data.path.empty());
    ::setenv("DOMINOES_DATA_DIR", data.path.c_str(), 1);
  }
  SDL_Surface* decodeOutput(const std::string& name) {
    auto bytes = engine::readFile(name);
    return bytes ? PictureBytes_decode(*bytes, 8000, 8000, "test") : nullptr;
  }
  TempDir data, user;
};

// Left quarter blue, middle half green, right quarter red: a centred square
// crop of a 2:1 picture is all green; stretching or letterboxing is not.
Rgb band(int x, int w) {
  if (x < w / 4) return {0, 0, 255};
  if (x >= w - w / 4) return {255, 0, 0};
  return {0, 200, 0};
}

}  // namespace

TEST_F(PictureCopy, MakesA200SquarePngFromTheCentreAndLeavesTheSourceAlone) {
  const fs::path src = user.path / "holiday.png";
  writeBytes(src, pngBytes(400, 200, [](int x, int) { return band(x, 400); }));
  const std::string before = readBytes(src);
  // Set the source's time in the past, so a rewrite would show.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(30);
  fs::last_write_time(src, stamp);

  const std::string name = Gallery_resize(src.string(), 200, 200);
  ASSERT_EQ(name, kMyPicUploadFile);

  EXPECT_EQ(readBytes(src), before);
  EXPECT_EQ(fs::last_write_time(src), stamp);

  auto out = engine::readFile(name);
  ASSERT_TRUE(out);
  EXPECT_EQ(PictureBytes_kind(*out), PictureKind::Png);
  auto size = PictureBytes_size(*out);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->w, 200);
  EXPECT_EQ(size->h, 200);
  // Image chunks only: nothing of the source (names, times, camera data) travels on.
  for (const std::string& chunk : pngChunks(*out))
    EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND" || chunk == "PLTE" ||
                chunk == "tRNS")
        << chunk;

  SDL_Surface* s = decodeOutput(name);
  ASSERT_NE(s, nullptr);
  for (auto [x, y] : {std::pair{0, 0}, {199, 0}, {0, 199}, {199, 199}, {100, 100}}) {
    const Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + 4 * x;
    EXPECT_LT(p[0], 30) << x << "," << y;
    EXPECT_GT(p[1], 170) << x << "," << y;
    EXPECT_LT(p[2], 30) << x << "," << y;
  }
  SDL_FreeSurface(s);
}

TEST_F(PictureCopy, ContentDecidesNotTheName) {
  struct Case {
    const char* file;
    std::function<std::string(const fs::path&)> bytes;
  };
  const fs::path scratch = user.path / "scratch.jpg";
  const Case cases[] = {
      {"photo.JPG",
       [&](const fs::path&) {
         return jpegBytes(300, 500, {200, 100, 50}, scratch);
       }},
      {"really_png.jpg",
       [](const fs::path&) {
         return solidPng(64, 48, {10, 20, 30});
       }},
      {"no_extension",
       [](const fs::path&) {
         return solidPng(10, 10, {10, 20, 30});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = user.path / c.file;
    writeBytes(p, c.bytes(p));
    engine::deleteFile(kMyPicUploadFile);
    ASSERT_EQ(Gallery_resize(p.string(), 200, 200), kMyPicUploadFile);
    SDL_Surface* s = decodeOutput(kMyPicUploadFile);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->w, 200);
    EXPECT_EQ(s->h, 200);
    SDL_FreeSurface(s);
  }
}

TEST_F(PictureCopy, RefusesWhatIsNotAUsablePicture) {
  const std::string good = solidPng(50, 50, {1, 2, 3});
  // A PNG whose header claims 9000 x 9000: refused before anything is decoded.
  std::string huge = good;
  huge[16] = 0, huge[17] = 0, huge[18] = 0x23, huge[19] = 0x28;
  huge[20] = 0, huge[21] = 0, huge[22] = 0x23, huge[23] = 0x28;
  struct Case {
    const char* file;
    std::string bytes;
  };
  const Case cases[] = {
      {"notes.png", "just some text, not a picture\n"},
      {"empty.png", ""},
      {"truncated.png", good.substr(0, good.size() / 2)},
      {"header_only.png", good.substr(0, 30)},
      {"anim.png", gifBytes()},
      {"vector.png", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"},
      {"huge.png", huge},
      {"wide.png", solidPng(8001, 1, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path p = user.path / c.file;
    writeBytes(p, c.bytes);
    EXPECT_EQ(Gallery_resize(p.string(), 200, 200), "");
    EXPECT_EQ(readBytes(p), c.bytes);  // untouched
  }
  EXPECT_EQ(Gallery_resize((user.path / "missing.png").string(), 200, 200), "");
  EXPECT_EQ(Gallery_resize(user.path.string(), 200, 200), "");  // a folder
  // Over 20 MiB: refused unread (a sparse file with a PNG start).
  const fs::path big = user.path / "big.png";
  writeBytes(big, good);
  fs::resize_file(big, (20u << 20) + 1);
  EXPECT_EQ(Gallery_resize(big.string(), 200, 200), "");
  EXPECT_FALSE(engine::fileExists(kMyPicUploadFile));
}

TEST(PictureBytes, SizeFromTheHeader) {
  TempDir t;
  const std::string jpeg = jpegBytes(321, 123, {9, 9, 9}, t.path / "a.jpg");
  auto js = PictureBytes_size(jpeg);
  ASSERT_TRUE(js);
  EXPECT_EQ(js->w, 321);
  EXPECT_EQ(js->h, 123);
  auto ps = PictureBytes_size(solidPng(7, 5, {0, 0, 0}));
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->w, 7);
  EXPECT_EQ(ps->h, 5);
  EXPECT_FALSE(PictureBytes_size(gifBytes()));
  EXPECT_FALSE(PictureBytes_size("\xFF\xD8\xFF"));
  EXPECT_FALSE(PictureBytes_size(jpeg.substr(0, 20)));
}

TEST(RemotePictureAddress, OnlyOurStorage) {
  const std::string base = "http://127.0.0.1:8123";
  const std::string good =
      base + "/v0/b/dominoes-local.appspot.com/o/abc123%2Fprofile.png?alt=media&token=0f3e-9a";
  struct Case {
    std::string url;
    bool allowed;
    const char* why;
  };
  const Case cases[] = {
      {good, true, "our storage"},
      {base + "/v0/b/b/o/x.png", true, "no query"},
      {"http://127.0.0.2:8123/v0/b/b/o/x.png", false, "another host"},
      {"http://localhost:8123/v0/b/b/o/x.png", false, "the same host by another name"},
      {"http://127.0.0.1:8124/v0/b/b/o/x.png", false, "same host, other port"},
      {"http://127.0.0.1/v0/b/b/o/x.png", false, "same host, default port"},
      {"https://127.0.0.1:8123/v0/b/b/o/x.png", false, "https instead of http"},
      {"http://127.0.0.1:8123@evil.example/v0/b/b/o/x.png", false, "user-info trick"},
      {"http://user:pw@127.0.0.1:8123/v0/b/b/o/x.png", false, "user-info"},
      {"http://127.0.0.1:8123.evil.example/v0/b/b/o/x.png", false, "host suffix"},
      {base + "/v0/x/b/o/x.png", false, "not under /v0/b/"},
      {base + "/v0/b/", false, "nothing after the prefix"},
      {base + "/v0/b/../../admin", false, "way up"},
      {base + "/v0/b/b/o/%2e%2e%2F%2E%2E%2Fadmin", false, "encoded way up"},
      {base + "/v0/b/b/o/a\\b", false, "backslash"},
      {base + "/v0/b/b/o/a%5Cb", false, "encoded backslash"},
      {base + "/v0/b/b/o/a%00b", false, "encoded NUL"},
      {base + "/v0/b/b/o/a%zzb", false, "broken escape"},
      {base + "/v0/b/b/o/a%2", false, "cut escape"},
      {base + "/v0/b/b/o/a b", false, "space"},
      {base + "/v0/b/b/o/a#frag", false, "fragment"},
      {base + "/v0/b/b/o/a\r\nHost: evil", false, "line break"},
      {"file:///etc/passwd", false, "file address"},
      {"Spr_profile_1", false, "not an address"},
      {"", false, "empty"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RemotePicture_allowed(c.url, base), c.allowed) << c.why << ": " << c.url;
  EXPECT_TRUE(
      RemotePicture_allowed(good, base + "/"));  // a trailing slash on the base is the same base
  EXPECT_FALSE(RemotePicture_allowed(good, ""));
  EXPECT_FALSE(RemotePicture_allowed(good, "ftp://127.0.0.1:8123"));
  EXPECT_TRUE(RemotePicture_allowed("http://h:1/storage/v0/b/b/o/x", "http://h:1/storage"));
  EXPECT_FALSE(RemotePicture_allowed("http://h:1/v0/b/b/o/x", "http://h:1/storage"));
}

TEST(GalleryFolder, SettingThenXdgThenUserDirsThenHome) {
  TempDir home;
  fs::create_directories(home.path / ".config");
  writeBytes(
      home.path / ".config" / "user-dirs.dirs",
      "# written by "
      "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Фото\"\n");
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  ::setenv("HOME", home.path.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("DOMINOES_PICTURES_DIR");
  ::unsetenv("XDG_PICTURES_DIR");
  EXPECT_EQ(Gallery_folder(), home.path / "Фото");
  ::setenv("XDG_PICTURES_DIR", "/srv/pics", 1);
  EXPECT_EQ(Gallery_folder(), fs::path("/srv/pics"));
  ::setenv("DOMINOES_PICTURES_DIR", "/tmp/test-pics", 1);
  EXPECT_EQ(Gallery_folder(), fs::path("/tmp/test-pics"));
  ::unsetenv("DOMINOES_PICTURES_DIR");
  ::unsetenv("XDG_PICTURES_DIR");
  fs::remove(home.path / ".config" / "user-dirs.dirs");
  EXPECT_EQ(Gallery_folder(), home.path / "Pictures");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST(GalleryFolder, ListsPicturesNewestFirstAndCapped) {
  TempDir d;
  const auto now = fs::file_time_type::clock::now();
  const char* names[] = {"a.png", "b.JPG", "c.jpeg", "d.gif", "e.txt", "f.png"};
  for (int i = 0; i < 6; ++i) {
    writeBytes(d.path / names[i], "x");
    fs::last_write_time(d.path / names[i], now - std::chrono::minutes(10 * i));
  }
  fs::create_directory(d.path / "sub.png");  // a folder with a picture's name
  auto all = Gallery_list(d.path);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].name, "a.png");
  EXPECT_EQ(all[1].name, "b.JPG");
  EXPECT_EQ(all[2].name, "c.jpeg");
  EXPECT_EQ(all[3].name, "f.png");
  EXPECT_EQ(Gallery_list(d.path, 2).size(), 2u);
  EXPECT_TRUE(Gallery_list(d.path / "missing").empty());
}
