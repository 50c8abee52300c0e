// The stage plans of the bootstrap keys: the diagonals of every stage of the
// two bootstrap transforms, encoded once in NTT form on the extended basis.

#include <bit>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/engine/bootstrap_diagonals.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/math/bootstrap_matrices.h"
#include "fhe/math/bsgs_split.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

std::pair<int, int> CKKSEngine::get_bootstrap_key_levels(int stage_count) const {
  // CtS plans start at the default key level, and StC plans start stage_count + 9 levels lower.
  // Example: level 24 with 3 stages puts the StC stages at 12, 11 and 10.
  const int top = get_default_key_level();
  return {top, top - stage_count - 9};
}

std::pair<int, int> CKKSEngine::get_lossy_bootstrap_key_levels(int stage_count) const {
  // Lossy StC plans start at level stage_count, so with 3 stages they sit at 3, 2 and 1. The lossy
  // pipeline levels its input down to the stage count before these run.
  return {get_default_key_level(), stage_count};
}

std::unique_ptr<LinearTransformPlan> CKKSEngine::make_dft_stage_plan(
    const std::vector<std::vector<std::complex<double>>>& diagonals, int stride, int level, int size) {
  const auto d = static_cast<std::int32_t>(diagonals.size());
  // The key size is passed to the split, so the baby and giant counts depend on it. The
  // rotation-key path passes 0 here.
  const std::int64_t split = bsgs_split(d, static_cast<std::int8_t>(size));
  const int b = bsgs_baby_count(split);
  const int g = bsgs_giant_count(split);
  const std::int64_t slots = get_slot_count();

  // Baby delta 0 comes first, and each later one is j * stride reduced modulo the slot count, so
  // baby_deltas[j] matches rotated[j] in apply_stage_with_key.
  std::vector<int> baby_deltas{0};
  for (int j = 1; j < b; ++j) baby_deltas.push_back(static_cast<int>(positive_mod_64(std::int64_t{j} * stride, slots)));
  std::vector<int> giant_deltas;
  std::vector<LinearTransformPlan::GiantGroup> groups;
  for (int i = 0; i < g; ++i) {
    const std::int64_t offset = std::int64_t{i - g / 2} * b;
    const int delta = static_cast<int>(positive_mod_64(offset * stride, slots));
    giant_deltas.push_back(delta);
    // Groups are found by linear search and kept in first-seen order. Two giants share a group
    // only when their deltas agree modulo the slot count.
    auto group = groups.begin();
    while (group != groups.end() && group->first != delta) ++group;
    if (group == groups.end()) {
      groups.emplace_back(delta, std::vector<int>{i});
    } else {
      group->second.push_back(i);
    }
  }

  // The plan is built with no diagonals and is filled below through set_diagonal, one for each
  // pair except giant 0 with baby 0.
  auto plan = std::make_unique<LinearTransformPlan>(level, b, g, std::move(baby_deltas), giant_deltas,
                                                    std::move(groups), LinearTransformPlan::Diagonals{});
  for (int i = 0; i < g; ++i) {
    const std::int64_t offset = std::int64_t{i - g / 2} * b;
    // Giant 0, baby 0 lies one place outside the d diagonals.
    for (int j = i == 0 ? 1 : 0; j < b; ++j) {
      // Each diagonal is pre-rotated by minus its giant delta, so the single rotation of the group
      // sum puts it back in place.
      const std::vector<std::complex<double>> rotated =
          rotate_diagonal(diagonals[static_cast<std::size_t>(positive_mod_64(offset + j, d))],
                          -std::int64_t{giant_deltas[static_cast<std::size_t>(i)]});
      // The diagonal is encoded at the stage level, then rescaled and put in NTT form, mirroring
      // the rescale the ciphertext gets at the start of apply_stage_with_key.
      std::unique_ptr<UnitPlaintext> encoded(core->encode_complex_vector(rotated, level, true));
      core->synchronize();
      std::unique_ptr<UnitPlaintext> rescaled(rescale_unit_plaintext(encoded.get()));
      encoded.reset();
      plan->set_diagonal(i, j, ntt_unit_plaintext(rescaled.get()));
    }
  }
  return plan;
}

std::vector<std::unique_ptr<LinearTransformPlan>> CKKSEngine::make_coefficients_to_slots_plans(int stage_count,
                                                                                               int size, int level) {
  const int n = get_slot_count();
  const std::vector<DiagonalMatrix> matrices =
      make_coefficients_to_slots_matrices(n, parameters.get_log_slot_count(), stage_count);
  std::vector<std::unique_ptr<LinearTransformPlan>> plans;
  // The first stage has the largest stride: n over 2^(h_0 + ... + h_i).
  int merged = 0;
  // Stage i is planned at level - i, one level lower for each stage.
  for (int i = 0; i < stage_count; ++i) {
    merged += merged_levels(matrices[static_cast<std::size_t>(i)]);
    plans.push_back(make_dft_stage_plan(matrices[static_cast<std::size_t>(i)], n >> merged, level - i, size));
  }
  return plans;
}

std::vector<std::unique_ptr<LinearTransformPlan>> CKKSEngine::make_slots_to_coefficients_plans(int stage_count,
                                                                                               int size, int level) {
  const int n = get_slot_count();
  const std::vector<DiagonalMatrix> matrices =
      make_slots_to_coefficients_matrices(n, parameters.get_log_slot_count(), stage_count);
  std::vector<std::unique_ptr<LinearTransformPlan>> plans;
  int stride = 1;
  // Strides grow from 1 by a factor of 2^h_i, and stage i again sits at level - i.
  for (int i = 0; i < stage_count; ++i) {
    plans.push_back(make_dft_stage_plan(matrices[static_cast<std::size_t>(i)], stride, level - i, size));
    stride <<= merged_levels(matrices[static_cast<std::size_t>(i)]);
  }
  return plans;
}

}  // namespace korvan::fhe
