#pragma once
// Returning to the app that opened the game through a link.
#include <string>

#include "app/button_parent.h"

inline constexpr const char* kDeepLinkFile = "FacebookAnalytics_deepLink.json";

// At the start of a screen: reads the first line of the deep-link file, deletes
// the file and, when its JSON holds both "url" and "app_name" as texts and the
// url is a web address, creates the return button; then removes itself.
class Facebook_deepLink : public engine::Entity {
 public:
  void onCreate() override;
};

// The return button: pressing it (even under a popup) opens the url and
// removes the button.
class Facebook_deepLinkApp : public buttonParent {
 public:
  Facebook_deepLinkApp(std::string url, std::string appName);
  void onCreate() override;
  void onStepEnd() override;

  std::string url, app_name;
};

// The name as it may be shown: control characters removed, at most 16 characters.
std::string Facebook_deepLink_cleanName(const std::string& name);
