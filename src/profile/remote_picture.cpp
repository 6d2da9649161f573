/*
 * Loads a picture from a URL into the sprite table without holding up the frame loop. A handle
 * moves through fetching_, decoding_ and unclaimed_, and is in at most one of them at a time: each
 * stage takes its entry out before the next begins. The address is checked before the fetch, the
 * size and header on arrival, and the pixels on a worker. Success and failure both end in a posted
 * Picture event, and a finished picture belongs to the loader until claim() hands it over.
 */
#include "profile/remote_picture.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "backend/service.h"
#include "engine/io/http.h"
#include "engine/worker.h"
#include "log/log.h"
#include "profile/picture_bytes.h"

namespace {

constexpr const char* kDecodedEvent = "RemotePicture_decoded";

RemotePictureClock& clockSetting() {
  static RemotePictureClock clock;
  return clock;
}
RemotePictureDecoder& decoderSetting() {
  static RemotePictureDecoder decoder;
  return decoder;
}
std::chrono::steady_clock::time_point now() {
  const RemotePictureClock& c = clockSetting();
  return c ? c() : std::chrono::steady_clock::now();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool plainAddressChar(char c) {
  // The cast matters: isalnum() is undefined for a negative char.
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
    default:
      return false;
  }
}

// "scheme://authority" of a base address, or "" when it is not a plain http(s) base.
std::string origin(const std::string& base) {
  std::size_t start;
  if (base.rfind("https://", 0) == 0)
    start = 8;
  else if (base.rfind("http://", 0) == 0)
    start = 7;
  else
    return "";
  // The search starts after the scheme, whose own slashes would match first.
  const std::size_t end = base.find('/', start);
  const std::string authority =
      base.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find_first_of("@?#\\ ") != std::string::npos) return "";
  return base.substr(0, start) + authority;
}

}  // namespace

bool RemotePicture_allowed(const std::string& url, const std::string& storageBase) {
  // Trailing slashes go, so a base written with or without one gives the same prefix.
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
  // Escapes are undone first, so that "%2e%2e" is seen as ".." below. The query is not part of
  // this check.
  std::string decoded;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    if (i + 2 >= path.size()) return false;
    const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // "%5C" gives 5 * 16 + 12 = 92, a backslash, and is refused like the control characters.
    const char c = static_cast<char>(hi * 16 + lo);
    if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return false;
    decoded += c;
    i += 2;
  }
  return decoded.find("..") == std::string::npos;
}

void RemotePicture_setClock(RemotePictureClock clock) {
  clockSetting() = std::move(clock);
}

void RemotePicture_setDecoder(RemotePictureDecoder decoder) {
  decoderSetting() = std::move(decoder);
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
  game().addPoller(&engine::workers());
}

int RemotePicture::fetch(const std::string& url) {
  if (!RemotePicture_allowed(url, RemotePicture_storageBase())) {
    // A refused address gets a handle and a posted failure like a failed fetch, so callers have
    // one path to handle and already hold the handle when the event arrives.
    const int handle = engine::newRequestHandle();
    refuse(handle, "not an address of our picture storage");
    return handle;
  }
  engine::HttpRequest r;
  r.url = url;
  r.maxBytes = kRemotePictureMaxBytes;
  r.timeoutMs = kRemotePictureTimeoutMs;
  r.connectTimeoutMs = kRemotePictureTimeoutMs;
  // A redirect would lead to an address that was never checked.
  r.followRedirects = false;
  const int handle = engine::http().request(std::move(r));
  fetching_[handle] = url;
  return handle;
}

// Touches none of the maps, so the caller must have taken the handle out of them already.
void RemotePicture::refuse(int handle, const std::string& why) {
  logging::warning("RemotePicture", why + ", the default picture is shown");
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Picture;
  e.id = handle;
  e.status = engine::AsyncStatus::Failed;
  e.data = {{"error", why}};
  game().async().post(std::move(e));
}

void RemotePicture::onAsync(const engine::AsyncEvent& e) {
  if (e.kind == engine::AsyncEvent::Kind::Custom && e.data.is_object() &&
      e.data.value("type", "") == kDecodedEvent)
    return decoded(e.id);
  if (e.kind != engine::AsyncEvent::Kind::Http || e.status == engine::AsyncStatus::Progress) return;
  auto it = fetching_.find(e.id);
  if (it == fetching_.end()) return;
  fetching_.erase(it);
  if (e.status != engine::AsyncStatus::Complete)
    return refuse(e.id, "the picture did not arrive (" + e.body + ")");
  if (e.httpStatus != 200)
    return refuse(e.id, "the storage answered " + std::to_string(e.httpStatus));
  if (e.body.size() > kRemotePictureMaxBytes)
    return refuse(e.id, "the picture is larger than 1 MiB");
  // What the header says is checked here, cheaply; the pixels on a worker.
  const auto size = PictureBytes_size(e.body);
  if (!size) return refuse(e.id, "the answer is not a usable picture");
  // Checked before decoding, so that a small file claiming huge dimensions costs no pixel memory.
  // A side of 1024 passes, 1025 does not.
  if (size->w > kRemotePictureMaxSide || size->h > kRemotePictureMaxSide)
    return refuse(e.id, "the picture is larger than " + std::to_string(kRemotePictureMaxSide) +
                            " pixels a side");
  decode(e.id, e.body);
}

void RemotePicture::decode(int handle, std::string bytes) {
  // Shared by decoding_ and the worker: dropping the map entry does not free memory the worker is
  // still using. Only the cancelled flag is touched from both threads at once; the worker fills
  // result before its event, and the frame loop reads it after.
  auto job = std::make_shared<Decode>();
  job->bytes = std::move(bytes);
  // The budget runs from here, so time spent waiting for a free worker counts.
  job->arrived = now();
  decoding_[handle] = job;
  // Copied on the frame thread, so the worker never reads the shared setting.
  RemotePictureDecoder decoder = decoderSetting();
  if (!decoder)
    decoder = [](std::string_view b, const codec::PictureBounds& bounds) {
      return codec::decodePicture(b, bounds);
    };
  engine::workers().run([job, handle, decoder = std::move(decoder)] {
    codec::PictureBounds bounds;
    bounds.maxSide = kRemotePictureMaxSide;
    // Given up by the frame loop, or the game is closing.
    bounds.stop = [job] { return job->cancelled.load() || engine::workers().stopping(); };
    job->result = decoder(job->bytes, bounds);
    job->bytes.clear();
    // The event carries only the handle; the pixels stay in the job and are found through
    // decoding_.
    engine::AsyncEvent done;
    done.kind = engine::AsyncEvent::Kind::Custom;
    done.id = handle;
    done.data = {{"type", kDecodedEvent}};
    return done;
  });
}

void RemotePicture::decoded(int handle) {
  auto it = decoding_.find(handle);
  if (it == decoding_.end()) return;  // late, cancelled, or another game's
  // This copy keeps the job, and the pixels px refers to, alive after the erase.
  std::shared_ptr<Decode> job = it->second;
  decoding_.erase(it);
  const std::optional<codec::Pixels>& px = job->result.pixels;
  if (!px) {
    logging::error("RemotePicture", job->result.error);
    return refuse(handle, "the answer is not a usable picture");
  }
  // RGBA32 means the bytes R, G, B, A in memory on any machine, so rows can be copied unchanged.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, px->w, px->h, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) return refuse(handle, "the picture could not be kept");
  SDL_LockSurface(s);
  // Row by row, because a surface row may be padded: pitch can be more than w * 4.
  for (int y = 0; y < px->h; ++y)
    std::memcpy(static_cast<Uint8*>(s->pixels) + y * s->pitch,
                px->rgba.data() + static_cast<std::size_t>(y) * px->w * 4,
                static_cast<std::size_t>(px->w) * 4);
  SDL_UnlockSurface(s);
  const std::string name = "remote_pic_" + std::to_string(handle);
  const int w = s->w, h = s->h;
  const bool added = game().sprites().addSurface(name, s, w / 2.0, h / 2.0);
  SDL_FreeSurface(s);
  if (!added) return refuse(handle, "the picture could not be kept");
  // Entered before the event is posted, so the receiver can claim as soon as it sees it.
  unclaimed_[handle] = {name, game().frameCount()};
  engine::AsyncEvent done;
  done.kind = engine::AsyncEvent::Kind::Picture;
  done.id = handle;
  done.data = {{"sprite", name}, {"w", w}, {"h", h}};
  game().async().post(std::move(done));
}

void RemotePicture::stopDecode(int handle) {
  auto it = decoding_.find(handle);
  if (it == decoding_.end()) return;
  // The worker may run on for a while; its event then finds no entry in decoded() and is ignored.
  it->second->cancelled = true;
  decoding_.erase(it);
}

void RemotePicture::onStep() {
  // The frame loop never waits for a picture: one that is late is given up
  // (its worker stops at its next check) and the default is shown.
  const auto t = now();
  // Collected first, since stopDecode() erases from the map being walked.
  std::vector<int> late;
  for (const auto& [handle, job] : decoding_)
    if (t - job->arrived > kRemotePictureDecodeBudget) late.push_back(handle);
  for (int handle : late) {
    stopDecode(handle);
    refuse(handle, "the picture took too long to decode");
  }
}

void RemotePicture::onDestroy() {
  for (auto& [handle, job] : decoding_) job->cancelled = true;
  decoding_.clear();
}

void RemotePicture::onStepEnd() {
  // Posted at one delivery point, seen at the next: two frames on, nobody wants it.
  for (auto it = unclaimed_.begin(); it != unclaimed_.end();) {
    // A picture from frame 100 is kept through frame 102 and removed at 103.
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
  // With the entry gone neither onStepEnd() nor cancel() removes the sprite; that is now up to the
  // caller.
  unclaimed_.erase(it);
  return name;
}

// Works at whatever stage the handle is in and posts no Picture event, so no result should be
// waited for. An unknown handle does nothing, and a claimed picture is left alone.
void RemotePicture::cancel(int handle) {
  if (fetching_.erase(handle)) engine::http().cancel(handle);
  stopDecode(handle);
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
  if (RemotePicture* r = g.first<RemotePicture>()) r->cancel(handle);
}
