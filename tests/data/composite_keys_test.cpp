#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_plaintext.h"
#include "tests/data/make_keys.h"

namespace korvan::fhe {
namespace {

using namespace korvan::fhe::testing;

struct Sizes {
  std::uint64_t nbytes;
  std::uint64_t serialized_nbytes;
};

template <class T>
Sizes sizes_of(const T* object) {
  const Sizes sizes{object->nbytes(), object->serialized_nbytes()};
  delete object;
  return sizes;
}

// Figures by hand, N = 8 unless said otherwise. Parts: a switching key of
// 2x2 words per coefficient holds 96 + 2*(56 + 8*2*8 + 8) = 480 bytes and
// writes 34 + 8*2*2*8 = 290; one of 2x1 holds 352 and writes 162; a table of
// 8 ints 32 + 48 = 80; a diagonal plaintext of one limb 96 + 128 + 16 = 240.
// A fixed rotation key is then 480 + 2*80 + 40 = 680 / 290 + 4 = 294, a
// small key 352 + 480 + 24 = 856 / 162 + 290 - 14 = 438, and a plan with two
// two-int delta vectors, two one-index groups and three diagonals in two
// giant entries 136 + 8 + 8 + 2*36 + 2*56 + 3*(16 + 240) = 1104.
TEST(CompositeKeysTest, Sizes) {
  struct Case {
    const char* name;
    std::function<Sizes()> measure;
    Sizes expected;
  };
  const Case cases[] = {
      {"relinearization key",
       [] { return sizes_of(new RelinearizationKey(switching_key(2, 2, 8), 2)); },
       {480 + 24, 290}},
      {"relinearization key 4x3x16",
       [] { return sizes_of(new RelinearizationKey(switching_key(4, 3, 16), 2)); },
       {96 + 4 * (56 + 384 + 8) + 24, 34 + 8 * 4 * 3 * 16}},
      {"fixed rotation key", [] { return sizes_of(fixed_rotation_key(3, 2, 2, 8)); }, {680, 294}},
      {"conjugation key",
       [] { return sizes_of(new ConjugationKey(switching_key(2, 2, 8), table(8), table(8), 2)); },
       {680, 290}},
      {"rotation key of two",
       [] {
         return sizes_of(new RotationKey({fixed_rotation_key(1, 2, 2, 8), fixed_rotation_key(2, 2, 2, 8)}, 2));
       },
       {40 + 2 * (680 + 8), 14 + 2 * (290 - 10)}},
      {"rotation key of none", [] { return sizes_of(new RotationKey({}, 2)); }, {40, 14}},
      {"small bootstrap key", [] { return sizes_of(small_bootstrap_key(8)); }, {856, 438}},
      {"bootstrap key",
       [] {
         return sizes_of(bootstrap_key<BootstrapKey>({1, 4}, 8));
       },
       {120 + 2 * (680 + 80 + 24) + 2 * (1104 + 8) + 856, 22 + 2 * (294 - 14) + 438 - 14}},
      {"lossy bootstrap key",
       [] { return sizes_of(bootstrap_key<LossyBootstrapKey>({2}, 8)); },
       {120 + (680 + 80 + 24) + 2 * (1104 + 8) + 856, 22 + (294 - 14) + 438 - 14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Sizes sizes = c.measure();
    EXPECT_EQ(sizes.nbytes, c.expected.nbytes);
    EXPECT_EQ(sizes.serialized_nbytes, c.expected.serialized_nbytes);
  }
  // The plan counts the capacity of its delta vectors, not their length.
  LinearTransformPlan* small = plan(1, 8);
  EXPECT_EQ(small->nbytes(), 1104u);
  delete small;
  std::vector<int> baby_deltas{0, 1};
  baby_deltas.reserve(10);
  LinearTransformPlan roomy(2, 2, 1, std::move(baby_deltas), {5}, {{5, {0, 1, 2}}}, {});
  EXPECT_EQ(roomy.nbytes(), 136u + 40 + 4 + (32 + 12));
}

TEST(CompositeKeysTest, PartsAndWordsAsGiven) {
  KeySwitchingKey* key = switching_key(2, 1, 4);
  PermutationParameters* index = table(4);
  PermutationParameters* sign = table(4, 1);
  const FixedRotationKey rotation(key, index, sign, -3, 5);
  EXPECT_EQ(rotation.get_key(), key);
  EXPECT_EQ(rotation.get_index_table(), index);
  EXPECT_EQ(rotation.get_sign_table(), sign);
  EXPECT_EQ(rotation.get_delta(), -3);
  EXPECT_EQ(rotation.get_level(), 5);

  KeySwitchingKey* to_sparse = switching_key(2, 1, 4);
  KeySwitchingKey* from_sparse = switching_key(2, 2, 4);
  const SmallBootstrapKey small(to_sparse, from_sparse);
  EXPECT_EQ(small.get_to_sparse_key(), to_sparse);
  EXPECT_EQ(small.get_from_sparse_key(), from_sparse);

  const RotationKey empty({}, 7);
  EXPECT_EQ(empty.get_key_count(), 0);
  EXPECT_EQ(empty.get_level(), 7);
}

// Entries are filed by their key's delta, whatever order they came in; the
// plan vectors are taken over and left empty.
TEST(CompositeKeysTest, BootstrapKeyFilesEntriesByAscendingDelta) {
  for (const std::vector<int>& order : {std::vector<int>{8, -1, 2}, std::vector<int>{2, 8, -1}}) {
    std::vector<BootstrapKeyBase::RotationEntry> entries;
    for (int delta : order) entries.emplace_back(fixed_rotation_key(delta, 2, 1, 4), table(4, delta));
    std::vector<LinearTransformPlan*> to_slots{plan(1, 4), plan(1, 4)};
    std::vector<LinearTransformPlan*> to_coefficients{plan(1, 4)};
    const std::vector<LinearTransformPlan*> given = to_slots;
    SmallBootstrapKey* small = small_bootstrap_key(4);
    const LossyBootstrapKey key(3, 1, entries, std::move(to_slots), std::move(to_coefficients), small);
    EXPECT_TRUE(to_slots.empty());
    EXPECT_TRUE(to_coefficients.empty());
    EXPECT_EQ(key.get_stage_count(), 3);
    EXPECT_EQ(key.get_size(), 1);
    EXPECT_EQ(key.get_coefficients_to_slots_plans(), given);
    EXPECT_EQ(key.get_slots_to_coefficients_plans().size(), 1u);
    EXPECT_EQ(key.get_small_key(), small);
    std::vector<int> deltas;
    for (const auto& [delta, entry] : key.get_rotation_keys()) {
      deltas.push_back(delta);
      EXPECT_EQ(entry.first->get_delta(), delta);
      EXPECT_EQ(entry.second->get_indices()[0], delta);  // the permutation filed with its key
    }
    EXPECT_EQ(deltas, (std::vector<int>{-1, 2, 8}));
  }
}

// The parts were handed over, so a key that cannot be built deletes them
// all (the sanitizer build checks that nothing leaks or is freed twice).
TEST(CompositeKeysTest, BootstrapKeyRefusesRepeatedDeltas) {
  std::vector<BootstrapKeyBase::RotationEntry> entries;
  for (int delta : {1, 2, 1}) entries.emplace_back(fixed_rotation_key(delta, 2, 1, 4), table(4));
  try {
    BootstrapKey key(2, 0, entries, {plan(1, 4)}, {plan(1, 4)}, small_bootstrap_key(4));
    FAIL() << "built a key with a repeated delta";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A bootstrap key needs distinct rotation deltas.");
  }
}

TEST(CompositeKeysTest, PlanDiagonals) {
  LinearTransformPlan* stage = plan(1, 4);
  EXPECT_EQ(stage->get_level(), 2);
  EXPECT_EQ(stage->get_baby_step_count(), 2);
  EXPECT_EQ(stage->get_giant_step_count(), 2);
  EXPECT_EQ(stage->get_baby_deltas(), (std::vector<int>{0, 1}));
  EXPECT_EQ(stage->get_giant_deltas(), (std::vector<int>{0, 2}));
  ASSERT_EQ(stage->get_giant_groups().size(), 2u);
  EXPECT_EQ(stage->get_giant_groups()[1], (LinearTransformPlan::GiantGroup{2, {1}}));
  EXPECT_EQ(stage->get_diagonal(1, 1), nullptr);
  EXPECT_EQ(stage->get_diagonal(5, 0), nullptr);
  UnitPlaintext* added = diagonal(1, 4);
  stage->set_diagonal(1, 1, added);
  EXPECT_EQ(stage->get_diagonal(1, 1), added);
  // A replaced diagonal is deleted, the same one set again kept.
  UnitPlaintext* replacement = diagonal(1, 4);
  stage->set_diagonal(0, 0, replacement);
  stage->set_diagonal(0, 0, replacement);
  EXPECT_EQ(stage->get_diagonal(0, 0), replacement);
  EXPECT_EQ(stage->get_diagonals().at(0).size(), 2u);
  delete stage;
}

}  // namespace
}  // namespace korvan::fhe
