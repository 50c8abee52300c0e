// Bootstrap keys and the linear transforms of bootstrapping.

#include <bit>
#include <complex>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/permutation_parameters.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/linear_transform_plan.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/engine/bootstrap_diagonals.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/math/bootstrap_matrices.h"
#include "fhe/math/bsgs_split.h"
#include "fhe/math/number_theory.h"

namespace korvan::fhe {

namespace {

using Unit = std::unique_ptr<UnitCiphertext>;
using Diagonals = std::vector<std::vector<std::complex<double>>>;

// a += b; b is deleted.
void accumulate(CKKSEngine& engine, Unit& a, Unit b) {
  // An empty accumulator takes b over as it is, so the first addend costs no addition; otherwise b
  // is added into a and destroyed at return.
  if (a) {
    engine.add_inplace_unit_ciphertexts(a.get(), b.get());
  } else {
    a = std::move(b);
  }
}

// The core-level sum of the key stages: a += b, synchronised, b deleted.
void accumulate_in_core(CKKSEngineCore& core, Unit& a, Unit b) {
  // Same rule as accumulate, but the addition goes straight to the core and is synchronised before
  // b is destroyed at return.
  if (a) {
    core.add_unit_ciphertexts_in_place(a.get(), b.get());
    core.synchronize();
  } else {
    a = std::move(b);
  }
}

// The two overloads pick the engine's NTT-form rotation for each key type, so apply_stage_with_key
// can be one template for both kinds of key. Both of its call sites pass a ciphertext on the
// extended basis together with that ciphertext's decomposition.
UnitCiphertext* rotate_in_ntt_form(CKKSEngine& engine, UnitCiphertext* x, DecomposedUnitCiphertext* d,
                                   BootstrapKey* key, int delta) {
  return engine.rotate_unit_ciphertext_in_ntt_form_with_bootstrap_key(x, d, key, delta);
}

UnitCiphertext* rotate_in_ntt_form(CKKSEngine& engine, UnitCiphertext* x, DecomposedUnitCiphertext* d,
                                   LossyBootstrapKey* key, int delta) {
  return engine.rotate_unit_ciphertext_in_ntt_form_with_lossy_bootstrap_key(x, d, key, delta);
}

// One stage with a key's plan: baby rotations share one decomposition, the
// giant indices of one amount are summed before their single rotation, and
// the special primes are removed once at the end.
template <class Key>
UnitCiphertext* apply_stage_with_key(CKKSEngine& engine, UnitCiphertext* x, Key* key, LinearTransformPlan* plan) {
  CKKSEngineCore& core = engine.get_core();
  engine.prepare_inputs({x, key});
  // The input is rescaled into y; y is then decomposed once and raised to the extended basis, and
  // every baby rotation below reuses that one decomposition.
  Unit y(engine.rescale_unit_ciphertext(x));
  std::unique_ptr<DecomposedUnitCiphertext> decomposed(core.decompose_unit_ciphertext(y.get()));
  std::vector<Unit> rotated;
  rotated.emplace_back(core.raise_unit_ciphertext_to_extended_basis(y.get()));
  // The core is synchronised before y is freed, since both the decomposition and the raise read
  // it.
  core.synchronize();
  y.reset();
  const std::vector<int>& baby_deltas = plan->get_baby_deltas();
  // A baby amount that wraps to 0 keeps its position with a copy.
  for (std::size_t j = 1; j < baby_deltas.size(); ++j) {
    // rotated[j] holds the raised input turned by baby_deltas[j], and index 0 is the unrotated
    // raise, so rotated lines up with the baby index j used in the products below.
    rotated.emplace_back(baby_deltas[j] != 0
                             ? rotate_in_ntt_form(engine, rotated[0].get(), decomposed.get(), key, baby_deltas[j])
                             : engine.clone_unit_ciphertext(rotated[0].get()));
  }
  // Only the baby rotations need this decomposition; each giant rotation decomposes its own sum.
  decomposed.reset();

  const int b = plan->get_baby_step_count();
  Unit accumulator;
  // Each group lists the giant indices whose delta agrees modulo the slot count, and their
  // products are summed first so the group pays for a single rotation. Example: with b = 4, g = 3
  // and stride 1 the offsets are -4, 0 and 4, giving deltas slots - 4, 0 and 4, and the middle
  // group is never rotated.
  for (const auto& [delta, giants] : plan->get_giant_groups()) {
    Unit sum;
    for (const int i : giants) {
      // Giant 0 skips baby 0, the one pair for which make_dft_stage_plan stores no diagonal.
      for (int j = i == 0 ? 1 : 0; j < b; ++j) {
        Unit product(engine.multiply_unit_ciphertext_and_unit_plaintext_impl(rotated[static_cast<std::size_t>(j)].get(),
                                                                            plan->get_diagonal(i, j)));
        accumulate_in_core(core, sum, std::move(product));
      }
    }
    // A zero delta needs no rotation. Otherwise the sum, which is still on the extended basis, is
    // decomposed there and turned once.
    if (delta != 0) {
      std::unique_ptr<DecomposedUnitCiphertext> extended(core.decompose_extended_unit_ciphertext(sum.get()));
      core.synchronize();
      Unit turned(rotate_in_ntt_form(engine, sum.get(), extended.get(), key, delta));
      sum = std::move(turned);
    }
    accumulate_in_core(core, accumulator, std::move(sum));
  }
  // The baby rotations are not read after every group has been summed, so they are freed before
  // the final reduction.
  rotated.clear();
  Unit result(core.reduce_unit_ciphertext_from_extended_basis(accumulator.get()));
  core.synchronize();
  return result.release();
}

// (y + conj(y), -i (y - conj(y))), y deleted.
std::pair<UnitCiphertext*, UnitCiphertext*> split_conjugates(CKKSEngine& engine, Unit y,
                                                             ConjugationKey* conjugation_key) {
  // z is the conjugate of y. The caller owns first and second, while y, z and the difference are
  // freed at return.
  Unit z(engine.conjugate_unit_ciphertext(y.get(), conjugation_key));
  Unit first(engine.add_unit_ciphertexts(y.get(), z.get()));
  Unit difference(engine.subtract_unit_ciphertexts(y.get(), z.get()));
  Unit second(engine.multiply_unit_ciphertext_and_imaginary_integer_scalar(difference.get(), -1));
  return {first.release(), second.release()};
}

// first + i second.
Unit join_conjugates(CKKSEngine& engine, UnitCiphertext* first, UnitCiphertext* second) {
  // The imaginary scalar 1 multiplies second by i. first and second stay with the caller, and only
  // the turned copy is freed here.
  Unit turned(engine.multiply_unit_ciphertext_and_imaginary_integer_scalar(second, 1));
  return Unit(engine.add_unit_ciphertexts(first, turned.get()));
}

// The stages in order on x (kept); every superseded intermediate is deleted.
template <class Stage>
Unit run_stages(UnitCiphertext* x, int count, Stage&& stage) {
  // Stage 0 reads x and each later stage reads the previous output. The old output stays alive
  // while the next stage runs and is freed when y is reassigned. With count 0 the result is empty.
  Unit y;
  for (int i = 0; i < count; ++i) y = Unit(stage(i, y ? y.get() : x));
  return y;
}

template <class Key>
std::pair<UnitCiphertext*, UnitCiphertext*> coefficients_to_slots_with_key(CKKSEngine& engine, UnitCiphertext* x,
                                                                          ConjugationKey* conjugation_key, Key* key) {
  // The number of stages is the number of plans in the key, so the key fixes how many CtS stages
  // run.
  const auto& plans = key->get_coefficients_to_slots_plans();
  Unit y = run_stages(x, static_cast<int>(plans.size()), [&](int i, UnitCiphertext* in) {
    return apply_stage_with_key(engine, in, key, plans[static_cast<std::size_t>(i)]);
  });
  return split_conjugates(engine, std::move(y), conjugation_key);
}

template <class Key>
Unit slots_to_coefficients_with_key(CKKSEngine& engine, UnitCiphertext* x, Key* key) {
  // The key's StC plans run in order on x; x itself is not freed, and the caller releases the
  // returned unit.
  const auto& plans = key->get_slots_to_coefficients_plans();
  return run_stages(x, static_cast<int>(plans.size()), [&](int i, UnitCiphertext* in) {
    return apply_stage_with_key(engine, in, key, plans[static_cast<std::size_t>(i)]);
  });
}

// The CtS strides: n >> (h_0 + ... + h_i).
std::vector<int> coefficients_to_slots_strides(const std::vector<DiagonalMatrix>& matrices, int n) {
  // Example: n = 16 with merged levels 2 and 2 gives strides 4 and 1, so the first stage has the
  // largest stride.
  std::vector<int> strides;
  int merged = 0;
  for (const DiagonalMatrix& matrix : matrices) {
    merged += merged_levels(matrix);
    strides.push_back(n >> merged);
  }
  return strides;
}

// The StC strides: 1, then times 2^h_i.
std::vector<int> slots_to_coefficients_strides(const std::vector<DiagonalMatrix>& matrices) {
  // Example: merged levels 2 and 2 give strides 1 and 4, the reverse of the CtS order.
  std::vector<int> strides;
  int stride = 1;
  for (const DiagonalMatrix& matrix : matrices) {
    strides.push_back(stride);
    stride <<= merged_levels(matrix);
  }
  return strides;
}

std::vector<LinearTransformPlan*> release_plans(std::vector<std::unique_ptr<LinearTransformPlan>>& plans) {
  // Ownership moves to the returned raw pointers. plans is left holding null pointers, so
  // destroying it frees nothing and the receiver owns every plan.
  std::vector<LinearTransformPlan*> raw;
  for (auto& plan : plans) raw.push_back(plan.release());
  return raw;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stages with a rotation key
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::apply_dft_stage_with_rotation_key(UnitCiphertext* ciphertext, const Diagonals& diagonals,
                                                              RotationKey* rotation_key, int stride) {
  // This path plans the stage on the fly. The split uses size 0, the size check_stage_count is
  // given for rotation-key bootstrapping, and each diagonal goes to the multiplication as complex
  // values instead of a stored plaintext.
  const auto d = static_cast<std::int32_t>(diagonals.size());
  const std::int64_t split = bsgs_split(d, 0);
  const int b = bsgs_baby_count(split);
  const int g = bsgs_giant_count(split);
  std::vector<int> baby_amounts;
  // The b baby amounts are multiples of stride starting at 0 and are rotated in one batch, so
  // rotated[j] is the input turned by j * stride.
  for (int j = 0; j < b; ++j) baby_amounts.push_back(j * stride);
  std::vector<Unit> rotated;
  for (UnitCiphertext* unit : batch_rotate_unit_ciphertext_with_rotation_key(ciphertext, rotation_key, baby_amounts))
    rotated.emplace_back(unit);

  Unit accumulator;
  for (int i = 0; i < g; ++i) {
    // Giant offsets are centred on zero. For b = 3 and g = 3 they are -3, 0 and 3, so the giant
    // amounts are -3 * stride, 0 and 3 * stride.
    const std::int64_t offset = std::int64_t{i - g / 2} * b;
    const std::int64_t giant = offset * stride;
    Unit partial;
    // Giant 0, baby 0 lies one place outside the d diagonals.
    for (int j = i == 0 ? 1 : 0; j < b; ++j) {
      // Diagonal (offset + j) mod d is pre-rotated by minus the giant amount, so rotating the
      // partial sum by that amount afterwards puts each term back in place. For d = 7, offset -3
      // and j = 1 this reads diagonal 5.
      const auto w = rotate_diagonal(diagonals[static_cast<std::size_t>(positive_mod_64(offset + j, d))], -giant);
      UnitCiphertext* source = rotated[static_cast<std::size_t>(j)].get();
      accumulate(*this, partial, Unit(multiply_unit_ciphertext_and_complex_double_vector(source, w)));
    }
    // Negative giant amounts are wrapped into [0, slots) before the rotation. Unlike the key path,
    // a zero amount still goes through the rotation call.
    const int amount = static_cast<int>(positive_mod_64(giant, get_slot_count()));
    Unit turned(rotate_unit_ciphertext_with_rotation_key(partial.get(), rotation_key, amount, true));
    partial.reset();
    accumulate(*this, accumulator, std::move(turned));
  }
  return accumulator.release();
}

std::pair<UnitCiphertext*, UnitCiphertext*> CKKSEngine::coefficients_to_slots_with_rotation_key(
    UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, RotationKey* rotation_key, int stage_count) {
  const int n = get_slot_count();
  // The CtS matrices and strides are rebuilt on every call, since a rotation key carries no plans.
  const auto matrices = make_coefficients_to_slots_matrices(n, parameters.get_log_slot_count(), stage_count);
  const auto strides = coefficients_to_slots_strides(matrices, n);
  Unit y = run_stages(ciphertext, stage_count, [&](int i, UnitCiphertext* in) {
    const auto k = static_cast<std::size_t>(i);
    return apply_dft_stage_with_rotation_key(in, matrices[k], rotation_key, strides[k]);
  });
  return split_conjugates(*this, std::move(y), conjugation_key);
}

// Takes a single ciphertext with no conjugate join, rebuilds the StC matrices on each call and
// applies them with strides 1, 2^h_0 and onward.
UnitCiphertext* CKKSEngine::lossy_slots_to_coefficients_with_rotation_key(UnitCiphertext* ciphertext,
                                                                          RotationKey* rotation_key, int stage_count) {
  const auto matrices =
      make_slots_to_coefficients_matrices(get_slot_count(), parameters.get_log_slot_count(), stage_count);
  const auto strides = slots_to_coefficients_strides(matrices);
  return run_stages(ciphertext, stage_count, [&](int i, UnitCiphertext* in) {
           const auto k = static_cast<std::size_t>(i);
           return apply_dft_stage_with_rotation_key(in, matrices[k], rotation_key, strides[k]);
         })
      .release();
}

UnitCiphertext* CKKSEngine::slots_to_coefficients_with_rotation_key(UnitCiphertext* first, UnitCiphertext* second,
                                                                    RotationKey* rotation_key, int stage_count) {
  // The join first + i second is formed first. The joined copy is freed at return, and first and
  // second stay with the caller.
  Unit y = join_conjugates(*this, first, second);
  return lossy_slots_to_coefficients_with_rotation_key(y.get(), rotation_key, stage_count);
}

// ---------------------------------------------------------------------------
// Stages with a bootstrap key
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::multiply_unit_ciphertext_and_unit_plaintext_impl(UnitCiphertext* ciphertext,
                                                                             UnitPlaintext* plaintext) {
  // The inputs are prepared first, and the core is synchronised so the product is complete when it
  // is returned.
  prepare_inputs({ciphertext, plaintext});
  Unit product(core->multiply_by_unit_plaintext(ciphertext, plaintext));
  core->synchronize();
  return product.release();
}

UnitCiphertext* CKKSEngine::apply_dft_stage_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                               BootstrapKey* bootstrap_key, LinearTransformPlan* plan) {
  // The plan must come from bootstrap_key, because the template rotates with that key by the
  // plan's deltas.
  return apply_stage_with_key(*this, ciphertext, bootstrap_key, plan);
}

UnitCiphertext* CKKSEngine::apply_dft_stage_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                     LossyBootstrapKey* lossy_bootstrap_key,
                                                                     LinearTransformPlan* plan) {
  return apply_stage_with_key(*this, ciphertext, lossy_bootstrap_key, plan);
}

std::pair<UnitCiphertext*, UnitCiphertext*> CKKSEngine::coefficients_to_slots_with_bootstrap_key(
    UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, BootstrapKey* bootstrap_key) {
  return coefficients_to_slots_with_key(*this, ciphertext, conjugation_key, bootstrap_key);
}

std::pair<UnitCiphertext*, UnitCiphertext*> CKKSEngine::coefficients_to_slots_with_lossy_bootstrap_key(
    UnitCiphertext* ciphertext, ConjugationKey* conjugation_key, LossyBootstrapKey* lossy_bootstrap_key) {
  return coefficients_to_slots_with_key(*this, ciphertext, conjugation_key, lossy_bootstrap_key);
}

UnitCiphertext* CKKSEngine::slots_to_coefficients_with_bootstrap_key(UnitCiphertext* first, UnitCiphertext* second,
                                                                     BootstrapKey* bootstrap_key) {
  // The two halves are joined as first + i second, and the joined copy is freed once the StC
  // stages have read it.
  Unit y = join_conjugates(*this, first, second);
  return slots_to_coefficients_with_key(*this, y.get(), bootstrap_key).release();
}

// The lossy key's StC takes one ciphertext and no join, because the lossy pipelines run StC before
// the mod raise.
UnitCiphertext* CKKSEngine::slots_to_coefficients_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                                           LossyBootstrapKey* lossy_bootstrap_key) {
  return slots_to_coefficients_with_key(*this, ciphertext, lossy_bootstrap_key).release();
}

// ---------------------------------------------------------------------------
// Key creation
// ---------------------------------------------------------------------------

namespace {

// Both kinds of key, which differ only in the levels of their plans.
template <class Key>
Key* create_key_with_plans(CKKSEngine& engine, OperationFrame& frame, SecretKey* secret_key, int stage_count,
                           const std::string& size_name, std::pair<int, int> (CKKSEngine::*levels_of)(int) const) {
  // All checks come before frame.prepare: bootstrap support, the secret key, the default key
  // level, the size name and a stage count that size allows.
  engine.check_bootstrap_supported(frame.label);
  engine.check_secret_key_compatible(frame.label, *secret_key);
  const int key_level = engine.get_default_key_level();
  engine.check_target_level_with_keys(frame.label, {secret_key}, key_level);
  const int size = engine.parse_bootstrap_key_size(frame.label, size_name);
  engine.check_stage_count(frame.label, stage_count, size);
  frame.prepare({secret_key});

  // The sparse-slot deltas are included, so the same key serves
  // sum_sparse_slots_with_bootstrap_key as well as the stages.
  const std::vector<int> sparse = engine.make_sparse_slot_rotation_deltas();
  // levels_of gives the starting levels of the CtS and StC plans, which is the only difference
  // between the two kinds of key.
  const auto [cts_level, stc_level] = (engine.*levels_of)(stage_count);
  auto cts = engine.make_coefficients_to_slots_plans(stage_count, size, cts_level);
  auto stc = engine.make_slots_to_coefficients_plans(stage_count, size, stc_level);

  std::vector<int> amounts;
  // seen starts with 0, so no key is ever made for a zero amount; the stages never rotate by 0,
  // because they copy a zero baby and skip a zero giant. Each other amount gets one key however
  // many plans share it, in first-seen order. Example: sparse deltas 8 and 16 followed by babies
  // 0, 1 and 2 give amounts 8, 16, 1 and 2.
  std::set<int> seen{0};
  const auto collect = [&](const std::vector<int>& list) {
    for (const int amount : list)
      if (seen.insert(amount).second) amounts.push_back(amount);
  };
  collect(sparse);
  for (const auto& plan : cts) {
    collect(plan->get_baby_deltas());
    collect(plan->get_giant_deltas());
  }
  for (const auto& plan : stc) {
    collect(plan->get_baby_deltas());
    collect(plan->get_giant_deltas());
  }

  std::vector<std::pair<std::unique_ptr<FixedRotationKey>, std::unique_ptr<PermutationParameters>>> contexts;
  for (const int amount : amounts) {
    // Each amount gets its permutation parameters and a fixed rotation key at the default key
    // level, and the two are kept together as one rotation entry.
    std::unique_ptr<PermutationParameters> permutation(engine.get_core().make_permutation_parameters(amount));
    std::unique_ptr<FixedRotationKey> fixed(
        engine.create_fixed_rotation_key_impl(secret_key, amount, key_level, false));
    contexts.emplace_back(std::move(fixed), std::move(permutation));
  }
  std::unique_ptr<SmallBootstrapKey> small(engine.create_small_bootstrap_key(secret_key));
  // frame.finish runs before the key is built; from here on the parts only change owner.
  frame.finish();

  // The key takes every part over, and deletes them should it fail.
  std::vector<BootstrapKeyBase::RotationEntry> entries;
  for (auto& [fixed, permutation] : contexts) entries.emplace_back(fixed.release(), permutation.release());
  return new Key(stage_count, size, entries, release_plans(cts), release_plans(stc), small.release());
}

}  // namespace

BootstrapKey* CKKSEngine::create_bootstrap_key(SecretKey* secret_key, int stage_count, const std::string& size) {
  OperationFrame frame(*this, "Create Bootstrap Key");
  return create_key_with_plans<BootstrapKey>(*this, frame, secret_key, stage_count, size,
                                             &CKKSEngine::get_bootstrap_key_levels);
}

LossyBootstrapKey* CKKSEngine::create_lossy_bootstrap_key(SecretKey* secret_key, int stage_count,
                                                          const std::string& size) {
  OperationFrame frame(*this, "Create Lossy Bootstrap Key");
  return create_key_with_plans<LossyBootstrapKey>(*this, frame, secret_key, stage_count, size,
                                                  &CKKSEngine::get_lossy_bootstrap_key_levels);
}

}  // namespace korvan::fhe
