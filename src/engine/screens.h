#pragma once
// Screens by name. A screen is a function that creates its entities.
//
// A folder with screens offers `void <folder>::registerScreens(engine::ScreenRegistry&)`
// in <folder>/screens.h; the start-up code calls each one before the first frame.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace engine {

class Game;

class ScreenRegistry {
 public:
  using Builder = std::function<void(Game&)>;
  // Adds a screen; a name added twice keeps the later builder (and says so on stderr).
  void add(const std::string& name, Builder build);
  bool has(const std::string& name) const { return screens_.count(name) != 0; }
  // The builder, or nullptr when the name is unknown.
  const Builder* find(const std::string& name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Builder> screens_;
};

}  // namespace engine
