#include "profile/profile_picture.h"

// Placeholders until the picture pipeline lands.
void Gallery_open(engine::Game&) {}
void Gallery_post(engine::Game&, const std::string&) {}
void Gallery::onCreate() { persistent = true; }
void Gallery::onStep() {}
Gallery& Gallery_ensure(engine::Game& g) {
  if (Gallery* a = g.first<Gallery>()) return *a;
  return g.create<Gallery>();
}
std::string Gallery_resize(const std::string&, int, int) { return ""; }
bool ProfilePicture_take(engine::Game&, const std::string&) { return false; }
void ProfilePicture_uploadAgain(engine::Game&) {}
int ProfilePicture_generation() { return 0; }
