#include "fhe/math/limb_cache.h"

#include <cstring>

#include "fhe/math/limb_reuse_bound.h"

namespace korvan::fhe {

namespace {

std::size_t bytes_of(int words) { return sizeof(long) * static_cast<std::size_t>(words); }

// A kept buffer's links: word 0 the next older buffer, word 1 the next newer.
long* link_of(const long* limb, int which) {
  long* link;
  std::memcpy(&link, limb + which, sizeof link);
  return link;
}

void set_link(long* limb, int which, long* link) { std::memcpy(limb + which, &link, sizeof link); }

constexpr int kOlder = 0;
constexpr int kNewer = 1;

}  // namespace

LimbCache::LimbCache(std::size_t byte_bound) noexcept : bound(byte_bound) {}

LimbCache::~LimbCache() {
  for (Shelf& shelf : shelves) empty(shelf);
}

LimbCache::Shelf* LimbCache::shelf_of(int words) noexcept {
  for (Shelf& shelf : shelves) {
    if (shelf.words == words) return &shelf;
  }
  return nullptr;
}

void LimbCache::empty(Shelf& shelf) noexcept {
  while (shelf.top != nullptr) {
    long* limb = shelf.top;
    shelf.top = link_of(limb, kOlder);
    delete[] limb;
  }
  shelf.bottom = nullptr;
  kept -= bytes_of(shelf.words) * static_cast<std::size_t>(shelf.count);
  shelf.count = 0;
}

void LimbCache::push(Shelf& shelf, long* limb) noexcept {
  set_link(limb, kOlder, shelf.top);
  set_link(limb, kNewer, nullptr);
  if (shelf.top != nullptr) {
    set_link(shelf.top, kNewer, limb);
  } else {
    shelf.bottom = limb;
  }
  shelf.top = limb;
  ++shelf.count;
  kept += bytes_of(shelf.words);
}

long* LimbCache::pop(Shelf& shelf) noexcept {
  long* limb = shelf.top;
  shelf.top = link_of(limb, kOlder);
  if (shelf.top != nullptr) {
    set_link(shelf.top, kNewer, nullptr);
  } else {
    shelf.bottom = nullptr;
  }
  --shelf.count;
  kept -= bytes_of(shelf.words);
  return limb;
}

long* LimbCache::pop_oldest(Shelf& shelf) noexcept {
  long* limb = shelf.bottom;
  shelf.bottom = link_of(limb, kNewer);
  if (shelf.bottom != nullptr) {
    set_link(shelf.bottom, kOlder, nullptr);
  } else {
    shelf.top = nullptr;
  }
  --shelf.count;
  kept -= bytes_of(shelf.words);
  return limb;
}

int LimbCache::kept_count(int words) const noexcept {
  for (const Shelf& shelf : shelves) {
    if (shelf.words == words) return shelf.count;
  }
  return 0;
}

long* LimbCache::take(int words) {
  if (words <= 0) return new long[words];
  Shelf* shelf = shelf_of(words);
  if (shelf == nullptr) {
    // A length not in use lately: what is kept for the others goes back to
    // malloc, which can serve this one from it; the cache must not hold one
    // length's peak while another reaches its own.
    for (Shelf& other : shelves) empty(other);
    return new long[words];
  }
  if (shelf->top == nullptr) return new long[words];
  return pop(*shelf);
}

void LimbCache::give(long* limb, int words) noexcept {
  // A buffer of fewer than two words has no room for the links.
  if (limb == nullptr || words < 2 || bytes_of(words) > bound) {
    delete[] limb;
    return;
  }
  Shelf* own = shelf_of(words);
  if (own == nullptr) {
    // A free shelf has never been given to (clock 0), so it goes first.
    own = &shelves[0];
    for (Shelf& shelf : shelves) {
      if (shelf.last_given < own->last_given) own = &shelf;
    }
    empty(*own);
    own->words = words;
  }
  own->last_given = ++clock;
  while (kept + bytes_of(words) > bound) {
    Shelf* stale = nullptr;
    for (Shelf& shelf : shelves) {
      if (&shelf != own && shelf.count > 0 && (stale == nullptr || shelf.last_given < stale->last_given)) {
        stale = &shelf;
      }
    }
    // Past the other sizes, the oldest of its own (it has one: the bound
    // holds this buffer, so what must go is kept).
    delete[] pop_oldest(stale != nullptr ? *stale : *own);
  }
  push(*own, limb);
}

void LimbCache::set_bound(std::size_t byte_bound) noexcept {
  bound = byte_bound;
  while (kept > bound) {
    // Other sizes first, least recently given first; the newest size last.
    Shelf* stale = nullptr;
    for (Shelf& shelf : shelves) {
      if (shelf.count > 0 && (stale == nullptr || shelf.last_given < stale->last_given)) stale = &shelf;
    }
    delete[] pop_oldest(*stale);
  }
}

namespace {

// Trivially destructible, so it can still be read while the thread's other
// objects are destroyed, after the cache itself.
thread_local bool thread_cache_gone = false;

struct ThreadCache {
  LimbCache cache{0};
  LimbReuseBound reuse;
  ~ThreadCache() { thread_cache_gone = true; }

  void rebound() noexcept { cache.set_bound(kThreadLimbCacheKeeps ? reuse.bound() : 0); }
};

thread_local ThreadCache thread_cache;

std::size_t bytes_of_limb(int words) { return words > 0 ? sizeof(long) * static_cast<std::size_t>(words) : 0; }

}  // namespace

long* allocate_limb(int words) {
  if (thread_cache_gone) return new long[words];
  long* limb = thread_cache.cache.take(words);
  thread_cache.reuse.taken(bytes_of_limb(words));
  thread_cache.rebound();
  return limb;
}

void release_limb(long* limb, int words) noexcept {
  if (thread_cache_gone) {
    delete[] limb;
    return;
  }
  if (limb != nullptr) thread_cache.reuse.given(bytes_of_limb(words));
  thread_cache.rebound();
  thread_cache.cache.give(limb, words);
}

std::size_t thread_limb_cache_bytes() noexcept { return thread_cache_gone ? 0 : thread_cache.cache.kept_bytes(); }

LimbOperationScope::LimbOperationScope() noexcept {
  if (!thread_cache_gone) thread_cache.reuse.begin_operation();
}

LimbOperationScope::~LimbOperationScope() {
  if (thread_cache_gone) return;
  thread_cache.reuse.end_operation();
  thread_cache.rebound();
}

}  // namespace korvan::fhe
