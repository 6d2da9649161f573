#pragma once
// The server's configuration file: `name = value` lines, one per long
// command-line option (without its "--"), `#` comments and blank lines. It
// knows nothing of the options themselves: main() turns each entry into the
// same option it would read from the command line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct ConfigEntry {
  std::string name;   // e.g. "listen"
  std::string value;  // the text after '=', trimmed; may be empty
  int line = 0;       // 1-based line in the file
};

// Why a file could not be read: the line (0 when it is the file as a whole)
// and the reason.
struct ConfigProblem {
  int line = 0;
  std::string reason;
};

// The entries of `text` in file order. A `#` starts a comment at the start of
// a line or after a space or tab; nothing is quoted, so a value keeps every
// other character. Names are not checked against any option here.
std::vector<ConfigEntry> parseConfigText(std::string_view text,
                                         std::optional<ConfigProblem>* problem);

// The entries of the file at `path`; a file that cannot be read, is not valid
// UTF-8 text or holds a malformed line is a problem.
std::vector<ConfigEntry> readConfigFile(const std::filesystem::path& path,
                                        std::optional<ConfigProblem>* problem);

}  // namespace server
