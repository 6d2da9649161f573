#pragma once
// The ranking queue: entries come out in falling priority, and among equal
// priorities in the order they were added.
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

namespace rules {

template <class T>
class PriorityQueue {
 public:
  // Adds an entry with its priority.
  void push(T value, int priority) { heap_.push(Entry{std::move(value), priority, seq_++}); }
  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The entry that comes out next; not empty.
  const T& top() const { return heap_.top().value; }
  // Its priority; not empty.
  int topPriority() const { return heap_.top().priority; }
  // Removes and returns the next entry; not empty.
  T pop() {
    T v = heap_.top().value;
    heap_.pop();
    return v;
  }
  // Every entry with its priority, in the order they come out; empties the queue.
  std::vector<std::pair<T, int>> drain() {
    std::vector<std::pair<T, int>> out;
    out.reserve(heap_.size());
    while (!heap_.empty()) {
      out.emplace_back(heap_.top().value, heap_.top().priority);
      heap_.pop();
    }
    return out;
  }

 private:
  struct Entry {
    T value;
    int priority;
    std::uint64_t seq;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.priority != b.priority ? a.priority < b.priority : a.seq > b.seq;
    }
  };
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t seq_ = 0;
};

}  // namespace rules
