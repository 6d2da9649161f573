#include "server/db/database.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <unordered_set>

#include "codec/codec.h"
#include "log/log.h"
#include "server/clock.h"
#include "server/store/node_store.h"
#include "server/store/pg.h"

namespace server::db {

namespace {

constexpr std::string_view kPushChars =
    "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
constexpr std::size_t kMaxBatch = 1000;
constexpr std::size_t kMaxQueued = 50000;

// Every descendant of "/a" sorts in ["/a/", "/a0"): '0' follows '/'.
std::string rangeLow(const std::string& enc) {
  return enc + "/";
}
std::string rangeHigh(const std::string& enc) {
  return enc + "0";
}

json parseLeaf(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, false);
}

// The stored (object) form of the node at `path`, null when absent.
json readStored(store::NodeSession& c, const Path& path) {
  std::string enc = path.encoded();
  // A node is either one leaf row or the rows below it, so a leaf found here is the whole answer.
  if (auto v = c.leaf(enc)) return parseLeaf(*v);
  json root = json::object();
  c.range(rangeLow(enc), rangeHigh(enc), [&](std::string_view p, std::string_view value) {
    // When "/a" is read and a row "/a/b/c" holds 1, the prefix "/a/" is cut off and "b/c" is
    // walked key by key, giving {"b":{"c":1}}.
    p.remove_prefix(enc.size() + 1);
    json* node = &root;
    while (true) {
      auto slash = p.find('/');
      std::string key(p.substr(0, slash));
      if (slash == std::string_view::npos) {
        (*node)[key] = parseLeaf(value);
        break;
      }
      json& next = (*node)[key];
      if (!next.is_object()) next = json::object();
      node = &next;
      p.remove_prefix(slash + 1);
    }
  });
  return root.empty() ? json() : root;
}

bool existsStored(store::NodeSession& c, const Path& path) {
  std::string enc = path.encoded();
  // An object has no row of its own, so a node also exists when something lies in its range.
  if (c.leaf(enc)) return true;
  return c.anyInRange(rangeLow(enc), rangeHigh(enc));
}

// Replaces the node at `path` with a normalized, resolved value (null deletes).
// Former leaves among the ancestors are removed from depth `fromDepth` down
// (a multi-path update clears the ones they share once).
void writeStored(store::NodeSession& c, const Path& path, const json& value,
                 std::size_t fromDepth = 0) {
  std::string enc = path.encoded();
  std::vector<std::string> ancestors;
  std::vector<std::pair<std::string, std::string>> leaves;
  if (!value.is_null()) {
    // A value below a former leaf turns that leaf into an object.
    std::string prefix;
    // For "/a/b/c" the prefixes are "", "/a" and "/a/b"; with fromDepth 2 only "/a/b" is listed,
    // the caller having cleared the shallower ones.
    for (std::size_t i = 0; i < path.keys.size(); ++i) {
      if (i >= fromDepth) ancestors.push_back(prefix);
      prefix += "/" + path.keys[i];
    }
    flatten(value, path, leaves);
  }
  // For null both lists are empty: nothing takes the place of the old node, and no ancestor is
  // named for removal.
  c.replace(enc, rangeLow(enc), rangeHigh(enc), ancestors, leaves);
}

// Lets the access rules read through the session the caller is using, and so within its
// transaction: a write is judged on the state that earlier writes of its batch have left. Holds
// only a reference, so it must not outlive the session.
class ConnectionView : public DataView {
 public:
  explicit ConnectionView(store::NodeSession& c) : c_(c) {}
  bool exists(const Path& path) override { return existsStored(c_, path); }
  json value(const Path& path) override { return render(readStored(c_, path)); }

 private:
  store::NodeSession& c_;
};

// Turns "/a/b" back into the keys a and b; the empty string is the root. Expects a '/' before
// every key, as that character is dropped without a look.
Path decodePath(std::string_view enc) {
  Path p;
  while (!enc.empty()) {
    enc.remove_prefix(1);  // the '/'
    auto slash = enc.find('/');
    p.keys.emplace_back(enc.substr(0, slash));
    enc = slash == std::string_view::npos ? std::string_view() : enc.substr(slash);
  }
  return p;
}

// The path of `to` as seen from `from`, which must be `to` itself or an ancestor: from "/a",
// "/a/b/c" is "/b/c" and "/a" is "/".
std::string relDisplay(const Path& from, const Path& to) {
  std::string out;
  for (std::size_t i = from.depth(); i < to.depth(); ++i) out += "/" + to.keys[i];
  return out.empty() ? "/" : out;
}

std::string eventData(const std::string& path, const json& data) {
  // Invalid UTF-8 in a value is replaced, since dump would otherwise throw and end the dispatch
  // for the listeners still to come.
  return "{\"path\":" + json(path).dump() +
         ",\"data\":" + data.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

WriteResult failure(unsigned status, std::string text) {
  WriteResult r;
  r.status = status;
  r.body = {{"error", std::move(text)}};
  return r;
}

}  // namespace

// One open stream and the node it watches. listeners_ holds it under its encoded path, while
// expiries_ and the stream's close callback refer to it weakly. `mutex` guards the hold-back state
// and keeps sends in order; `dead` is atomic because streams end on several threads under
// different locks.
struct Database::Listener {
  Path path;
  std::string encoded;
  Caller caller;
  std::shared_ptr<http::EventStream> stream;
  std::atomic<bool> dead{false};
  // Until its first "put" is sent, what changes send waits here, each with
  // the batch it comes from.
  struct Held {
    std::uint64_t batch;
    std::string event, data;
    bool close;
  };
  std::mutex mutex;
  bool waiting = true;
  std::vector<Held> held;
  // The batches its first "put" already holds. A batch is dispatched after its
  // commit lock is let go, so its changes may reach a listener whose first
  // read already saw them; those are not sent twice.
  std::uint64_t seen = 0;
};

namespace {
// Events of no batch (a token's expiry) come after whatever the first read saw.
constexpr std::uint64_t kAfterEveryBatch = ~std::uint64_t{0};
}  // namespace

// False only when the stream refuses the event, which dispatch takes as a dead listener; a held or
// already seen event counts as delivered. The lock stays held across the send, so nothing newer
// can slip in while listen flushes its held events.
bool Database::deliver(Listener& l, std::uint64_t batch, std::string_view event, std::string data,
                       bool close) {
  std::lock_guard lock(l.mutex);
  if (l.waiting) {
    l.held.push_back({batch, std::string(event), std::move(data), close});
    return true;
  }
  if (batch <= l.seen) return true;  // already in the first put
  bool sent = l.stream->send(event, data);
  if (close) l.stream->close();
  return sent;
}

Database::Database(const std::filesystem::path& file) : Database(file, Options{}) {}

Database::Database(const std::filesystem::path& file, Options options)
    : Database(store::openSqliteNodeStore(file.string(), options.synchronous), options) {}

Database::Database(std::unique_ptr<store::NodeStore> store, Options options)
    : options_(std::move(options)), store_(std::move(store)) {
  writer_ = store_->session();
  // Batches already in the store count as dispatched: there are no listeners yet, and a first read
  // will see them.
  dispatched_ = store_->lastSequence();
  // Batches of other processes can come only through a shared store, so only then is there a feed
  // to follow. Each thread starts after the session it works on has been made.
  if (store_->shared()) {
    feedSession_ = store_->session();
    feedThread_ = std::thread([this] { feedLoop(); });
  }
  thread_ = std::thread([this] { writerLoop(); });
}

// The writer goes first: it drains the queue and answers the waiting writes before it returns. The
// feed thread follows, and the streams are closed once neither thread can send to them.
Database::~Database() {
  {
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueCv_.notify_all();
  if (thread_.joinable()) thread_.join();
  feedStopping_ = true;
  if (feedThread_.joinable()) feedThread_.join();
  std::lock_guard lock(listenersMutex_);
  for (auto& [k, l] : listeners_) l->stream->close();
  listeners_.clear();
}

std::unique_ptr<store::NodeSession> Database::acquireReader() {
  {
    std::lock_guard lock(readersMutex_);
    if (!readers_.empty()) {
      auto c = std::move(readers_.back());
      readers_.pop_back();
      return c;
    }
  }
  return store_->session();
}

void Database::releaseReader(std::unique_ptr<store::NodeSession> c) {
  std::lock_guard lock(readersMutex_);
  // Limits the idle sessions kept, not the number of reads at once.
  if (readers_.size() < options_.readers) readers_.push_back(std::move(c));
}

// The rule check and the value come from one transaction, so both see the same state. If something
// throws, the session is destroyed and does not return to the pool with a transaction open. The
// etag is of the full value, even for a shallow read.
ReadResult Database::read(const Path& path, const Caller& caller, bool shallow, bool wantEtag) {
  auto c = acquireReader();
  ReadResult r;
  {
    c->beginRead();
    ConnectionView view(*c);
    if (!canRead(path, caller, view)) {
      r.status = 401;
      r.value = {{"error", "Permission denied"}};
    } else {
      r.value = render(readStored(*c, path));
      if (wantEtag) r.etag = etagOf(r.value);
    }
    c->commit();
  }
  releaseReader(std::move(c));
  if (shallow && r.status == 200 && r.value.is_object()) {
    json s = json::object();
    for (auto it = r.value.begin(); it != r.value.end(); ++it) s[it.key()] = true;
    r.value = std::move(s);
  } else if (shallow && r.status == 200 && r.value.is_array()) {
    json s = json::object();
    // An array becomes an object of its filled indexes: [null,"x"] gives {"1":true}.
    for (std::size_t i = 0; i < r.value.size(); ++i)
      if (!r.value[i].is_null()) s[std::to_string(i)] = true;
    r.value = std::move(s);
  }
  return r;
}

bool Database::mayRead(const Path& path, const Caller& caller) {
  auto c = acquireReader();
  bool allowed;
  {
    c->beginRead();
    ConnectionView view(*c);
    allowed = canRead(path, caller, view);
    c->commit();
  }
  releaseReader(std::move(c));
  return allowed;
}

void Database::write(Write w, std::function<void(WriteResult)> done) {
  bool full;
  {
    std::lock_guard lock(queueMutex_);
    // A queue this long means the disk cannot keep up; refuse rather than grow.
    full = queue_.size() >= kMaxQueued;
    if (!full) queue_.push_back(Pending{std::move(w), std::move(done), {}});
  }
  if (full) {
    if (done) done(failure(503, "Too many writes waiting; try again"));
    return;
  }
  queueCv_.notify_one();
}

void Database::probeCommit(std::function<void(std::string)> done) {
  Pending p;
  p.probe = std::move(done);
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(p));
  }
  queueCv_.notify_one();
}

// Waits for the writer thread, so it must not be called on that thread, for example from a `done`
// callback: it would wait for itself.
WriteResult Database::writeNow(Write w) {
  std::promise<WriteResult> p;
  auto f = p.get_future();
  write(std::move(w), [&p](WriteResult r) { p.set_value(std::move(r)); });
  return f.get();
}

// Makes a key of 8 time characters and 12 random ones that sorts after the key before it, as
// kPushChars is in ASCII order. The time never goes below the last one used, so a clock set back
// does not break the order. The two lastPush fields have no lock here; apply calls this on the
// writer thread.
std::string Database::pushKey(std::int64_t now) {
  now = std::max(now, lastPushTime_);
  if (now == lastPushTime_ && lastPushRandom_.size() == 12) {
    // Same millisecond: count the random part up so keys keep their order.
    int i = 11;
    // A carry in base 64: trailing 63s become 0 and the digit before them goes up, so an ending of
    // 5, 63 becomes 6, 0. If all twelve were 63 they are now 0, and the time moves on by one
    // instead.
    for (; i >= 0 && lastPushRandom_[i] == 63; --i) lastPushRandom_[i] = 0;
    if (i >= 0)
      ++lastPushRandom_[i];
    else
      ++now;
  } else {
    std::string bytes = codec::randomBytes(12);
    lastPushRandom_.assign(12, 0);
    for (int i = 0; i < 12; ++i)
      lastPushRandom_[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) & 63);
  }
  lastPushTime_ = now;
  std::string key(8, '-');
  std::int64_t t = now;
  // Filled from the right, lowest digit last: t = 65 is 1 * 64 + 1, and digit 1 is '0', so the key
  // begins "------00".
  for (int i = 7; i >= 0; --i) {
    key[i] = kPushChars[t % 64];
    t /= 64;
  }
  for (char r : lastPushRandom_) key.push_back(kPushChars[static_cast<unsigned char>(r)]);
  return key;
}

// Runs one write inside the batch's transaction. Each refusal is returned before the first change
// to the store, because writerLoop rolls a write back only when it throws; a check placed after a
// write would leave part of it behind. A write that succeeds adds to `changes` what the listeners
// are to hear.
WriteResult Database::apply(store::NodeSession& c, Pending& p, std::vector<Change>& changes) {
  Write& w = p.write;
  ConnectionView view(c);
  auto current = [&c](const Path& at) { return readStored(c, at); };
  std::int64_t now = nowMs();
  std::string error;

  auto checkIfMatch = [&](const Path& at, WriteResult& out) {
    if (!w.ifMatch) return true;
    json cur = render(readStored(c, at));
    std::string tag = etagOf(cur);
    if (tag == *w.ifMatch) return true;
    out.status = 412;
    out.body = cur;
    out.etag = tag;
    return false;
  };

  if (w.kind == WriteKind::update) {
    if (!w.value.is_object())
      return failure(400, "Invalid data; couldn't parse JSON object, array, or value.");
    std::vector<std::pair<Path, json>> children;
    std::vector<std::string> keys;
    // Keys may be paths such as "b/c", taken relative to the updated node; one that leads to that
    // node itself is refused.
    for (auto it = w.value.begin(); it != w.value.end(); ++it) {
      auto at = parseRelative(it.key(), w.path);
      if (!at || at->depth() == w.path.depth())
        return failure(400,
                       "Invalid data; invalid path in update: \"" + it.key().substr(0, 64) + "\"");
      auto v = normalize(it.value(), at->depth(), &error);
      if (!v) return failure(400, error);
      children.emplace_back(std::move(*at), std::move(*v));
      keys.push_back(it.key());
    }
    // No child may lie inside another (nor name the same node twice).
    std::unordered_set<std::string> named;
    for (const auto& [at, v] : children)
      if (!named.insert(at.encoded()).second)
        return failure(400, "Invalid data; path " + at.display() + " is named twice");
    // Climbs from each child's parent towards the updated node: with "b" and "b/c" under "/a", the
    // child "/a/b/c" meets the named "/a/b". Otherwise the result would depend on which is written
    // first.
    for (const auto& [at, v] : children) {
      Path up = at.parent();
      for (std::size_t d = up.depth(); d > w.path.depth(); --d, up = up.parent())
        if (named.count(up.encoded()))
          return failure(
              400, "Invalid data; path " + up.display() + " is an ancestor of " + at.display());
    }
    // All children are resolved, then all are checked, before any is written, so each is judged on
    // the state before this update.
    for (auto& [at, v] : children) resolve(v, at, now, current);
    for (auto& [at, v] : children)
      if (!canWrite(at, render(v), w.caller, view)) return failure(401, "Permission denied");
    if (options_.checkUserNodes && !w.caller.admin) {
      std::vector<std::pair<Path, json>> proposed;
      for (const auto& [at, v] : children) proposed.emplace_back(at, render(v));
      if (auto problem = dataProblem(proposed, w.caller, view); !problem.empty())
        return failure(400, problem);
    }
    WriteResult r;
    if (!checkIfMatch(w.path, r)) return r;
    // Only a value needs the leaves above it gone; an update that merely deletes leaves them in
    // place.
    bool adds = std::any_of(children.begin(), children.end(),
                            [](const auto& ch) { return !ch.second.is_null(); });
    if (adds) {  // the leaves above the updated node, once for all children
      std::string prefix;
      for (std::size_t i = 0; i <= w.path.depth(); ++i) {
        c.removeLeaf(prefix);
        if (i < w.path.depth()) prefix += "/" + w.path.keys[i];
      }
    }
    // The loop above cleared the depths down to the updated node itself, so a child clears just
    // those in between: for "/a" and the child "b/c" that is "/a/b".
    for (auto& [at, v] : children) writeStored(c, at, v, w.path.depth() + 1);
    r.body = json::object();
    for (std::size_t i = 0; i < children.size(); ++i) r.body[keys[i]] = render(children[i].second);
    if (w.wantEtag) r.etag = etagOf(render(readStored(c, w.path)));
    Change ch;
    ch.path = w.path;
    ch.update = true;
    ch.children = std::move(children);
    changes.push_back(std::move(ch));
    return r;
  }

  Path at = w.path;
  WriteResult r;
  if (w.kind == WriteKind::push) {
    if (at.depth() + 1 > kMaxDepth) return failure(400, "Invalid path: deeper than 32 levels");
    r.name = pushKey(now);
    at = at.child(r.name);
  }
  json value;
  if (w.kind != WriteKind::remove) {
    auto v = normalize(w.value, at.depth(), &error);
    if (!v) return failure(400, error);
    value = std::move(*v);
    resolve(value, at, now, current);
  }
  json rendered = render(value);
  if (!canWrite(at, rendered, w.caller, view)) return failure(401, "Permission denied");
  if (options_.checkUserNodes && !w.caller.admin) {
    if (auto problem = dataProblem({{at, rendered}}, w.caller, view); !problem.empty())
      return failure(400, problem);
  }
  // For a push the condition is on the parent list, and so is the etag returned below, since the
  // new child's key is known to nobody yet.
  if (!checkIfMatch(w.path, r)) return r;
  writeStored(c, at, value);
  r.body = w.kind == WriteKind::push ? json{{"name", r.name}} : rendered;
  if (w.wantEtag)
    r.etag = etagOf(w.kind == WriteKind::push ? render(readStored(c, w.path)) : rendered);
  Change ch;
  ch.path = at;
  ch.value = std::move(value);
  changes.push_back(std::move(ch));
  return r;
}

void Database::writerLoop() {
  for (;;) {
    std::vector<Pending> batch;
    {
      std::unique_lock lock(queueMutex_);
      queueCv_.wait_for(lock, std::chrono::seconds(1),
                        [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        if (stopping_) return;
        lock.unlock();
        expireTokens();
        continue;
      }
      while (!queue_.empty() && batch.size() < kMaxBatch) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    std::vector<WriteResult> results(batch.size());
    std::vector<Change> changes;
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t seq = 0;
    std::string problem;  // why the batch did not commit
    for (int attempt = 0;; ++attempt) {
      bool commitSent = false;
      writeFailure_.clear();
      try {
        commitBatch(batch, results, changes, seq, commitSent);
        problem.clear();
        break;
      } catch (const std::exception& e) {
        problem = e.what();
        changes.clear();
        // A connection the store dropped is replaced and the batch tried
        // once more, unless its commit may have gone through.
        if (attempt == 0 && !commitSent && store::unavailable(e)) {
          logging::warning(
              "db",
              logging::format("the store connection broke (%s); trying the batch again", e.what()));
          try {
            writer_ = store_->session();
            continue;
          } catch (const std::exception& again) {
            problem = again.what();
          }
        }
        // Nothing of the batch is durable: say so to every writer.
        logging::error("db", logging::format("commit failed: %s", problem.c_str()));
        const bool away = store::unavailable(e);
        for (auto& r : results)
          if (r.status == 200 || r.status == 500)
            r = away ? failure(503, "The database is unavailable; try again")
                     : failure(500, "Internal error");
        break;
      }
    }
    if (problem.empty() && options_.onCommit)
      options_.onCommit(
          std::chrono::steady_clock::now() - started,
          static_cast<std::size_t>(std::count_if(batch.begin(), batch.end(),
                                                 [](const Pending& p) { return !p.probe; })));
    // A write the store failed (a full disk may fail a statement before the
    // commit) counts as a failed commit too: nothing of it was kept.
    if (problem.empty()) problem = writeFailure_;
    if (!problem.empty() && options_.onCommitFailed) options_.onCommitFailed(problem);
    if (!changes.empty()) {
      try {
        publish(*writer_, seq, changes);
      } catch (const std::exception& e) {
        logging::error("db", logging::format("listener update failed: %s", e.what()));
      }
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!batch[i].done && !batch[i].probe) continue;
      try {
        if (batch[i].probe)
          batch[i].probe(problem);
        else
          batch[i].done(std::move(results[i]));
      } catch (const std::exception& e) {
        logging::error("db", logging::format("answering a write failed: %s", e.what()));
      }
    }
    expireTokens();
  }
}

void Database::commitBatch(std::vector<Pending>& batch, std::vector<WriteResult>& results,
                           std::vector<Change>& changes, std::uint64_t& seq, bool& commitSent) {
  std::vector<std::string> paths;
  paths.reserve(batch.size());
  bool probe = false;
  for (const auto& p : batch) {
    if (p.probe)
      probe = true;
    else
      paths.push_back(p.write.path.encoded());
  }
  writer_->beginWrite(paths);
  try {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (batch[i].probe) continue;
      std::vector<Change> mine;
      writer_->savepoint();
      try {
        results[i] = apply(*writer_, batch[i], mine);
      } catch (const std::exception& e) {
        // A store that fails here fails the batch (its commit would too).
        if (store::unavailable(e)) throw;
        logging::error("db", logging::format("write failed: %s", e.what()));
        writeFailure_ = e.what();
        writer_->rollbackToSavepoint();
        results[i] = failure(500, "Internal error");
        mine.clear();
      }
      writer_->releaseSavepoint();
      for (auto& m : mine) changes.push_back(std::move(m));
    }
    if (probe) writer_->markHealthy(nowMs());
    if (!changes.empty())
      seq = writer_->appendChanges(store_->shared() ? encodeChanges(changes) : std::string(),
                                   changes.front().path.encoded());
    commitSent = true;
    writer_->commit();
  } catch (...) {
    try {
      writer_->rollback();
    } catch (...) {
    }
    throw;
  }
}

bool Database::listen(const Path& path, const Caller& caller,
                      std::shared_ptr<http::EventStream> stream) {
  auto l = std::make_shared<Listener>();
  l->path = path;
  l->encoded = path.encoded();
  l->caller = caller;
  l->stream = stream;
  // Registered before the first read, so no change committed after that read
  // can pass it by; until the first "put" is out, changes wait in the listener.
  {
    std::lock_guard lock(listenersMutex_);
    listeners_.emplace(l->encoded, l);
    if (caller.signedIn() && caller.tokenExpires > 0) expiries_.emplace(caller.tokenExpires, l);
  }
  // Marks the entry dead and leaves it in the map for a later sweep, so the map's lock is not
  // needed here.
  auto abandon = [&] {
    if (!l->dead.exchange(true)) ++deadListeners_;
  };
  json value;
  bool allowed = false;
  std::uint64_t seen = 0;  // the batches the read sees
  try {
    auto c = acquireReader();
    {
      seen = c->beginRead();
      ConnectionView view(*c);
      allowed = canRead(path, caller, view);
      if (allowed) value = render(readStored(*c, path));
      c->commit();
    }
    releaseReader(std::move(c));
  } catch (...) {
    abandon();
    throw;
  }
  if (!allowed) {
    abandon();
    return false;
  }
  {
    std::lock_guard lock(l->mutex);
    stream->send("put", eventData("/", value));
    // With seen = 41, a held event of batch 41 is dropped and one of batch 42 is sent. `waiting`
    // turns false under the same lock, so an event lands either in `held` before this flush or on
    // the stream after it.
    for (auto& h : l->held) {
      if (h.batch <= seen) continue;  // already in the first put
      stream->send(h.event, h.data);
      if (h.close) stream->close();
    }
    l->held.clear();
    l->seen = seen;
    l->waiting = false;
  }
  // The listener owns the stream, so a strong pointer inside the stream's callback would let the
  // two keep each other alive.
  std::weak_ptr<Listener> weak = l;
  stream->onClose([this, weak] {
    if (auto s = weak.lock())
      if (!s->dead.exchange(true)) ++deadListeners_;
  });
  return true;
}

void Database::expireTokens() {
  std::lock_guard lock(listenersMutex_);
  std::int64_t now = nowSeconds();
  // Ordered by expiry, so the loop can stop at the first token still valid. Entries whose listener
  // is gone simply drop out.
  while (!expiries_.empty() && expiries_.begin()->first <= now) {
    if (auto l = expiries_.begin()->second.lock()) {
      if (!l->dead.exchange(true)) {
        ++deadListeners_;
        deliver(*l, kAfterEveryBatch, "auth_revoked", "\"credential is no longer valid\"", true);
      }
    }
    expiries_.erase(expiries_.begin());
  }
  // Dispatch removes just the dead entries it passes; this clears the others once enough have
  // piled up, without a scan of the whole map on each call.
  if (deadListeners_ > 256) {
    std::erase_if(listeners_, [](const auto& kv) { return kv.second->dead.load(); });
    deadListeners_ = 0;
  }
}

// The feed form of a batch: a plain write is {"p":"/a","v":1}, an update
// {"p":"/a","c":[["/a/b",1]]}. decodeChanges tells them apart by "c", and processes that share a
// store must agree on this form.
std::string Database::encodeChanges(const std::vector<Change>& changes) {
  json out = json::array();
  for (const auto& ch : changes) {
    json c = {{"p", ch.path.encoded()}};
    if (ch.update) {
      json children = json::array();
      for (const auto& [p, v] : ch.children) children.push_back(json::array({p.encoded(), v}));
      c["c"] = std::move(children);
    } else {
      c["v"] = ch.value;
    }
    out.push_back(std::move(c));
  }
  return out.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::vector<Database::Change> Database::decodeChanges(std::string_view body) {
  std::vector<Change> out;
  json all = json::parse(body.begin(), body.end());
  for (const auto& c : all) {
    Change ch;
    ch.path = decodePath(c.at("p").get<std::string>());
    if (auto it = c.find("c"); it != c.end()) {
      ch.update = true;
      for (const auto& pair : *it)
        ch.children.emplace_back(decodePath(pair.at(0).get<std::string>()), pair.at(1));
    } else {
      ch.value = c.at("v");
    }
    out.push_back(std::move(ch));
  }
  return out;
}

// Called by the writer after its commit. With dispatched_ at 7, batch 8 goes straight out from
// memory and batch 7 is skipped; batch 9 means that 8 came from elsewhere, so the feed is read
// instead.
void Database::publish(store::NodeSession& c, std::uint64_t seq,
                       const std::vector<Change>& changes) {
  std::lock_guard lock(feedMutex_);
  if (seq <= dispatched_) return;  // the feed brought it first
  if (seq != dispatched_ + 1) {
    // Batches of other processes came before it: they go first.
    catchUp(c);
    return;  // this one was in the feed too (or comes with the next catch-up)
  }
  dispatch(c, changes, seq);
  dispatched_ = seq;
}

void Database::catchUp(store::NodeSession& c) {
  auto outcome = store_->changesAfter(dispatched_, [&](std::uint64_t seq, std::string_view body) {
    std::vector<Change> changes;
    try {
      changes = decodeChanges(body);
    } catch (const std::exception& e) {
      logging::error("db", logging::format("unreadable change %llu: %s",
                                           static_cast<unsigned long long>(seq), e.what()));
    }
    if (!changes.empty()) dispatch(c, changes, seq);
    dispatched_ = seq;
  });
  if (outcome == store::NodeStore::Catchup::gone) {
    // The store no longer holds what this process missed: its listeners
    // start again from a fresh first "put".
    logging::error("db",
                   logging::format("the change feed lost batches after %llu; ending every stream",
                                   static_cast<unsigned long long>(dispatched_)));
    dispatched_ = store_->lastSequence();
    endAllStreams();
  }
}

void Database::feedLoop() {
  bool failing = false;
  while (!feedStopping_) {
    store_->waitForChanges(250);
    if (feedStopping_) break;
    try {
      std::lock_guard lock(feedMutex_);
      catchUp(*feedSession_);
      if (failing) logging::notice("db", "change feed back");
      failing = false;
    } catch (const std::exception& e) {
      if (!failing) logging::error("db", logging::format("change feed: %s", e.what()));
      failing = true;
      try {
        feedSession_ = store_->session();
      } catch (...) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

bool Database::catchUpThrough(http::LocalStream* feed, std::chrono::milliseconds deadline) {
  if (!store_->shared()) return true;
  try {
    auto c = acquireReader();
    {
      std::lock_guard lock(feedMutex_);
      catchUp(*c);
    }
    releaseReader(std::move(c));
  } catch (const std::exception& e) {
    logging::error("db", logging::format("catching up with the store: %s", e.what()));
    return false;
  }
  return feed && feed->waitHandled(feed->sent(), deadline);
}

bool Database::leadsTimedWork() {
  return store_->leadsTimedWork();
}

void Database::endAllStreams() {
  std::lock_guard lock(listenersMutex_);
  for (auto& [k, l] : listeners_) {
    // The server's own listeners (the room and score services) cannot start
    // again; they go on with the next changes, and the services read a room
    // afresh whenever they act on it.
    if (l->caller.admin) continue;
    if (l->dead.exchange(true)) continue;
    ++deadListeners_;
    std::lock_guard ll(l->mutex);
    l->stream->close();
  }
}

// Sends one batch to the listeners it touches, after cancelling those that may no longer read.
// listeners_ is ordered by encoded path, so the listeners below a node are found by a range scan
// and those above it by one lookup for each level.
void Database::dispatch(store::NodeSession& c, const std::vector<Change>& changes,
                        std::uint64_t batch) {
  std::lock_guard lock(listenersMutex_);
  // Listeners at `enc` or below it, skipping keys like "/a!b" that only share the text.
  auto forEachUnder = [&](const std::string& enc, auto&& fn) {
    for (auto it = listeners_.lower_bound(enc); it != listeners_.end();) {
      const std::string& k = it->first;
      if (k.compare(0, enc.size(), enc) != 0) break;
      if (k.size() == enc.size() || k[enc.size()] == '/') {
        if (it->second->dead) {
          it = listeners_.erase(it);
          if (deadListeners_ > 0) --deadListeners_;
          continue;
        }
        fn(*it->second);
      }
      ++it;
    }
  };
  auto forEachAbove = [&](const Path& p, auto&& fn) {  // proper ancestors of p
    std::string enc;
    for (std::size_t i = 0; i < p.depth(); ++i) {
      auto [a, b] = listeners_.equal_range(enc);
      for (auto it = a; it != b; ++it)
        if (!it->second->dead) fn(*it->second);
      enc += "/" + p.keys[i];
    }
  };
  auto send = [&](Listener& l, const char* event, const std::string& path, const json& data) {
    if (!deliver(l, batch, event, eventData(path, data)))
      if (!l.dead.exchange(true)) ++deadListeners_;
  };

  // The rules may stop allowing some reads after this batch.
  ReadRechecks written;
  for (const auto& ch : changes) {
    if (!ch.update) written.add(ch.path, ch.value);
    for (const auto& [p, v] : ch.children) written.add(p, v);
  }
  // Runs before the changes are sent, so a listener that has lost access gets "cancel" instead of
  // the new data. Admin listeners are not rechecked.
  if (auto rechecks = written.nodes(); !rechecks.empty()) {
    ConnectionView view(c);
    auto recheck = [&](Listener& l) {
      if (l.dead || l.caller.admin || canRead(l.path, l.caller, view)) return;
      l.dead = true;
      ++deadListeners_;
      deliver(l, batch, "cancel", "\"Permission denied\"", true);
    };
    for (const auto& at : rechecks) forEachUnder(at.encoded(), recheck);
  }

  for (const auto& ch : changes) {
    if (!ch.update) {
      // A listener at or below the written node gets its own part as a new "/": when {"b":1} is
      // put at "/a", the one at "/a/b" is sent 1. One above gets the whole value under a relative
      // path.
      forEachUnder(ch.path.encoded(), [&](Listener& l) {
        send(l, "put", "/", render(extract(ch.value, l.path.keys, ch.path.depth())));
      });
      forEachAbove(ch.path, [&](Listener& l) {
        send(l, "put", relDisplay(l.path, ch.path), render(ch.value));
      });
      continue;
    }
    json patch = json::object();
    for (const auto& [p, v] : ch.children) {
      std::string key;
      for (std::size_t i = ch.path.depth(); i < p.depth(); ++i)
        key += (key.empty() ? "" : "/") + p.keys[i];
      patch[key] = render(v);
    }
    auto patchTo = [&](Listener& l) { send(l, "patch", relDisplay(l.path, ch.path), patch); };
    forEachAbove(ch.path, patchTo);
    std::string enc = ch.path.encoded();
    for (auto [a, b] = listeners_.equal_range(enc); a != b; ++a)
      if (!a->second->dead) patchTo(*a->second);
    forEachUnder(enc, [&](Listener& l) {
      if (l.path.depth() == ch.path.depth()) return;  // handled above
      // Below the updated node a listener hears only of children on its own branch: when "/a" is
      // updated with "b/c" and "d", one at "/a/b" gets a put for "/c" and nothing for "d".
      for (const auto& [p, v] : ch.children) {
        if (p.contains(l.path))
          send(l, "put", "/", render(extract(v, l.path.keys, p.depth())));
        else if (l.path.contains(p))
          send(l, "put", relDisplay(l.path, p), render(v));
      }
    });
  }
}

}  // namespace server::db
