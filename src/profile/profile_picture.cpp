#include "profile/profile_picture.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "backend/firebase.h"
#include "codec/codec.h"
#include "engine/io/files.h"
#include "engine/io/protected_file.h"
#include "log/log.h"
#include "profile/picture_bytes.h"
#include "profile/player_card.h"
#include "profile/player_card_remote.h"
#include "ui/popup.h"
#include "ui/sound_adapter.h"
#include "ui/tween.h"
#include "ui/utilities.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPickMaxBytes = 20u << 20;
constexpr int kPickMaxSide = 8000;
constexpr int kMyPicSide = 200;
constexpr long long kAnswerFrames = 30LL * 180;  // longer than any request's own time-out
constexpr const char* kPickerTitle = "Выберите картинку";
constexpr const char* kDropHint = "Перетащите картинку в окно игры";
const engine::Colour kRowInk = engine::Colour::rgb(46, 58, 51);

int& generation() {
  static int g = 0;
  return g;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// XDG_PICTURES_DIR from user-dirs.dirs: a line XDG_PICTURES_DIR="$HOME/Pictures"
// (the file's own format: $HOME/ or an absolute path, nothing else expanded).
std::string userDirsPictures(const std::string& home) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path file = cfg && *cfg ? fs::path(cfg) : fs::path(home) / ".config";
  std::ifstream in(file / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t end = line.rfind('"');
    if (end == std::string::npos || end < key.size()) return "";
    std::string v = line.substr(key.size(), end - key.size());
    if (v.rfind("$HOME/", 0) == 0)
      v = home + v.substr(5);
    else if (v.empty() || v[0] != '/')
      return "";
    return v;
  }
  return "";
}

// The text of the time a file changed, "дд.мм.гггг".
std::string dateText(fs::file_time_type t) {
  const auto sys = std::chrono::time_point_cast<std::chrono::seconds>(
      t - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
  const std::time_t tt = std::chrono::system_clock::to_time_t(sys);
  std::tm tm{};
#if defined(_WIN32)
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%d.%m.%Y", &tm);
  return buf;
}

std::string signedInUid() {
  return PlayerProfile_signedInUid();
}

// ---------------------------------------------------------------- the picker

class Gallery_row : public Scroll_holder_GUI {
 public:
  void onStepEnd() override;
  void onDestroy() override;
  void drawRow(engine::Canvas& c, double x, double y) override;
  std::string fitName(const engine::TextStyle& st);
  GalleryFile file;
  std::string date;
  std::string shownName;  // the name cut to the row, made at the first drawing
  std::string thumb;      // run-time picture, made once the row is first in view
  bool thumbTried = false;
  double width = 490;
};

class Gallery_picker : public popup_scroll {
 public:
  void onCreate() override;
  void onStepEnd() override;
  void onDrawGui(engine::Canvas& c) override;
  bool empty = true;

 protected:
  void setUpLines() override;
};

void Gallery_row::onStepEnd() {
  Scroll_base* m = master.get();
  if (!m) return;
  const double top = m->y + Ydraw;
  const bool inView = top + m->Holder_step > m->y && top < m->y + m->heigth;
  // One thumbnail a frame, and only for rows in view: a folder of big photos
  // would otherwise stall the opening of the popup.
  if (inView && !thumbTried) {
    static long long lastFrame = -1;
    if (lastFrame != game().frameCount()) {
      lastFrame = game().frameCount();
      thumbTried = true;
      if (auto bytes = PictureBytes_readFile(file.path.string(), kPickMaxBytes))
        if (SDL_Surface* s = PictureBytes_decode(*bytes, kPickMaxSide, kPickMaxSide, "Gallery")) {
          if (SDL_Surface* t = PictureBytes_fill(s, 96, 96)) {
            thumb = "gallery_thumb_" + std::to_string(id());
            if (!game().sprites().addSurface(thumb, t)) thumb.clear();
            SDL_FreeSurface(t);
            m->invalidate();
          }
          SDL_FreeSurface(s);
        }
    }
  }
  if (game().input().ups().empty() || m->dragging_abs > 12) return;
  auto* picker =
      dynamic_cast<Gallery_picker*>(owner.get() == m ? game().first<Gallery_picker>() : nullptr);
  if (!picker || picker->exit_ || picker->paused) return;
  for (const auto& t : game().input().ups()) {
    if (!m->rect().contains(t.guiX, t.guiY)) continue;
    if (!engine::Rect{m->x + Xdraw, top, width, m->Holder_step}.contains(t.guiX, t.guiY)) continue;
    Sound_Adapter_play(game(), 0, 100, false);
    Gallery_post(game(), file.path.string());
    picker->onUser(0);
    return;
  }
}

void Gallery_row::onDestroy() {
  Scroll_holder_GUI::onDestroy();
  if (!thumb.empty()) game().sprites().remove(thumb);
}

void Gallery_row::drawRow(engine::Canvas& c, double px, double py) {
  const double h = 110;
  c.roundRect(px + 4, py + 4, px + width - 4, py + h - 4, 18, engine::Colour::rgb(236, 226, 202));
  if (!thumb.empty())
    c.spriteStretched(thumb, 0, px + 12, py + 7, 96, 96);
  else
    c.roundRect(px + 12, py + 7, px + 108, py + 103, 10, engine::Colour::rgb(214, 204, 182));
  engine::TextStyle st;
  st.colour = kRowInk;
  st.valign = engine::VAlign::Middle;
  st.scale = 0.85;
  if (shownName.empty()) shownName = fitName(st);
  c.text(shownName, px + 126, py + h / 2 - 18, st);
  st.scale = 0.7;
  st.alpha = 0.7;
  c.text(date, px + 126, py + h / 2 + 22, st);
}

std::string Gallery_row::fitName(const engine::TextStyle& st) {
  std::string name = file.name;
  // Long names lose their middle, keeping the end (the extension and the last digits).
  const double room = width - 140;
  for (std::size_t keep = name.size();
       keep > 6 && game().text().width(name, st.font, st.scale) > room;) {
    keep -= 1;
    std::size_t head = keep / 2, tail = file.name.size() - (keep - keep / 2);
    while (head > 0 && codec::utf8Continuation(static_cast<unsigned char>(file.name[head]))) --head;
    while (tail < file.name.size() &&
           codec::utf8Continuation(static_cast<unsigned char>(file.name[tail])))
      ++tail;
    name = file.name.substr(0, head) + "…" + file.name.substr(tail);
  }
  return name;
}

void Gallery_picker::onCreate() {
  popup_scroll::onCreate();
  title = kPickerTitle;
  scroll_w = 560;
  scroll_h = 560;
  scroll_yoffet = -50;
  const fs::path folder = Gallery_folder();
  for (GalleryFile& f : Gallery_list(folder)) {
    Gallery_row& r = game().create<Gallery_row>();
    r.date = dateText(f.changed);
    r.file = std::move(f);
    r.width = scroll_w;
    list.push_back(&r);
  }
  empty = list.empty();
  // The drop always works, so the popup always says so.
  text = empty ? "Картинок нет в папке\n" + folder.filename().string() + ".\n\n" + kDropHint
               : kDropHint;
}

void Gallery_picker::setUpLines() {
  popup_scroll::setUpLines();
  title_y = -panelHeight() / 2 + 80;
  button_y = panelHeight() / 2 - 110;
  text_y = empty ? -60 : scroll_yoffet + scroll_h / 2 + 45;
}

void Gallery_picker::onStepEnd() {
  popup_scroll::onStepEnd();
  if (exit_ || paused || !alive()) return;
  engine::Game& g = game();
  bool close = g.input().backPressed();
  for (const auto& t : g.input().downs())
    if (std::hypot(t.guiX - x, t.guiY - (y + button_y)) < 60) close = true;
  if (close) {
    Sound_Adapter_play(g, 0, 100, false);
    onUser(0);
  }
}

void Gallery_picker::onDrawGui(engine::Canvas& c) {
  popup_scroll::onDrawGui(c);
  if (!empty) {
    const double l = x - scroll_w / 2 - 8, t = y + scroll_yoffet - scroll_h / 2 - 8;
    c.roundRect(l, t, l + scroll_w + 16, t + scroll_h + 16, 20, engine::Colour::rgb(46, 58, 51),
                true, 3);
  }
  const double s = Tweetline_nullnulljumpjump(tween, 0.3, "", 0.5, 0.6);
  c.sprite("popup_button_ok", 0, x, y + button_y, s, s);
}

// Writes the state file; a failure is logged by the writer and only costs the resume.
void writeState(bool pending) {
  engine::writeProtectedMap(kPictureStateFile, nlohmann::json{{"pending", pending ? 1 : 0}});
}

bool statePending() {
  auto m = engine::readProtectedMap(kPictureStateFile);
  return m && m->value("pending", 0) == 1;
}

// The file to upload: the square copy, else (a picture made before copies were kept) the round one.
std::string uploadFile() {
  if (engine::fileExists(kMyPicUploadFile)) return kMyPicUploadFile;
  if (engine::fileExists(kMyPicFile)) return kMyPicFile;
  return "";
}

}  // namespace

// ---------------------------------------------------------------- the gallery

fs::path Gallery_folder() {
  if (const char* d = std::getenv("DOMINOES_PICTURES_DIR"); d && *d) return d;
  if (const char* d = std::getenv("XDG_PICTURES_DIR"); d && *d) return d;
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  if (!home.empty()) {
    if (std::string v = userDirsPictures(home); !v.empty()) return v;
    return fs::path(home) / "Pictures";
  }
  return "Pictures";
}

std::vector<GalleryFile> Gallery_list(const fs::path& folder, std::size_t max) {
  std::vector<GalleryFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (const fs::directory_entry& e : it) {
    if (!e.is_regular_file(ec)) continue;
    const std::string ext = lower(e.path().extension().string());
    if (ext != ".png" && ext != ".jpg" && ext != ".jpeg") continue;
    const auto t = e.last_write_time(ec);
    if (ec) continue;
    out.push_back({e.path(), e.path().filename().string(), t});
    if (out.size() > 20000) break;  // a folder that large is not browsed by hand anyway
  }
  std::sort(out.begin(), out.end(), [](const GalleryFile& a, const GalleryFile& b) {
    return a.changed != b.changed ? a.changed > b.changed : a.name < b.name;
  });
  if (out.size() > max) out.resize(max);
  return out;
}

void Gallery_open(engine::Game& g) {
  Gallery_ensure(g);
  if (g.first<Gallery_picker>()) return;
  g.create<Gallery_picker>();
}

void Gallery_post(engine::Game& g, const std::string& path) {
  engine::AsyncEvent e;
  e.kind = engine::AsyncEvent::Kind::Custom;
  e.data = {{"type", "Gallery"}, {"path", path}};
  g.async().post(std::move(e));
}

void Gallery::onCreate() {
  persistent = true;
  visible = false;
  ProfilePicture_upload_ensure(game());
}

void Gallery::onStep() {
  const auto& dropped = game().input().dropped();
  if (dropped.empty()) return;
  // Several files at once: the last one counts, as if picked one after another.
  Gallery_post(game(), dropped.back());
  for (Gallery_picker* p : game().all<Gallery_picker>())
    if (!p->exit_) p->onUser(0);
}

Gallery& Gallery_ensure(engine::Game& g) {
  if (Gallery* a = g.first<Gallery>()) return *a;
  return g.create<Gallery>();
}

std::string Gallery_resize(const std::string& path, int w, int h) {
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096) return "";
  auto bytes = PictureBytes_readFile(path, kPickMaxBytes);
  if (!bytes) {
    logging::error("Gallery", path + " is missing, unreadable or larger than 20 MiB");
    return "";
  }
  SDL_Surface* src = PictureBytes_decode(*bytes, kPickMaxSide, kPickMaxSide, "Gallery");
  if (!src) return "";
  SDL_Surface* scaled = PictureBytes_fill(src, w, h);
  SDL_FreeSurface(src);
  if (!scaled) return "";
  auto png = PictureBytes_png(scaled);
  SDL_FreeSurface(scaled);
  if (!png || !engine::writeFile(kMyPicUploadFile, *png)) return "";
  return kMyPicUploadFile;
}

// ---------------------------------------------------------------- taking a picture

bool ProfilePicture_take(engine::Game& g, const std::string& path) {
  const std::string copy = Gallery_resize(path, kMyPicSide, kMyPicSide);
  if (copy.empty()) return false;
  engine::Sprites& sp = g.sprites();
  auto bytes = engine::readFile(copy);
  const std::string source = "my_pic_source";
  std::optional<std::string> png;
  if (bytes && sp.addImageBytes(source, *bytes)) {
    const double o = kMyPicSide / 2.0;
    const std::string round =
        sprite_mask_spr(g, source, kMyPicSide, kMyPicSide, o, o, kDefaultAvatar);
    if (round.empty()) {
      sp.remove(source);
    } else {
      if (SDL_Surface* s = sp.frameSurface(round, 0, kMyPicSide, kMyPicSide)) {
        png = PictureBytes_png(s);
        SDL_FreeSurface(s);
      }
      sp.remove(round);
    }
  }
  if (!png || !engine::writeFile(kMyPicFile, *png)) {
    logging::error("ProfilePicture", "the round picture could not be made");
    engine::deleteFile(copy);  // the old round picture stays, and is what gets uploaded
    return false;
  }
  // Elements showing "my_pic" load the new file.
  sp.remove("my_pic");
  ++generation();
  ProfilePicture_upload_ensure(g).start();
  return true;
}

void ProfilePicture_uploadAgain(engine::Game& g) {
  if (uploadFile().empty()) return;
  ProfilePicture_upload_ensure(g).start();
}

int ProfilePicture_generation() {
  return generation();
}

// ---------------------------------------------------------------- the upload task

void ProfilePicture_upload::onCreate() {
  persistent = true;
  visible = false;
  // An upload the last run did not finish.
  pending_ = statePending() && !uploadFile().empty();
}

void ProfilePicture_upload::remember() const {
  writeState(pending_);
}

void ProfilePicture_upload::start() {
  pending_ = true;
  failures = 0;
  remember();
  const std::string now = signedInUid();
  if (request != engine::kNone && (now.empty() || now != uid)) {
    // Another account (or none): the old attempt goes to another object, so
    // it is simply forgotten; its answer may never come after a sign-out.
    request = engine::kNone;
    restart_ = false;
    stage = Stage::Idle;
  } else if (request != engine::kNone) {
    // The same object: the newer picture goes up only after the older one has
    // landed, so the older can never overwrite it. Its answer is dropped.
    restart_ = true;
  } else if (stage == Stage::Waiting) {
    alarm[0] = -1;
    stage = Stage::Idle;
  }
}

void ProfilePicture_upload::onStep() {
  if (request != engine::kNone && game().frameCount() - requestFrame_ > kAnswerFrames) {
    // Every request ends in an answer or a time-out; this only guards the task
    // against waiting for ever on one that was lost.
    request = engine::kNone;
    restart_ = false;
    failed("no answer came");
    return;
  }
  if (pending_ && stage == Stage::Idle) attempt();
}

void ProfilePicture_upload::sent(int handle) {
  request = handle;
  requestFrame_ = game().frameCount();
}

void ProfilePicture_upload::attempt() {
  const std::string file = uploadFile();
  if (file.empty()) {
    pending_ = false;
    remember();
    return;
  }
  uid = signedInUid();
  if (uid.empty()) {
    stage = Stage::Waiting;
    alarm[0] = 30;  // look again in a second
    return;
  }
  // While the new picture travels, other players see the default avatar.
  Firebase_RealTime_Reference_delete(Firebase_ref("Users", uid, "photo"));
  sent(Firebase_Storage_Upload(file, uid + "/profile.png"));
  stage = Stage::Uploading;
}

void ProfilePicture_upload::onAlarm(int i) {
  if (i != 0 || stage != Stage::Waiting) return;
  stage = Stage::Idle;
  if (pending_) attempt();
}

void ProfilePicture_upload::failed(const std::string& why) {
  ++failures;
  const int seconds = std::min(30, 1 << std::min(failures - 1, 5));
  logging::warning("ProfilePicture", why + ", trying again in " + std::to_string(seconds) + " s");
  stage = Stage::Waiting;
  alarm[0] = 30 * seconds;
}

void ProfilePicture_upload::finish() {
  failures = 0;
  stage = Stage::Idle;
  pending_ = false;
  remember();
  // Signed in to another account meanwhile: that node needs the picture too.
  const std::string now = signedInUid();
  if (!now.empty() && now != uid) start();
}

void ProfilePicture_upload::onAsync(const engine::AsyncEvent& e) {
  if (e.kind != engine::AsyncEvent::Kind::Backend || request == engine::kNone || e.id != request)
    return;
  request = engine::kNone;
  if (restart_) {
    restart_ = false;
    stage = Stage::Idle;
    return;
  }
  const std::string event = e.data.value("event", "");
  const bool ok = e.status == engine::AsyncStatus::Complete && e.data.value("exists", 0) == 1;
  switch (stage) {
    case Stage::Uploading:
      if (!ok || event != "Storage_Upload_OnSuccess")
        return failed("the upload failed (" + e.data.value("error", event) + ")");
      sent(Firebase_Storage_getURL(uid + "/profile.png"));
      stage = Stage::Addressing;
      return;
    case Stage::Addressing: {
      // A failed address request changes nothing in the node, but the task
      // keeps trying: the picture is uploaded, only its address is missing.
      if (!ok || event != "Storage_URL_OnSuccess")
        return failed("the download address did not come (" + e.data.value("error", event) + ")");
      auto v = nlohmann::json::parse(e.data.value("value", ""), nullptr, false);
      const std::string url = v.is_object() && v.contains("URL") && v["URL"].is_string()
                                  ? v["URL"].get<std::string>()
                                  : "";
      if (url.empty()) return failed("the download address is empty");
      writtenUrl = url;
      sent(Firebase_RealTime_String_set(Firebase_ref("Users", uid, "photo"), url));
      stage = Stage::Writing;
      return;
    }
    case Stage::Writing:
      if (!ok || event != "RealTime_String_set")
        return failed("the address was not stored (" + e.data.value("error", event) + ")");
      return finish();
    default:
      return;
  }
}

ProfilePicture_upload& ProfilePicture_upload_ensure(engine::Game& g) {
  if (ProfilePicture_upload* u = g.first<ProfilePicture_upload>()) return *u;
  return g.create<ProfilePicture_upload>();
}
