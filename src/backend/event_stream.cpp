/*
 * Turns the raw bytes of a Server-Sent Events stream into events and applies database changes to a
 * local JSON tree. Bytes go through feed(), whose state stays in the parser between calls, so a
 * line or an event may be cut at any byte. The data of a put or patch then goes to applyPut() or
 * applyPatch(). Both split the path into segments and write through setAt(), which cleans the
 * changed tree with normalizeNode() so that it matches what the database itself would store.
 */
#include "backend/event_stream.h"

namespace backend {

using nlohmann::json;

namespace {
constexpr std::size_t kMaxLine = 32u << 20;
}  // namespace

std::vector<StreamEvent> StreamParser::feed(std::string_view piece) {
  std::vector<StreamEvent> out;
  auto endLine = [&] {
    if (skipping_) {
      skipping_ = false;
      line_.clear();
      event_.clear();
      data_.clear();
      hasData_ = false;
      return;
    }
    if (line_.empty()) {
      // A blank line closes an event. A block holding just comment lines leaves neither name nor
      // data and gives nothing, while a name without data is still passed on.
      if (hasData_ || !event_.empty()) {
        out.push_back({event_.empty() ? "message" : event_, data_});
      }
      event_.clear();
      data_.clear();
      hasData_ = false;
      return;
    }
    if (line_.front() != ':') {
      std::size_t colon = line_.find(':');
      std::string field = line_.substr(0, colon);
      std::string value;
      if (colon != std::string::npos) {
        value = line_.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
      }
      if (field == "event") {
        event_ = value;
      } else if (field == "data") {
        if (hasData_) data_ += '\n';
        data_ += value;
        hasData_ = true;
      }
    }
    line_.clear();
  };
  for (char c : piece) {
    if (c == '\n') {
      if (lastWasCr_) {  // the \n of a \r\n pair
        lastWasCr_ = false;
        continue;
      }
      endLine();
    } else if (c == '\r') {
      // The line ends at the \r without waiting for a \n that may come in the next piece. The flag
      // then swallows that \n, which would otherwise count as a blank line and close the event too
      // early.
      lastWasCr_ = true;
      endLine();
      continue;
    } else if (line_.size() < kMaxLine) {
      line_.push_back(c);
    } else {
      // A line this long is not one of ours: drop it, and its event with it.
      line_.clear();
      skipping_ = true;
    }
    lastWasCr_ = false;
  }
  return out;
}

void StreamParser::reset() {
  line_.clear();
  event_.clear();
  data_.clear();
  hasData_ = false;
  lastWasCr_ = false;
  skipping_ = false;
}

void normalizeNode(json& node) {
  if (node.is_array()) {
    // Arrays arrive as objects keyed "0", "1", ... in the database's own
    // form; keep them as sent, only cleaning their members.
    for (auto& v : node) normalizeNode(v);
    return;
  }
  if (!node.is_object()) return;
  for (auto it = node.begin(); it != node.end();) {
    // Children go first: in {"a":{"b":null}} the loss of b turns a into null, a is then dropped
    // from its parent, and the root ends as null.
    normalizeNode(it.value());
    if (it.value().is_null())
      it = node.erase(it);
    else
      ++it;
  }
  if (node.empty()) node = nullptr;
}

namespace {

bool splitPath(std::string_view path, std::vector<std::string>& out) {
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty parts are skipped, so "/" gives no segments and "/a//b" gives a and b. Segments are
    // appended to what OUT holds, which lets applyPatch() add a key to its base path.
    if (end > start) out.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out.size() <= 64;
}

// The database keeps arrays as objects keyed "0", "1", ...: a change inside
// one turns it into that object, so no element is lost.
void arrayToObject(json& node) {
  if (!node.is_array()) return;
  json obj = json::object();
  for (std::size_t i = 0; i < node.size(); ++i)
    if (!node[i].is_null()) obj[std::to_string(i)] = std::move(node[i]);
  node = std::move(obj);
}

void setAt(json& root, const std::vector<std::string>& segs, json data) {
  if (segs.empty()) {
    root = std::move(data);
    normalizeNode(root);
    return;
  }
  if (data.is_null()) {
    // Walk down; stop at once if the path is already absent.
    std::vector<json*> chain{&root};
    for (std::size_t i = 0; i + 1 < segs.size(); ++i) {
      json* cur = chain.back();
      arrayToObject(*cur);
      if (!cur->is_object() || !cur->contains(segs[i])) return;
      chain.push_back(&(*cur)[segs[i]]);
    }
    arrayToObject(*chain.back());
    if (chain.back()->is_object()) chain.back()->erase(segs.back());
    normalizeNode(root);
    return;
  }
  json* cur = &root;
  for (const auto& s : segs) {
    arrayToObject(*cur);
    // A plain value on the way gives way to an object: writing 5 at /a/b into {"a":1} gives
    // {"a":{"b":5}}.
    if (!cur->is_object()) *cur = json::object();
    cur = &(*cur)[s];
  }
  *cur = std::move(data);
  normalizeNode(root);
}

}  // namespace

bool applyPut(json& root, std::string_view path, json data) {
  std::vector<std::string> segs;
  if (!splitPath(path, segs)) return false;
  setAt(root, segs, std::move(data));
  return true;
}

bool applyPatch(json& root, std::string_view path, const json& data) {
  if (!data.is_object()) return false;
  std::vector<std::string> base;
  if (!splitPath(path, base)) return false;
  // The children are set in a copy, so a malformed key met halfway does not leave ROOT partly
  // patched.
  json copy = root;
  for (auto it = data.begin(); it != data.end(); ++it) {
    std::vector<std::string> segs = base;
    if (!splitPath(it.key(), segs)) return false;
    if (segs.size() == base.size()) return false;  // an empty child name
    setAt(copy, segs, it.value());
  }
  root = std::move(copy);
  return true;
}

}  // namespace backend
