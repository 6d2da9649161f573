#pragma once
// Build settings with run-time overrides.
#include <string>
#include <string_view>

namespace config {

// The value of the build setting NAME (e.g. "API_KEY"): the environment
// variable DOMINOES_<NAME> when it is set, else the value compiled in.
// An unknown name yields "".
std::string setting(std::string_view name);

// A whole-number setting (e.g. a period in ms): its value when it reads as
// a number from `lo` to `hi`, else `fallback` (a bad override is reported).
long long settingNumber(std::string_view name, long long fallback, long long lo, long long hi);

// The data folder: DOMINOES_DATA_DIR, else $XDG_DATA_HOME/dominoes, else
// $HOME/.local/share/dominoes. Not created here.
std::string dataDir();

}  // namespace config
