/*
 * Takes a picture from an address to a sprite under one request handle. fetch checks the address
 * and enters the handle in fetching_; onAsync takes it out again, checks and decodes the answer,
 * and enters the new sprite in unclaimed_ before announcing it. claim then passes the sprite to
 * the receiver, while onStepEnd removes those left over. Refusals and failures are announced by
 * the same kind of event as successes, so a caller has one path to handle.
 */
#include "profile/remote_picture.h"

#include <cctype>
#include <iostream>

#include "backend/service.h"
#include "engine/io/http.h"
#include "profile/picture_bytes.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool plainAddressChar(char c) {
  // The cast matters: isalnum is undefined for the negative values a plain char can hold.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
    case '/':
    case '?':
    case '&':
    case '=':
    case '+':
      return true;
    // Being a list of what is allowed, it also keeps out ":", "@", "#", "\", spaces and bytes
    // outside ASCII.
    default:
      return false;
  }
}

// "scheme://authority" of a base address, or "" when it is not a plain http(s) base.
std::string origin(const std::string& base) {
  // Index of the first character after the scheme, where the authority begins.
  std::size_t start;
  if (base.rfind("https://", 0) == 0)
    start = 8;
  else if (base.rfind("http://", 0) == 0)
    start = 7;
  else
    return "";
  const std::size_t end = base.find('/', start);
  const std::string authority =
      base.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User info, a query, a fragment, a backslash or a space here would make it unclear where the
  // host ends, so such a base is refused.
  if (authority.empty() || authority.find_first_of("@?#\\ ") != std::string::npos) return "";
  return base.substr(0, start) + authority;
}

}  // namespace

bool RemotePicture_allowed(const std::string& url, const std::string& storageBase) {
  // Trailing slashes are dropped so that a base written with or without them gives the same
  // prefix.
  std::string base = storageBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (origin(base).empty() || url.size() > 2048) return false;
  // A byte-exact prefix ending in "/" fixes scheme, host and port: the
  // authority of URL ends where the base's does, so nothing can be slipped
  // in before an "@" or after a ":".
  const std::string prefix = base + "/v0/b/";
  if (url.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = url.substr(prefix.size());
  if (rest.empty()) return false;
  for (char c : rest)
    if (!plainAddressChar(c)) return false;
  // The path as the server will read it: no way up and no other separator.
  const std::string path = rest.substr(0, rest.find('?'));
  // Only the part before "?" is decoded, and only once; an encoded "/" is accepted.
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both hex digits must exist: in "a%4" the escape starts at 1, and 1 + 2 reaches the size 3,
    // so it is refused.
    if (i + 2 >= path.size()) return false;
    const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // For "%2e" this is 2 * 16 + 14 = 46, the code of ".".
    const char c = static_cast<char>(hi * 16 + lo);
    // Without the unsigned cast, bytes from 0x80 up could count as negative and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
    decoded += c;
    i += 2;
  }
  // Tested after decoding, so "..", "%2e%2e" and ".%2e" are all found; a name such as "a..b" is
  // refused as well.
  return decoded.find("..") == std::string::npos;
}

std::string RemotePicture_storageBase() {
  return backend::Service::instance().endpoints().storage;
}

// ---------------------------------------------------------------- the loader

void RemotePicture::onCreate() {
  persistent = true;
  visible = false;
  // The fetches need the client polled even where no backend entity runs (added once).
  game().addPoller(&engine::http());
}

int RemotePicture::fetch(const std::string& url) {
  if (!RemotePicture_allowed(url, RemotePicture_storageBase())) {
    // Even a refused address gets a handle, and its failure comes as a posted event, so the caller
    // treats it like a failed download.
    const int handle = engine::newRequestHandle();
    refuse(handle, "not an address of our picture storage");
    return handle;
  }
  engine::HttpRequest r;
  r.url = url;
  r.maxBytes = kRemotePictureMaxBytes;
  r.timeoutMs = kRemotePictureTimeoutMs;
  r.connectTimeoutMs = kRemotePictureTimeoutMs;
  // A redirect would lead to an address that RemotePicture_allowed has not checked.
  r.followRedirects = false;
  const int handle = engine::http().request(std::move(r));
  fetching_[handle] = url;
  return handle;
}

void RemotePicture::refuse(int handle, const std::string& why) {
  std::cerr << "RemotePicture: " << why << ", the default picture is shown\n";
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Picture;
  e.id = handle;
  e.status = engine::AsyncStatus::Failed;
  e.data = {{"error", why}};
  game().async().post(std::move(e));
}

void RemotePicture::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Http || e.status == engine::AsyncStatus::Progress) return;
  auto it = fetching_.find(e.id);
  if (it == fetching_.end()) return;
  // Removed before the checks, so no early return below can leave the handle counted as pending.
  fetching_.erase(it);
  if (e.status != engine::AsyncStatus::Complete)
    return refuse(e.id, "the picture did not arrive (" + e.body + ")");
  if (e.httpStatus != 200)
    return refuse(e.id, "the storage answered " + std::to_string(e.httpStatus));
  if (e.body.size() > kRemotePictureMaxBytes)
    return refuse(e.id, "the picture is larger than 1 MiB");
  SDL_Surface* s =
      PictureBytes_decode(e.body, kRemotePictureMaxSide, kRemotePictureMaxSide, "RemotePicture");
  if (!s) return refuse(e.id, "the answer is not a usable picture");
  const std::string name = "remote_pic_" + std::to_string(e.id);
  // Read now because the surface is freed before the event that carries the sizes is built.
  const int w = s->w, h = s->h;
  // The origin is the picture's middle; dividing by 2.0 keeps the half for odd sizes, 101 giving
  // 50.5.
  const bool added = game().sprites().addSurface(name, s, w / 2.0, h / 2.0);
  SDL_FreeSurface(s);
  if (!added) return refuse(e.id, "the picture could not be kept");
  // Entered before the event is posted, so that the receiver finds the sprite when it claims it.
  unclaimed_[e.id] = {name, game().frameCount()};
  engine::AsyncEvent done;
  done.kind = engine::AsyncEvent::Kind::Picture;
  done.id = e.id;
  done.data = {{"sprite", name}, {"w", w}, {"h", h}};
  game().async().post(std::move(done));
}

void RemotePicture::onStepEnd() {
  // Posted at one delivery point, seen at the next: two frames on, nobody wants it.
  for (auto it = unclaimed_.begin(); it != unclaimed_.end();) {
    // A picture that arrived in frame 100 is kept through frame 102 and removed at the end of
    // frame 103.
    if (game().frameCount() - it->second.frame > 2) {
      game().sprites().remove(it->second.sprite);
      it = unclaimed_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string RemotePicture::claim(int handle) {
  auto it = unclaimed_.find(handle);
  if (it == unclaimed_.end()) return "";
  std::string name = it->second.sprite;
  // From here the sweep no longer knows the sprite, and removing it from the sprite table is up to
  // the caller.
  unclaimed_.erase(it);
  return name;
}

void RemotePicture::cancel(int handle) {
  // A handle is in one map at most, and an unknown or already claimed one changes nothing. A
  // result event already posted is not withdrawn.
  if (fetching_.erase(handle)) engine::http().cancel(handle);
  auto it = unclaimed_.find(handle);
  if (it != unclaimed_.end()) {
    game().sprites().remove(it->second.sprite);
    unclaimed_.erase(it);
  }
}

RemotePicture& RemotePicture_ensure(engine::Game& g) {
  if (RemotePicture* r = g.first<RemotePicture>()) return *r;
  return g.create<RemotePicture>();
}

int RemotePicture_load(engine::Game& g, const std::string& url) {
  return RemotePicture_ensure(g).fetch(url);
}

std::string RemotePicture_claim(engine::Game& g, int handle) {
  return RemotePicture_ensure(g).claim(handle);
}

void RemotePicture_cancel(engine::Game& g, int handle) {
  // Does not create the loader: without one there is nothing to cancel.
  if (RemotePicture* r = g.first<RemotePicture>()) r->cancel(handle);
}
