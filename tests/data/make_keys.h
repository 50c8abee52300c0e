#pragma once

#include <cstdint>
#include <utility>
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
#include "tests/data/make_polynomials.h"

namespace korvan::fhe::testing {

// Small parts for composite keys. Only the shapes matter here: P polynomials
// of m limbs and N words, tables of N entries.
inline KeySwitchingKey* switching_key(int polynomials, int limbs, int n) {
  return new KeySwitchingKey(make_polynomials(polynomials, limbs, n), DataFlags::NttForm | DataFlags::ExtendedBasis, 6,
                             2, 3, 1, 0, 2, static_cast<std::uint8_t>(limbs), n);
}

inline PermutationParameters* table(int n, int first = 0) {
  std::vector<int> indices(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) indices[static_cast<std::size_t>(i)] = first + i;
  return new PermutationParameters(std::move(indices));
}

inline FixedRotationKey* fixed_rotation_key(int delta, int polynomials, int limbs, int n) {
  return new FixedRotationKey(switching_key(polynomials, limbs, n), table(n), table(n, 1), delta, 2);
}

inline UnitPlaintext* diagonal(int limbs, int n) {
  return new UnitPlaintext(make_polynomials(1, limbs, n), DataFlags::NttForm, 6, 2, 3, 1, 0, 2,
                           static_cast<std::uint8_t>(limbs), n, 1.0L);
}

// Two giant steps (amounts 0 and 2), two baby steps (0 and 1); the diagonals
// (0, 0), (0, 1) and (1, 0).
inline LinearTransformPlan* plan(int limbs, int n) {
  LinearTransformPlan::Diagonals diagonals;
  diagonals[0][0] = diagonal(limbs, n);
  diagonals[0][1] = diagonal(limbs, n);
  diagonals[1][0] = diagonal(limbs, n);
  return new LinearTransformPlan(2, 2, 2, {0, 1}, {0, 2}, {{0, {0}}, {2, {1}}}, std::move(diagonals));
}

inline SmallBootstrapKey* small_bootstrap_key(int n) {
  return new SmallBootstrapKey(switching_key(2, 1, n), switching_key(2, 2, n));
}

// A bootstrap key (or its lossy twin) with one entry per delta, one plan per
// transform and a small key.
template <class Key>
Key* bootstrap_key(const std::vector<int>& deltas, int n) {
  std::vector<BootstrapKeyBase::RotationEntry> entries;
  for (int delta : deltas) entries.emplace_back(fixed_rotation_key(delta, 2, 2, n), table(n, delta));
  return new Key(2, 0, entries, {plan(1, n)}, {plan(1, n)}, small_bootstrap_key(n));
}

}  // namespace korvan::fhe::testing
