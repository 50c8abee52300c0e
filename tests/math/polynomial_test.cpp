#include "fhe/math/polynomial.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>

#include "fhe/math/limb_cache.h"

namespace korvan::fhe {
namespace {

struct Shape {
  const char* name;
  int limb_count;
  int coefficient_count;
  std::uint16_t flags;
  int backend_index;
};

constexpr Shape kShapes[] = {
    {"three_limbs", 3, 16, 2, 5},
    {"one_word", 1, 1, 0, 0},
    {"no_limbs", 0, 16, 32, 1},
    {"wide", 7, 4096, 0xffff, 0xffff},
};

TEST(PolynomialTest, ShapeStateAndStorage) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    Polynomial p(s.limb_count, s.flags, s.backend_index, s.coefficient_count);

    EXPECT_EQ(p.get_limb_count(), s.limb_count);
    EXPECT_EQ(p.get_coefficient_count(), s.coefficient_count);
    EXPECT_EQ(p.get_flags(), s.flags);
    EXPECT_EQ(p.get_backend_index(), s.backend_index);
    EXPECT_EQ(p.get_device_limbs(0), nullptr);
    const std::uint64_t expected_bytes =
        56 + 8 * static_cast<std::uint64_t>(s.limb_count) * static_cast<std::uint64_t>(s.coefficient_count);
    EXPECT_EQ(p.nbytes(), expected_bytes);

    // Every limb is its own array of N words: fill each with its own pattern
    // (ASan flags a short limb) and read all back unchanged.
    std::set<long*> distinct;
    for (int l = 0; l < s.limb_count; ++l) {
      distinct.insert(p.get_limb(l));
      for (int i = 0; i < s.coefficient_count; ++i) p.get_limb(l)[i] = (static_cast<long>(l) << 32) | i;
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(s.limb_count));
    for (int l = 0; l < s.limb_count; ++l) {
      for (int i = 0; i < s.coefficient_count; ++i) {
        ASSERT_EQ(p.get_limb(l)[i], (static_cast<long>(l) << 32) | i) << "limb " << l << " word " << i;
      }
    }

    // The identity is limb 0; without limbs there is no coefficient to name.
    EXPECT_EQ(p.get_data(), s.limb_count > 0 ? p.get_limb(0) : nullptr);
  }
}

TEST(PolynomialTest, NbytesOfThreeLimbsOfSixteen) {
  EXPECT_EQ(Polynomial(3, 0, 0, 16).nbytes(), 440u);
}

TEST(PolynomialTest, NegativeLimbCountIsALengthError) {
  EXPECT_THROW(Polynomial(-1, 0, 0, 16), std::length_error);
}

TEST(PolynomialTest, NegativeCoefficientCountIsABadAlloc) {
  EXPECT_THROW(Polynomial(2, 0, 0, -1), std::bad_alloc);
}

TEST(PolynomialTest, DeletedThroughEitherBaseFreesAllLimbs) {
  // Under ASan a missing limb release shows as a leak, a wrong destructor as a
  // new-delete type mismatch.
  std::unique_ptr<PolynomialBase<long>> base(new Polynomial(4, 0, 0, 8));
  base->get_limb(3)[7] = 1;
  base.reset();

  std::unique_ptr<PolynomialBaseInterface<long>> interface(new Polynomial(4, 0, 0, 8));
  interface->get_limb(3)[7] = 1;
  interface.reset();
}

TEST(PolynomialTest, ReleasedLimbsServeTheNextPolynomialOfTheirLength) {
  constexpr int kN = 64;
  std::set<long*> released;
  {
    Polynomial p(3, 0, 0, kN);
    for (int l = 0; l < 3; ++l) released.insert(p.get_limb(l));
  }
  // Made first, so that it would get them if the cache mixed lengths.
  Polynomial other_length(3, 0, 0, kN / 2);
  Polynomial q(3, 0, 0, kN);
  std::set<long*> live;
  for (const Polynomial* poly : {&q, &other_length}) {
    for (int l = 0; l < 3; ++l) live.insert(poly->get_limb(l));
  }
  EXPECT_EQ(live.size(), 6u) << "two live limbs share an array";
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(released.count(other_length.get_limb(l)), 0u) << "limb " << l;
    // Without the cache (AddressSanitizer builds) the released limbs wait in
    // ASan's quarantine instead.
    if (kThreadLimbCacheKeeps) {
      EXPECT_EQ(released.count(q.get_limb(l)), 1u) << "limb " << l;
    }
  }
}

}  // namespace
}  // namespace korvan::fhe
