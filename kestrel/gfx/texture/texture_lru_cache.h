#pragma once
// A byte-budgeted LRU cache with in-use marks and optional frame ageing, the
// store of static textures and of EFB copy textures. Entries in use never
// count against the budget and are never evicted by it or by age. Not
// thread-safe: the texture cache's threads never overlap.
#include <cstdint>
#include <list>
#include <unordered_map>

namespace kestrel::gx {

template <typename Key, typename Value, typename Hash>
class TextureLruCache {
 public:
  struct Entry {
    Key key;
    Value value;
    uint64_t bytes = 0;
    uint64_t lastUsed = 0;
    bool inUse = false;
  };
  using OnEvict = void (*)(Value& value);

  TextureLruCache(uint64_t budget, uint64_t maxAge, bool ageing, uint64_t ageInterval, OnEvict onEvict)
      : budget_(budget), maxAge_(maxAge), ageing_(ageing), ageInterval_(ageInterval), onEvict_(onEvict) {}

  // A hit becomes the most recently used entry.
  Entry* find(const Key& key) {
    const auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    it->second->lastUsed = frame_;
    entries_.splice(entries_.begin(), entries_, it->second);
    return &*it->second;
  }

  // Looks without touching.
  Entry* peek(const Key& key) {
    const auto it = index_.find(key);
    return it == index_.end() ? nullptr : &*it->second;
  }

  // An entry with the same key leaves first (its callback runs).
  Entry& insert(const Key& key, Value value, uint64_t bytes, bool inUse) {
    erase(key);
    entries_.push_front(Entry{key, std::move(value), bytes, frame_, inUse});
    index_[key] = entries_.begin();
    total_ += bytes;
    if (inUse) mark(entries_.front(), true);
    return entries_.front();
  }

  void erase(const Key& key) {
    const auto it = index_.find(key);
    if (it != index_.end()) erase_at(it->second);
  }

  void set_in_use(Entry& entry, bool inUse) {
    if (entry.inUse != inUse) mark(entry, inUse);
  }

  // Least recently used first, skipping entries in use, until the rest fits.
  void evict_over_budget() {
    for (auto it = entries_.end(); it != entries_.begin() && total_ - inUseBytes_ > budget_;) {
      --it;
      if (!it->inUse) it = erase_at(it);
    }
  }

  // Frame end: entries unused for more than the maximum age leave, checked
  // every `ageInterval` frames from the least recently used end.
  void age() {
    if (!ageing_) return;
    if (++frame_ % ageInterval_ != 0) return;
    for (auto it = entries_.end(); it != entries_.begin();) {
      --it;
      if (frame_ - it->lastUsed <= maxAge_) break;
      if (!it->inUse) it = erase_at(it);
    }
  }

  void set_budget(uint64_t budget) {
    budget_ = budget;
    evict_over_budget();
  }

  // Every entry leaves, most recently used first; the frame counter restarts.
  void clear() {
    while (!entries_.empty()) erase_at(entries_.begin());
    frame_ = 0;
  }

  // Walks from the most recently used entry; `leave` says which entries go.
  template <typename Pred>
  void erase_if(Pred leave) {
    for (auto it = entries_.begin(); it != entries_.end();) it = leave(*it) ? erase_at(it) : std::next(it);
  }

  uint64_t budget() const { return budget_; }
  uint64_t frame() const { return frame_; }
  uint64_t total_bytes() const { return total_; }
  uint64_t in_use_bytes() const { return inUseBytes_; }
  uint64_t in_use_count() const { return inUseCount_; }
  uint64_t size() const { return index_.size(); }

 private:
  using Iterator = typename std::list<Entry>::iterator;

  void mark(Entry& entry, bool inUse) {
    entry.inUse = inUse;
    if (inUse) {
      inUseBytes_ += entry.bytes;
      ++inUseCount_;
    } else {
      inUseBytes_ -= entry.bytes;
      --inUseCount_;
    }
  }

  Iterator erase_at(Iterator it) {
    if (onEvict_) onEvict_(it->value);
    total_ -= it->bytes;
    if (it->inUse) mark(*it, false);
    index_.erase(it->key);
    return entries_.erase(it);
  }

  uint64_t budget_;
  uint64_t maxAge_;
  bool ageing_;
  uint64_t ageInterval_;
  OnEvict onEvict_;
  std::list<Entry> entries_;
  std::unordered_map<Key, Iterator, Hash> index_;
  uint64_t frame_ = 0;
  uint64_t total_ = 0;
  uint64_t inUseBytes_ = 0;
  uint64_t inUseCount_ = 0;
};

}  // namespace kestrel::gx
