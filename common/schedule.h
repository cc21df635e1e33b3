#pragma once
// The ordered set of pending work behind the portable and the manual loops:
// tasks ordered by due time, and by arrival among tasks due at the same time,
// so that posted blocks and timers interleave as on a dispatch main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace common {

template <class Time, class Duration>
class Schedule {
 public:
  using Task = std::function<void()>;

  void add(Time due, Task task, std::optional<Duration> repeat = std::nullopt) {
    entries_.emplace(Key{due, next_++}, Entry{std::move(task), repeat});
  }

  std::optional<Time> nextDue() const {
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.due;
  }

  // Removes and returns the earliest task due at or before `now`. A repeating
  // task is put back for its next firing, measured from when it was due, and
  // the caller gets a copy to run.
  std::optional<Task> takeDue(Time now) {
    if (entries_.empty() || entries_.begin()->first.due > now) return std::nullopt;
    auto node = entries_.extract(entries_.begin());
    Entry& entry = node.mapped();
    if (!entry.repeat) return std::move(entry.task);
    Task copy = entry.task;
    Time next = node.key().due + *entry.repeat;
    if (next <= now) next = now + *entry.repeat;  // skip firings missed while busy
    add(next, std::move(entry.task), entry.repeat);
    return copy;
  }

  bool empty() const { return entries_.empty(); }

  // Each pending task's due time and whether it repeats, earliest first.
  std::vector<std::pair<Time, bool>> pending() const {
    std::vector<std::pair<Time, bool>> all;
    for (const auto& [key, entry] : entries_) all.emplace_back(key.due, entry.repeat.has_value());
    return all;
  }

 private:
  struct Key {
    Time due;
    std::uint64_t seq;
    bool operator<(const Key& other) const {
      return due < other.due || (due == other.due && seq < other.seq);
    }
  };
  struct Entry {
    Task task;
    std::optional<Duration> repeat;
  };
  std::map<Key, Entry> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace common
