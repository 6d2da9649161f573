/*
 * Turns `name = value` text into a list of entries, stopping at the first line it cannot read.
 * readConfigFile rules out folders, unreadable files and binary data, then hands the whole text to
 * parseConfigText, which strips comment and blanks from each line before splitting it. Both report
 * failure through `problem`, which must not be null. The returned list is empty on failure but
 * also for a file without settings, so callers must look at `problem`.
 */
#include "server/config_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "codec/codec.h"

namespace server {

namespace {

// '\r' counts, so lines that end in CRLF lose it when trimmed.
bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The line without its comment: '#' at its start or after a space or tab.
std::string_view withoutComment(std::string_view line) {
  // A '#' inside a word stays: "a#b" is kept whole, while "a #b" is cut to "a ".
  for (std::size_t i = 0; i < line.size(); ++i)
    if (line[i] == '#' && (i == 0 || blank(line[i - 1]))) return line.substr(0, i);
  return line;
}

bool validName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

std::vector<ConfigEntry> parseConfigText(std::string_view text,
                                         std::optional<ConfigProblem>* problem) {
  std::vector<ConfigEntry> out;
  problem->reset();
  int number = 0;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    line = trimmed(withoutComment(line));
    if (line.empty()) continue;
    // Splits at the first '=', so "a = b=c" gives the name "a" the value "b=c".
    auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      *problem = ConfigProblem{number, "expected 'name = value'"};
      return {};
    }
    std::string_view name = trimmed(line.substr(0, eq));
    if (name.substr(0, 2) == "--") name.remove_prefix(2);
    if (!validName(name)) {
      *problem = ConfigProblem{number, name.empty()
                                           ? "a setting's name is missing before '='"
                                           : "'" + std::string(name) + "' is not a setting's name"};
      return {};
    }
    out.push_back({std::string(name), std::string(trimmed(line.substr(eq + 1))), number});
  }
  return out;
}

std::vector<ConfigEntry> readConfigFile(const std::filesystem::path& path,
                                        std::optional<ConfigProblem>* problem) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    *problem = ConfigProblem{0, "is a folder, not a file"};
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *problem = ConfigProblem{0, std::string("cannot read: ") + std::strerror(errno)};
    return {};
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *problem = ConfigProblem{0, "cannot read"};
    return {};
  }
  // NUL is valid UTF-8, so it needs a test of its own.
  if (!codec::validUtf8(text) || text.find('\0') != std::string::npos) {
    *problem = ConfigProblem{0, "not a text file"};
    return {};
  }
  return parseConfigText(text, problem);
}

}  // namespace server
