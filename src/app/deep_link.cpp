#include "app/deep_link.h"

#include <iostream>

#include "engine/io/files.h"
#include "nlohmann/json.hpp"
#include "ui/sound_adapter.h"

namespace {

bool webAddress(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

std::string Facebook_deepLink_cleanName(const std::string& name) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size() && chars < 16;) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const std::size_t len = c < 0x80         ? 1
                            : (c >> 5) == 6  ? 2
                            : (c >> 4) == 14 ? 3
                            : (c >> 3) == 30 ? 4
                                             : 0;
    if (len == 0 || i + len > name.size()) {
      ++i;  // a stray byte
      continue;
    }
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) ok = false;
    if (!ok) {
      ++i;
      continue;
    }
    if (len > 1 || (c >= 0x20 && c != 0x7F)) {
      out.append(name, i, len);
      ++chars;
    }
    i += len;
  }
  return out;
}

void Facebook_deepLink::onCreate() {
  visible = false;
  engine::Game& g = game();
  destroy();
  const auto content = engine::readFile(kDeepLinkFile);
  if (!content) return;
  engine::deleteFile(kDeepLinkFile);
  const std::string line = content->substr(0, content->find('\n'));
  const auto j = nlohmann::json::parse(line, nullptr, false);
  if (!j.is_object() || !j.contains("url") || !j.contains("app_name") || !j["url"].is_string() ||
      !j["app_name"].is_string()) {
    std::cerr << "Facebook_deepLink: the link file lacks \"url\" or \"app_name\"\n";
    return;
  }
  const std::string url = j["url"].get<std::string>();
  if (!webAddress(url)) {
    std::cerr << "Facebook_deepLink: the return address is not a web address, refused\n";
    return;
  }
  g.createAt<Facebook_deepLinkApp>(215, 62, url,
                                   Facebook_deepLink_cleanName(j["app_name"].get<std::string>()));
}

Facebook_deepLinkApp::Facebook_deepLinkApp(std::string u, std::string n)
    : url(std::move(u)), app_name(std::move(n)) {}

void Facebook_deepLinkApp::onCreate() {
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
  std::cerr << "FbAnalytics_returnToLink: returning to the app that opened the game\n";
  g.openUrl(url);  // refuses anything but a web address
  destroy();
}
