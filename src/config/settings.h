#pragma once
// Build settings with run-time overrides.
#include <string>
#include <string_view>

namespace config {

// The value of the build setting NAME (e.g. "API_KEY"): the environment
// variable DOMINOES_<NAME> when it is set, else the value compiled in.
// An unknown name yields "".
std::string setting(std::string_view name);

// The data folder: DOMINOES_DATA_DIR, else $XDG_DATA_HOME/dominoes, else
// $HOME/.local/share/dominoes. Not created here.
std::string dataDir();

}  // namespace config
