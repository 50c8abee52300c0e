/*
 * Runs 200000 random operations from one seeded generator against PointerMap and a std::map
 * reference, and requires matching results and sizes after every step. About half are emplaces,
 * most of the rest are finds, and erase_if and clear are rare.
 */
#include "fhe/parallel/pointer_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace korvan::fhe {
namespace {

// Random finds, adds, erasures and clears against std::map, with nullptr and
// enough keys to grow the table several times.
TEST(PointerMapTest, MatchesAnOrderedMap) {
  std::vector<long> storage(5000);
  std::mt19937 rng(3);
  PointerMap map;
  std::map<const void*, int> reference;
  const auto key = [&] {
    // The index ranges from 0 to storage.size() inclusive, and the extra value becomes nullptr, so
    // the null key turns up about once in 5001 draws.
    const auto i = rng() % (storage.size() + 1);
    return i == storage.size() ? nullptr : static_cast<const void*>(&storage[i]);
  };
  for (int step = 0; step < 200000; ++step) {
    // The split is 0–499 emplace, 500–994 find, 995–998 erase_if and 999 clear.
    const unsigned op = rng() % 1000;
    if (op < 500) {
      const void* k = key();
      const int value = static_cast<int>(rng() % 100);
      const auto [entry, inserted] = map.emplace(k, value);
      const auto [want, want_inserted] = reference.emplace(k, value);
      ASSERT_EQ(inserted, want_inserted);
      ASSERT_EQ(*entry, want->second);
      // Writing through the returned pointer checks that it points at the stored value. The -1 is
      // below every cut from 0 to 99, so the next erase_if removes that entry.
      if (op % 7 == 0) *entry = want->second = -1;
    } else if (op < 995) {
      const void* k = key();
      const int* found = map.find(k);
      const auto want = reference.find(k);
      ASSERT_EQ(found != nullptr, want != reference.end());
      if (found != nullptr) ASSERT_EQ(*found, want->second);
    } else if (op < 999) {
      const int cut = static_cast<int>(rng() % 100);
      map.erase_if([&](const void*, int v) { return v < cut; });
      std::erase_if(reference, [&](const auto& entry) { return entry.second < cut; });
    } else {
      map.clear();
      reference.clear();
    }
    ASSERT_EQ(map.size(), reference.size());
  }
}

}  // namespace
}  // namespace korvan::fhe
