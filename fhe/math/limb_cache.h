#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_ADDRESS_SANITIZER 1
#endif
#endif

namespace korvan::fhe {

// Freed limb arrays kept for the next limb of the same length. A limb of
// N = 2^14 words is 128 KB, at glibc's mmap threshold: handed back to malloc it
// returns to the kernel (munmap or a heap trim), and the next limb faults on
// each of its pages. Kept here, it is reused with its pages mapped.
//
// Every buffer, kept or not, is a `new long[words]` array: a limb from a cache
// may be freed with delete[] and a plain array may be given to a cache.
class LimbCache {
 public:
  // Sizes kept at once; an engine uses its N and seldom anything else.
  static constexpr int kShelves = 4;

  // Keeps at most `byte_bound` bytes of buffers; 0 keeps nothing.
  explicit LimbCache(std::size_t byte_bound) noexcept;
  // Frees every kept buffer.
  ~LimbCache();

  LimbCache(const LimbCache&) = delete;
  LimbCache& operator=(const LimbCache&) = delete;

  // A kept buffer of exactly `words` words, else a new array; its words are
  // unspecified. A length with no shelf first frees every kept buffer. A
  // negative count throws as new long[] does.
  long* take(int words);
  // Keeps `limb`, an array of `words` words, or frees it (a buffer of fewer
  // than two words has no room for the links). To make room it first frees
  // buffers of the other sizes, least recently given first: the size in use
  // displaces stale ones; then the oldest of its own size, so that the buffer
  // just given, the likeliest to be in the processor's caches, is the one
  // kept and the next handed out.
  void give(long* limb, int words) noexcept;

  // A new bound; kept buffers beyond it are freed at once, other sizes
  // (least recently given first) before the last one given, oldest first.
  void set_bound(std::size_t byte_bound) noexcept;

  std::size_t kept_bytes() const noexcept { return kept; }
  int kept_count(int words) const noexcept;

 private:
  // Kept buffers of one size, newest on top, as a list threaded through
  // their first two words (the next older, the next newer), so that giving
  // back never allocates and either end goes in constant time.
  struct Shelf {
    int words = 0;  // 0: the shelf is free
    int count = 0;
    long* top = nullptr;
    long* bottom = nullptr;
    std::uint64_t last_given = 0;
  };

  Shelf* shelf_of(int words) noexcept;
  void push(Shelf& shelf, long* limb) noexcept;
  // Takes the newest buffer of a shelf that holds one.
  long* pop(Shelf& shelf) noexcept;
  // Takes the oldest buffer of a shelf that holds one.
  long* pop_oldest(Shelf& shelf) noexcept;
  void empty(Shelf& shelf) noexcept;

  std::size_t bound;
  std::size_t kept = 0;
  std::uint64_t clock = 0;
  Shelf shelves[kShelves];
};

#ifdef KORVAN_ADDRESS_SANITIZER
// Under AddressSanitizer every limb is really freed, so that its quarantine
// still catches a limb used after its polynomial is gone.
inline constexpr bool kThreadLimbCacheKeeps = false;
#else
inline constexpr bool kThreadLimbCacheKeeps = true;
#endif

// The calling thread's cache, used by every host Polynomial: polynomials are
// made and released on the thread that submits the work, so no lock is needed.
// A limb released on another thread joins that thread's cache. What a thread
// keeps is bounded by what its operations reuse (limb_reuse_bound.h): limbs of
// one size never add to the peak, since what the cache keeps was live before
// and a new limb is made only when the cache has none.
long* allocate_limb(int words);
void release_limb(long* limb, int words) noexcept;

// Bytes the calling thread's cache keeps now.
std::size_t thread_limb_cache_bytes() noexcept;

// One engine operation on the calling thread, for the bound above; nested
// scopes are one operation.
class LimbOperationScope {
 public:
  LimbOperationScope() noexcept;
  ~LimbOperationScope();
  LimbOperationScope(const LimbOperationScope&) = delete;
  LimbOperationScope& operator=(const LimbOperationScope&) = delete;
};

}  // namespace korvan::fhe
