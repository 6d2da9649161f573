/*
 * Turns a link file into a button that leads back to the app named in it. The reader does all its
 * work in onCreate and hands the button its own address and name, so the button does not need it
 * afterwards. One touch opens the address and removes the button.
 */
#include "app/deep_link.h"

#include "codec/codec.h"
#include "engine/io/files.h"
#include "log/log.h"
#include "nlohmann/json.hpp"
#include "ui/sound_adapter.h"

namespace {

constexpr std::size_t kDeepLinkNameMax = 16;

bool webAddress(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

std::string Facebook_deepLink_cleanName(const std::string& name) {
  return codec::cleanUtf8(name, kDeepLinkNameMax,
                          [](char32_t cp) { return cp >= 0x20 && cp != 0x7F; });
}

void Facebook_deepLink::onCreate() {
  visible = false;
  engine::Game& g = game();
  // Asked for first, so that each early return below also ends the reader.
  destroy();
  const auto content = engine::readFile(kDeepLinkFile);
  if (!content) return;
  // Deleted before it is parsed, so a malformed file is not met again on the next run.
  engine::deleteFile(kDeepLinkFile);
  // Without a line break find() gives npos, and substr() then takes the whole text.
  const std::string line = content->substr(0, content->find('\n'));
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("url") || !j.contains("app_name") || !j["url"].is_string() ||
      !j["app_name"].is_string()) {
    logging::error("Facebook_deepLink", "the link file lacks \"url\" or \"app_name\"");
    return;
  }
  const std::string url = j["url"].get<std::string>();
  if (!webAddress(url)) {
    logging::error("Facebook_deepLink", "the return address is not a web address, refused");
    return;
  }
  g.createAt<Facebook_deepLinkApp>(215, 62, url,
                                   Facebook_deepLink_cleanName(j["app_name"].get<std::string>()));
}

Facebook_deepLinkApp::Facebook_deepLinkApp(std::string u, std::string n)
    : url(std::move(u)), app_name(std::move(n)) {}

void Facebook_deepLinkApp::onCreate() {
  // Chosen before the base onCreate, which otherwise settles on the "buttonParent" picture.
  sprite = "Facebook_deepLinkApp";
  buttonParent::onCreate();
  scaleX = scaleY = 0.6;  // small, in the top corner, clear of the lettering
  depth = -200;
  text = app_name.empty() ? "Назад" : "Назад в " + app_name;
}

void Facebook_deepLinkApp::onStepEnd() {
  engine::Game& g = game();
  if (g.input().downs().empty() || !g.input().pressedGui(box())) return;
  Sound_Adapter_play(g, 0, 100, false);
  logging::info("FbAnalytics_returnToLink", "returning to the app that opened the game");
  g.openUrl(url);  // refuses anything but a web address
  destroy();
}
