// Bootstrapping, lossy bootstrapping and mod raise.

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/data/long_text.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/engine/ckks_engine.h"
#include "fhe/engine/operation_frame.h"
#include "fhe/engine/text_workers.h"

namespace korvan::fhe {

namespace {

using Unit = std::unique_ptr<UnitCiphertext>;
using Weights = std::vector<double>;

// The modular reduction's weights over 1, T1 .. T7: f(x) approximates a
// scaled sine on the range the raised coefficients fall into, before three
// double angles.
const Weights kS0 = {-0.4674215360340989,   -0.24807246365084598, -0.03360736343811264,  0.10485552200765141,
                     0.012171628025753911, -0.031034212401993305, -0.003985828764410408, 0.0};
// Weights of the relinearized block, each a sum over 1 and T1 to T7. The first sum is added to
// T14, that result is multiplied by the second, and the third is added.
const std::array<Weights, 3> kA = {
    Weights{-0.7500012154934053, 4.148627473785995e-06, 2.707983311367457e-07, -4.324538856989888e-07,
            -2.648274421485692e-08, 3.9515438249932484e-08, 2.4720260690299275e-09, 0.0},
    Weights{-6.511205244110998e-09, -7.076428529570776e-10, 1.0183620860162692e-09, 0.0, 0.0, 0.0, 0.0, 4.0},
    Weights{0.007868944223231958, 0.0014193060148561195, -0.003081157124604844, -0.00025275745577540515,
            0.0005030348400875631, 3.734766164626263e-05, -7.780382338014487e-05, 1.0}};
// The same three sums for the block whose product is left unrelinearized.
const std::array<Weights, 3> kB = {
    Weights{-1.1324455480972702, -0.8116709016985189, -0.20294197180913795, 0.5290215620326779,
            -0.32084902738708476, 0.43458317383580536, -0.06303880005650665, 0.0},
    Weights{0.23316927298939902, 0.12938749185636858, -0.3042902283756468, -0.008967445477730096,
            -0.6955791340472846, -0.07562064123442451, 1.2510854562849574, 2.0},
    Weights{0.1429148264191405, 0.4544397978460022, -0.8401926425765848, -0.4292803758141986, -1.495563076527614,
            0.3580084476476745, 1.7971594278092713, 1.0}};

// kTwoPi supplies the constants subtracted in apply_double_angle.
constexpr double kTwoPi = 6.283185307179586;
// kDoubleAngleCount sets how many double-angle steps follow the polynomial.
constexpr int kDoubleAngleCount = 3;
// The input is multiplied by this factor in evaluate_mod_reduction_complement before the reduction
// is subtracted.
constexpr std::int64_t kComplementFactor = 28;

std::vector<UnitCiphertext*> raw(const std::vector<Unit>& units) {
  // The pointers are borrowed, so units keeps ownership and must outlive the list.
  std::vector<UnitCiphertext*> list;
  for (const Unit& unit : units) list.push_back(unit.get());
  return list;
}

// 2 t - 1 from t (t is used up).
Unit twice_minus_one(CKKSEngine& engine, Unit t) {
  // t is doubled in place by adding it to itself. The returned unit is new, and t is freed at
  // return.
  engine.add_inplace_unit_ciphertexts(t.get(), t.get());
  return Unit(engine.add_unit_ciphertext_and_double_scalar(t.get(), -1.0));
}

// 2 t - u from t (t is used up).
Unit twice_minus(CKKSEngine& engine, Unit t, UnitCiphertext* u) {
  // Doubling in place works as in twice_minus_one. u is only read, and t is freed at return.
  engine.add_inplace_unit_ciphertexts(t.get(), t.get());
  return Unit(engine.subtract_unit_ciphertexts(t.get(), u));
}

}  // namespace

// ---------------------------------------------------------------------------
// Mod raise and the sparse-slot sum
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::mod_raise_unit_ciphertext_impl(UnitCiphertext* ciphertext,
                                                           SmallBootstrapKey* small_bootstrap_key,
                                                           bool record_temporary) {
  prepare_inputs({ciphertext, small_bootstrap_key});
  // When record_temporary is set, owned_rescaled stays empty and this function does not free the
  // rescaled unit; otherwise that unit is freed at return.
  UnitCiphertext* rescaled = rescale_unit_ciphertext_impl(ciphertext, record_temporary);
  Unit owned_rescaled(record_temporary ? nullptr : rescaled);
  // The rescaled unit is switched to the sparse key, raised, switched back and multiplied by the
  // core's integer factor, so the raise acts on the unit under the sparse key.
  Unit a(core->key_switch_unit_ciphertext(rescaled, small_bootstrap_key->get_to_sparse_key()));
  Unit b(core->mod_raise_unit_ciphertext(a.get()));
  Unit c(core->key_switch_unit_ciphertext(b.get(), small_bootstrap_key->get_from_sparse_key()));
  Unit result(multiply_unit_ciphertext_and_integer_scalar(c.get(), core->mod_raise_integer_factor()));
  // With recording on, a, b and c go to record_unit_temporary instead of being freed. With
  // recording off, all three are freed at return.
  if (record_temporary) {
    record_unit_temporary(a.release());
    record_unit_temporary(b.release());
    record_unit_temporary(c.release());
  }
  return result.release();
}

std::vector<int> CKKSEngine::make_sparse_slot_rotation_deltas() const {
  std::vector<int> deltas;
  // The deltas double from the slot count for as long as they stay below half the coefficient
  // count. Example: 2^16 coefficients and 2^12 slots give 4096, 8192 and 16384; full packing gives
  // none.
  const int half = parameters.get_coeff_count() / 2;
  for (int delta = get_slot_count(); delta < half; delta *= 2) deltas.push_back(delta);
  return deltas;
}

void CKKSEngine::sum_sparse_slots_with_rotation_key(UnitCiphertext* ciphertext, RotationKey* rotation_key) {
  // Each rotation reads the ciphertext as already summed, so after k deltas every slot holds the
  // sum of 2^k shifted copies. The ciphertext is changed in place.
  for (const int delta : make_sparse_slot_rotation_deltas()) {
    Unit turned(rotate_unit_ciphertext_with_rotation_key(ciphertext, rotation_key, delta, false));
    add_inplace_unit_ciphertexts(ciphertext, turned.get());
  }
}

void CKKSEngine::sum_sparse_slots_with_bootstrap_key(UnitCiphertext* ciphertext, BootstrapKey* bootstrap_key) {
  // Same doubling sum, rotated with the bootstrap key, whose rotation entries include these deltas
  // from create_key_with_plans.
  for (const int delta : make_sparse_slot_rotation_deltas()) {
    Unit turned(rotate_unit_ciphertext_with_bootstrap_key(ciphertext, bootstrap_key, delta, false));
    add_inplace_unit_ciphertexts(ciphertext, turned.get());
  }
}

void CKKSEngine::sum_sparse_slots_with_lossy_bootstrap_key(UnitCiphertext* ciphertext,
                                                           LossyBootstrapKey* lossy_bootstrap_key) {
  for (const int delta : make_sparse_slot_rotation_deltas()) {
    Unit turned(rotate_unit_ciphertext_with_lossy_bootstrap_key(ciphertext, lossy_bootstrap_key, delta, false));
    add_inplace_unit_ciphertexts(ciphertext, turned.get());
  }
}

// ---------------------------------------------------------------------------
// The modular reduction
// ---------------------------------------------------------------------------

UnitCiphertext* CKKSEngine::evaluate_mod_reduction_block_relinearized(UnitCiphertext* t14,
                                                                      const std::vector<UnitCiphertext*>& basis,
                                                                      RelinearizationKey* relinearization_key) {
  // The result is (t14 + A0) * A1 relinearized, plus A2, where Ak is the weighted sum of 1 and the
  // basis with kA[k].
  Unit s0(weighted_sum_unit_ciphertexts_double(basis, kA[0]));
  Unit left(add_unit_ciphertexts(t14, s0.get()));
  Unit s1(weighted_sum_unit_ciphertexts_double(basis, kA[1]));
  Unit product(multiply_unit_ciphertexts_then_relinearize(left.get(), s1.get(), relinearization_key));
  Unit s2(weighted_sum_unit_ciphertexts_double(basis, kA[2]));
  return add_unit_ciphertexts(product.get(), s2.get());
}

UnitCiphertext* CKKSEngine::evaluate_mod_reduction_block(UnitCiphertext* t14,
                                                         const std::vector<UnitCiphertext*>& basis) {
  // Same shape with kB, but the product is left unrelinearized; evaluate_mod_reduction_polynomial
  // relinearizes it together with the final sum.
  Unit s0(weighted_sum_unit_ciphertexts_double(basis, kB[0]));
  Unit left(add_unit_ciphertexts(t14, s0.get()));
  Unit s1(weighted_sum_unit_ciphertexts_double(basis, kB[1]));
  Unit product(multiply_unit_ciphertexts(left.get(), s1.get()));
  Unit s2(weighted_sum_unit_ciphertexts_double(basis, kB[2]));
  return add_unit_ciphertexts(product.get(), s2.get());
}

UnitCiphertext* CKKSEngine::evaluate_mod_reduction_polynomial(UnitCiphertext* ciphertext,
                                                              RelinearizationKey* relinearization_key) {
  // T[k] = Tk(x), by T2m = 2 Tm^2 - 1 and T(2m+1) = 2 Tm T(m+1) - T1.
  std::vector<Unit> t(8);
  // T1 is a copy, so the input itself is left untouched.
  t[1] = Unit(clone_unit_ciphertext(ciphertext));
  for (int k = 2; k <= 7; ++k) {
    if (k % 2 == 0) {
      // For k = 6 this squares T3. For k = 7 it multiplies T3 by T4 and subtracts T1.
      t[k] = twice_minus_one(*this, Unit(square_unit_ciphertext_then_relinearize(t[k / 2].get(), relinearization_key)));
    } else {
      Unit product(multiply_unit_ciphertexts_then_relinearize(t[(k - 1) / 2].get(), t[(k + 1) / 2].get(),
                                                               relinearization_key));
      t[k] = twice_minus(*this, std::move(product), t[1].get());
    }
  }
  // T1 to T5 that sit above T7's level are brought down to it before they feed the weighted sums.
  const int level = t[7]->get_level();
  for (int k = 1; k <= 5; ++k) {
    if (t[k]->get_level() > level) t[k] = Unit(level_down_unit_ciphertext(t[k].get(), level));
  }

  Unit u7(clone_unit_ciphertext(t[7].get()));
  // The higher terms use T(m+n) = 2 Tm Tn - T|m-n|: T14 = 2 T7^2 - 1, T28 = 2 T14^2 - 1, T21 = 2
  // T7 T14 - T7 and T49 = 2 T21 T28 - T7.
  Unit t14 = twice_minus_one(*this, Unit(square_unit_ciphertext_then_relinearize(u7.get(), relinearization_key)));
  Unit t28 = twice_minus_one(*this, Unit(square_unit_ciphertext_then_relinearize(t14.get(), relinearization_key)));
  // T21 multiplies a separate copy of T7, and u7 is kept to be subtracted in both T21 and T49.
  Unit u7_copy(clone_unit_ciphertext(u7.get()));
  Unit t21 = twice_minus(
      *this, Unit(multiply_unit_ciphertexts_then_relinearize(u7_copy.get(), t14.get(), relinearization_key)),
      u7.get());
  u7_copy.reset();
  // T49 stays unrelinearized until the end.
  Unit t49 = twice_minus(*this, Unit(multiply_unit_ciphertexts(t21.get(), t28.get())), u7.get());
  t21.reset();

  std::vector<Unit> basis_units;
  for (int k = 1; k <= 7; ++k) basis_units.push_back(std::move(t[k]));
  const std::vector<UnitCiphertext*> basis = raw(basis_units);
  Unit s0(weighted_sum_unit_ciphertexts_double(basis, kS0));
  // The result is p * qa + qb - T49 with p = S0 + T28. Each unit is freed right after its last
  // use.
  Unit p(add_unit_ciphertexts(s0.get(), t28.get()));
  s0.reset();
  t28.reset();
  Unit qa(evaluate_mod_reduction_block_relinearized(t14.get(), basis, relinearization_key));
  // u, qb and T49 are products left without relinearization. They are summed, and the sum is
  // relinearized once at the end.
  Unit u(multiply_unit_ciphertexts(p.get(), qa.get()));
  p.reset();
  qa.reset();
  Unit qb(evaluate_mod_reduction_block(t14.get(), basis));
  basis_units.clear();
  t14.reset();
  Unit sum(add_unit_ciphertexts(u.get(), qb.get()));
  u.reset();
  qb.reset();
  Unit difference(subtract_unit_ciphertexts(sum.get(), t49.get()));
  return relinearize_unit_ciphertext(difference.get(), relinearization_key);
}

UnitCiphertext* CKKSEngine::apply_double_angle(UnitCiphertext* ciphertext, RelinearizationKey* relinearization_key,
                                               int count) {
  // The input is cloned, so the caller's unit is not changed.
  Unit y(clone_unit_ciphertext(ciphertext));
  // Each step sets y to 2 y^2 minus (2 pi)^(-2^p), with p running from 1 - count to 0. With count
  // 3 the subtracted constants are (2 pi)^(-1/4), (2 pi)^(-1/2) and 1 / (2 pi). Count 0 returns a
  // plain copy.
  for (int p = 1 - count; p <= 0; ++p) {
    Unit t(square_unit_ciphertext_then_relinearize(y.get(), relinearization_key));
    add_inplace_unit_ciphertexts(t.get(), t.get());
    y = Unit(add_unit_ciphertext_and_double_scalar(t.get(), -std::pow(kTwoPi, -std::pow(2.0, p))));
  }
  return y.release();
}

UnitCiphertext* CKKSEngine::evaluate_mod_reduction(UnitCiphertext* ciphertext,
                                                   RelinearizationKey* relinearization_key) {
  // The polynomial is followed by kDoubleAngleCount double-angle steps, and f is freed once they
  // have read it.
  Unit f(evaluate_mod_reduction_polynomial(ciphertext, relinearization_key));
  return apply_double_angle(f.get(), relinearization_key, kDoubleAngleCount);
}

UnitCiphertext* CKKSEngine::evaluate_mod_reduction_complement(UnitCiphertext* ciphertext,
                                                              RelinearizationKey* relinearization_key) {
  // The result is kComplementFactor times x minus the reduction of x, with both computed from the
  // same input; neither reads the other, and the input is not consumed.
  Unit scaled(multiply_unit_ciphertext_and_integer_scalar(ciphertext, kComplementFactor));
  Unit reduced(evaluate_mod_reduction(ciphertext, relinearization_key));
  return subtract_unit_ciphertexts(scaled.get(), reduced.get());
}

// ---------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------

void CKKSEngine::check_bootstrap_unit_ciphertext_with_rotation_key_inputs(
    const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
    ConjugationKey* conjugation_key, RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key,
    int stage_count) {
  // The relinearization and conjugation keys must reach max_level - stage_count - 1, and the
  // rotation key max_level - 1. The stage count is checked against size 0, the size the
  // rotation-key stages split with.
  check_bootstrap_supported(label);
  validate_text(label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  const int max_level = get_max_level();
  check_relinearization_key_level(label, *relinearization_key, max_level - stage_count - 1);
  check_conjugation_key_level(label, *conjugation_key, max_level - stage_count - 1);
  check_rotation_key_level(label, *rotation_key, max_level - 1);
  check_small_bootstrap_key_compatible(label, *small_bootstrap_key);
  check_stage_count(label, stage_count, 0);
  // Inputs are prepared only after every check has passed.
  prepare_inputs({dynamic_cast<CudaData*>(ciphertext), relinearization_key, conjugation_key, rotation_key,
                  small_bootstrap_key});
}

void CKKSEngine::check_bootstrap_unit_ciphertext_with_bootstrap_key_inputs(const std::string& label,
                                                                           TextInterface* ciphertext,
                                                                           RelinearizationKey* relinearization_key,
                                                                           ConjugationKey* conjugation_key,
                                                                           BootstrapKey* bootstrap_key) {
  check_bootstrap_supported(label);
  validate_text(label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  // The stage count comes from the number of CtS plans in the key, because the key fixes it at
  // creation.
  const int s = static_cast<int>(bootstrap_key->get_coefficients_to_slots_plans().size());
  check_relinearization_key_level(label, *relinearization_key, get_max_level() - s - 1);
  check_conjugation_key_level(label, *conjugation_key, get_max_level() - s - 1);
  check_bootstrap_key_compatible(label, *bootstrap_key);
  prepare_inputs({dynamic_cast<CudaData*>(ciphertext), relinearization_key, conjugation_key, bootstrap_key});
}

void CKKSEngine::check_lossy_bootstrap_unit_ciphertext_with_rotation_key_inputs(
    const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
    ConjugationKey* conjugation_key, RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key,
    int stage_count) {
  check_bootstrap_supported(label);
  // The depth check for stage_count runs before the full rotation-key checks, which repeat the
  // support check.
  check_depth_for_target_level(label, *ciphertext, stage_count);
  check_bootstrap_unit_ciphertext_with_rotation_key_inputs(label, ciphertext, relinearization_key, conjugation_key,
                                                           rotation_key, small_bootstrap_key, stage_count);
}

void CKKSEngine::check_lossy_bootstrap_unit_ciphertext_with_lossy_bootstrap_key_inputs(
    const std::string& label, TextInterface* ciphertext, RelinearizationKey* relinearization_key,
    ConjugationKey* conjugation_key, LossyBootstrapKey* lossy_bootstrap_key) {
  check_bootstrap_supported(label);
  // Here the depth check comes before text validation, and the stage count again comes from the
  // key's CtS plans.
  const int s = static_cast<int>(lossy_bootstrap_key->get_coefficients_to_slots_plans().size());
  check_depth_for_target_level(label, *ciphertext, s);
  validate_text(label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  check_relinearization_key_level(label, *relinearization_key, get_max_level() - s - 1);
  check_conjugation_key_level(label, *conjugation_key, get_max_level() - s - 1);
  check_lossy_bootstrap_key_compatible(label, *lossy_bootstrap_key);
  prepare_inputs({dynamic_cast<CudaData*>(ciphertext), relinearization_key, conjugation_key, lossy_bootstrap_key});
}

// ---------------------------------------------------------------------------
// Pipelines: each written once for both text forms, run on every unit; the
// named operations are thin entries.
// ---------------------------------------------------------------------------

namespace {

bool has_sparse_slots(const CKKSParameters& parameters) {
  // False only when the slot count is exactly half the coefficient count, which is the case in
  // which make_sparse_slot_rotation_deltas returns nothing.
  return parameters.get_log_coeff_count() - 1 != parameters.get_log_slot_count();
}

// (y1 - StC(h(c1), h(c2))) * the bootstrap factor; c1 and c2 are used up.
Unit finish_full_bootstrap(CKKSEngine& engine, UnitCiphertext* raised, std::pair<UnitCiphertext*, UnitCiphertext*> cs,
                           RelinearizationKey* relinearization_key,
                           const std::function<UnitCiphertext*(UnitCiphertext*, UnitCiphertext*)>& back) {
  // raised is not consumed. c1 and c2 are freed as soon as their own reduction is done, and m1 and
  // m2 are freed after the StC.
  Unit c1(cs.first);
  Unit c2(cs.second);
  Unit m1(engine.evaluate_mod_reduction_complement(c1.get(), relinearization_key));
  c1.reset();
  Unit m2(engine.evaluate_mod_reduction_complement(c2.get(), relinearization_key));
  c2.reset();
  Unit r(back(m1.get(), m2.get()));
  m1.reset();
  m2.reset();
  // The subtraction reads the raised unit, so the full pipelines keep it alive until this point.
  Unit difference(engine.subtract_unit_ciphertexts(raised, r.get()));
  return Unit(engine.multiply_unit_ciphertext_and_integer_scalar(difference.get(),
                                                                 engine.get_core().bootstrap_integer_factor()));
}

// (g(c1) + i g(c2)) * the bootstrap factor; c1 and c2 are used up.
Unit finish_lossy_bootstrap(CKKSEngine& engine, std::pair<UnitCiphertext*, UnitCiphertext*> cs,
                            RelinearizationKey* relinearization_key) {
  Unit c1(cs.first);
  Unit c2(cs.second);
  // Nothing is subtracted here, so the lossy pipelines free their raised unit before calling.
  Unit g1(engine.evaluate_mod_reduction(c1.get(), relinearization_key));
  c1.reset();
  Unit g2(engine.evaluate_mod_reduction(c2.get(), relinearization_key));
  c2.reset();
  // The imaginary scalar 1 turns g2 into i g2 before the sum.
  Unit turned(engine.multiply_unit_ciphertext_and_imaginary_integer_scalar(g2.get(), 1));
  Unit sum(engine.add_unit_ciphertexts(g1.get(), turned.get()));
  return Unit(
      engine.multiply_unit_ciphertext_and_integer_scalar(sum.get(), engine.get_core().bootstrap_integer_factor()));
}

// The pipeline's new unit from each unit of the checked text. Every step is
// a complete engine operation, so a unit's intermediates go as it ends.
template <class Ct, class Pipeline>
Ct* each_unit_through(OperationFrame& frame, Ct* ciphertext, Pipeline&& pipeline) {
  // The same lambda serves both text forms through unit_of. Each pipeline result is released as a
  // raw pointer to each_unit, and frame.finish receives what each_unit returns.
  return frame.finish(
      each_unit(frame, ciphertext, [&](int i) { return pipeline(unit_of(ciphertext, i)).release(); }));
}

template <class Ct>
Ct* bootstrap_with_rotation_key(CKKSEngine& engine, OperationFrame& frame, Ct* ciphertext,
                                RelinearizationKey* relinearization_key, ConjugationKey* conjugation_key,
                                RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key, int stage_count) {
  // All checks run once on the whole text before any unit is processed.
  engine.check_bootstrap_unit_ciphertext_with_rotation_key_inputs(frame.label, ciphertext, relinearization_key,
                                                                  conjugation_key, rotation_key, small_bootstrap_key,
                                                                  stage_count);
  return each_unit_through(frame, ciphertext, [&](UnitCiphertext* unit) {
    // The full order is: level down to 0, mod raise, the sparse sum, CtS, the reduction of each
    // half, and finally the StC of the result subtracted from the raised unit.
    Unit y0(engine.level_down_unit_ciphertext(unit, 0));
    Unit y1(engine.mod_raise_unit_ciphertext_impl(y0.get(), small_bootstrap_key, false));
    y0.reset();
    // The sparse sum changes y1 in place before CtS reads it.
    if (has_sparse_slots(engine.get_parameters())) engine.sum_sparse_slots_with_rotation_key(y1.get(), rotation_key);
    const auto cs = engine.coefficients_to_slots_with_rotation_key(y1.get(), conjugation_key, rotation_key,
                                                                   stage_count);
    return finish_full_bootstrap(engine, y1.get(), cs, relinearization_key,
                                 [&](UnitCiphertext* a, UnitCiphertext* b) {
                                   return engine.slots_to_coefficients_with_rotation_key(a, b, rotation_key,
                                                                                         stage_count);
                                 });
  });
}

template <class Ct>
Ct* bootstrap_with_bootstrap_key(CKKSEngine& engine, OperationFrame& frame, Ct* ciphertext,
                                 RelinearizationKey* relinearization_key, ConjugationKey* conjugation_key,
                                 BootstrapKey* bootstrap_key) {
  engine.check_bootstrap_unit_ciphertext_with_bootstrap_key_inputs(frame.label, ciphertext, relinearization_key,
                                                                   conjugation_key, bootstrap_key);
  return each_unit_through(frame, ciphertext, [&](UnitCiphertext* unit) {
    // Same steps, with the small key taken from the bootstrap key and the stages rotated by the
    // key's stored plans.
    Unit y0(engine.level_down_unit_ciphertext(unit, 0));
    Unit y1(engine.mod_raise_unit_ciphertext_impl(y0.get(), bootstrap_key->get_small_key(), false));
    y0.reset();
    if (has_sparse_slots(engine.get_parameters())) engine.sum_sparse_slots_with_bootstrap_key(y1.get(), bootstrap_key);
    const auto cs = engine.coefficients_to_slots_with_bootstrap_key(y1.get(), conjugation_key, bootstrap_key);
    return finish_full_bootstrap(engine, y1.get(), cs, relinearization_key,
                                 [&](UnitCiphertext* a, UnitCiphertext* b) {
                                   return engine.slots_to_coefficients_with_bootstrap_key(a, b, bootstrap_key);
                                 });
  });
}

template <class Ct>
Ct* lossy_bootstrap_with_rotation_key(CKKSEngine& engine, OperationFrame& frame, Ct* ciphertext,
                                      RelinearizationKey* relinearization_key, ConjugationKey* conjugation_key,
                                      RotationKey* rotation_key, SmallBootstrapKey* small_bootstrap_key,
                                      int stage_count) {
  engine.check_lossy_bootstrap_unit_ciphertext_with_rotation_key_inputs(frame.label, ciphertext, relinearization_key,
                                                                        conjugation_key, rotation_key,
                                                                        small_bootstrap_key, stage_count);
  return each_unit_through(frame, ciphertext, [&](UnitCiphertext* unit) {
    // The lossy order runs StC first: the unit goes to level stage_count, StC consumes those
    // levels, then come the mod raise, the sparse sum and CtS.
    Unit y0(engine.level_down_unit_ciphertext(unit, stage_count));
    Unit y1(engine.lossy_slots_to_coefficients_with_rotation_key(y0.get(), rotation_key, stage_count));
    y0.reset();
    Unit y2(engine.mod_raise_unit_ciphertext_impl(y1.get(), small_bootstrap_key, false));
    y1.reset();
    if (has_sparse_slots(engine.get_parameters())) engine.sum_sparse_slots_with_rotation_key(y2.get(), rotation_key);
    const auto cs = engine.coefficients_to_slots_with_rotation_key(y2.get(), conjugation_key, rotation_key,
                                                                   stage_count);
    // y2 is freed before the reductions, because the lossy finish subtracts nothing from it.
    y2.reset();
    return finish_lossy_bootstrap(engine, cs, relinearization_key);
  });
}

template <class Ct>
Ct* lossy_bootstrap_with_lossy_bootstrap_key(CKKSEngine& engine, OperationFrame& frame, Ct* ciphertext,
                                             RelinearizationKey* relinearization_key,
                                             ConjugationKey* conjugation_key,
                                             LossyBootstrapKey* lossy_bootstrap_key) {
  engine.check_lossy_bootstrap_unit_ciphertext_with_lossy_bootstrap_key_inputs(
      frame.label, ciphertext, relinearization_key, conjugation_key, lossy_bootstrap_key);
  return each_unit_through(frame, ciphertext, [&](UnitCiphertext* unit) {
    // The lossy key's own stage count sets the level, matching its StC plans, which start at that
    // level.
    Unit y0(engine.level_down_unit_ciphertext(unit, lossy_bootstrap_key->get_stage_count()));
    Unit y1(engine.slots_to_coefficients_with_lossy_bootstrap_key(y0.get(), lossy_bootstrap_key));
    y0.reset();
    Unit y2(engine.mod_raise_unit_ciphertext_impl(y1.get(), lossy_bootstrap_key->get_small_key(), false));
    y1.reset();
    if (has_sparse_slots(engine.get_parameters())) {
      engine.sum_sparse_slots_with_lossy_bootstrap_key(y2.get(), lossy_bootstrap_key);
    }
    const auto cs =
        engine.coefficients_to_slots_with_lossy_bootstrap_key(y2.get(), conjugation_key, lossy_bootstrap_key);
    y2.reset();
    return finish_lossy_bootstrap(engine, cs, relinearization_key);
  });
}

}  // namespace

UnitCiphertext* CKKSEngine::bootstrap_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                                        RelinearizationKey* relinearization_key,
                                                                        ConjugationKey* conjugation_key,
                                                                        RotationKey* rotation_key,
                                                                        SmallBootstrapKey* small_bootstrap_key,
                                                                        int stage_count) {
  // Each entry names its frame and passes it to the shared pipeline, and the unit and ciphertext
  // forms run the same template.
  OperationFrame frame(*this, "Bootstrap Unit Ciphertext With Rotation Key");
  return bootstrap_with_rotation_key(*this, frame, ciphertext, relinearization_key, conjugation_key, rotation_key,
                                     small_bootstrap_key, stage_count);
}

Ciphertext* CKKSEngine::bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                               RelinearizationKey* relinearization_key,
                                                               ConjugationKey* conjugation_key,
                                                               RotationKey* rotation_key,
                                                               SmallBootstrapKey* small_bootstrap_key,
                                                               int stage_count) {
  OperationFrame frame(*this, "Bootstrap Ciphertext With Rotation Key");
  return bootstrap_with_rotation_key(*this, frame, ciphertext, relinearization_key, conjugation_key, rotation_key,
                                     small_bootstrap_key, stage_count);
}

UnitCiphertext* CKKSEngine::bootstrap_unit_ciphertext_with_bootstrap_key(UnitCiphertext* ciphertext,
                                                                         RelinearizationKey* relinearization_key,
                                                                         ConjugationKey* conjugation_key,
                                                                         BootstrapKey* bootstrap_key) {
  OperationFrame frame(*this, "Bootstrap Unit Ciphertext With Bootstrap Key");
  return bootstrap_with_bootstrap_key(*this, frame, ciphertext, relinearization_key, conjugation_key, bootstrap_key);
}

Ciphertext* CKKSEngine::bootstrap_ciphertext_with_bootstrap_key(Ciphertext* ciphertext,
                                                                RelinearizationKey* relinearization_key,
                                                                ConjugationKey* conjugation_key,
                                                                BootstrapKey* bootstrap_key) {
  OperationFrame frame(*this, "Bootstrap Ciphertext With Bootstrap Key");
  return bootstrap_with_bootstrap_key(*this, frame, ciphertext, relinearization_key, conjugation_key, bootstrap_key);
}

UnitCiphertext* CKKSEngine::lossy_bootstrap_unit_ciphertext_with_rotation_key(UnitCiphertext* ciphertext,
                                                                              RelinearizationKey* relinearization_key,
                                                                              ConjugationKey* conjugation_key,
                                                                              RotationKey* rotation_key,
                                                                              SmallBootstrapKey* small_bootstrap_key,
                                                                              int stage_count) {
  OperationFrame frame(*this, "Lossy Bootstrap Unit Ciphertext With Rotation Key");
  return lossy_bootstrap_with_rotation_key(*this, frame, ciphertext, relinearization_key, conjugation_key,
                                           rotation_key, small_bootstrap_key, stage_count);
}

Ciphertext* CKKSEngine::lossy_bootstrap_ciphertext_with_rotation_key(Ciphertext* ciphertext,
                                                                     RelinearizationKey* relinearization_key,
                                                                     ConjugationKey* conjugation_key,
                                                                     RotationKey* rotation_key,
                                                                     SmallBootstrapKey* small_bootstrap_key,
                                                                     int stage_count) {
  OperationFrame frame(*this, "Lossy Bootstrap Ciphertext With Rotation Key");
  return lossy_bootstrap_with_rotation_key(*this, frame, ciphertext, relinearization_key, conjugation_key,
                                           rotation_key, small_bootstrap_key, stage_count);
}

UnitCiphertext* CKKSEngine::lossy_bootstrap_unit_ciphertext_with_lossy_bootstrap_key(
    UnitCiphertext* ciphertext, RelinearizationKey* relinearization_key, ConjugationKey* conjugation_key,
    LossyBootstrapKey* lossy_bootstrap_key) {
  OperationFrame frame(*this, "Lossy Bootstrap Unit Ciphertext With Lossy Bootstrap Key");
  return lossy_bootstrap_with_lossy_bootstrap_key(*this, frame, ciphertext, relinearization_key, conjugation_key,
                                                  lossy_bootstrap_key);
}

Ciphertext* CKKSEngine::lossy_bootstrap_ciphertext_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                                            RelinearizationKey* relinearization_key,
                                                                            ConjugationKey* conjugation_key,
                                                                            LossyBootstrapKey* lossy_bootstrap_key) {
  OperationFrame frame(*this, "Lossy Bootstrap Ciphertext With Lossy Bootstrap Key");
  return lossy_bootstrap_with_lossy_bootstrap_key(*this, frame, ciphertext, relinearization_key, conjugation_key,
                                                  lossy_bootstrap_key);
}

// ---------------------------------------------------------------------------
// Mod raise
// ---------------------------------------------------------------------------

Ciphertext* CKKSEngine::mod_raise_with_small_bootstrap_key(Ciphertext* ciphertext,
                                                           SmallBootstrapKey* small_bootstrap_key) {
  OperationFrame frame(*this, "Mod Raise With Small Bootstrap Key");
  check_bootstrap_supported(frame.label);
  validate_text(frame.label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  check_small_bootstrap_key_compatible(frame.label, *small_bootstrap_key);
  frame.prepare({ciphertext, small_bootstrap_key});
  // The whole ciphertext is levelled down to 0 first. lowered is freed at return, after every unit
  // has been raised from it.
  const std::unique_ptr<Ciphertext> lowered(level_down_ciphertext(ciphertext, 0));
  return frame.finish(frame.for_each_unit(lowered->get_unit_count(), [&](int i) {
    // record_temporary is true here, so each unit's intermediates are recorded instead of being
    // freed inside mod_raise_unit_ciphertext_impl.
    return mod_raise_unit_ciphertext_impl(lowered->get_unit(i), small_bootstrap_key, true);
  }));
}

Ciphertext* CKKSEngine::mod_raise_with_bootstrap_key(Ciphertext* ciphertext, BootstrapKey* bootstrap_key) {
  OperationFrame frame(*this, "Mod Raise With Bootstrap Key");
  check_bootstrap_supported(frame.label);
  validate_text(frame.label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  check_bootstrap_key_compatible(frame.label, *bootstrap_key);
  frame.prepare({ciphertext, bootstrap_key});
  // The bootstrap key is checked under this frame. The work then goes through
  // mod_raise_with_small_bootstrap_key with the key's small key, which opens its own frame and
  // runs its own checks.
  return frame.finish(mod_raise_with_small_bootstrap_key(ciphertext, bootstrap_key->get_small_key()));
}

Ciphertext* CKKSEngine::mod_raise_with_lossy_bootstrap_key(Ciphertext* ciphertext,
                                                           LossyBootstrapKey* lossy_bootstrap_key) {
  OperationFrame frame(*this, "Mod Raise With Lossy Bootstrap Key");
  check_bootstrap_supported(frame.label);
  validate_text(frame.label, *ciphertext, {TextCheck::TwoPolynomials, TextCheck::NotNttForm});
  check_lossy_bootstrap_key_compatible(frame.label, *lossy_bootstrap_key);
  frame.prepare({ciphertext, lossy_bootstrap_key});
  // Same path as the bootstrap-key form, with the lossy key's small key.
  return frame.finish(mod_raise_with_small_bootstrap_key(ciphertext, lossy_bootstrap_key->get_small_key()));
}

}  // namespace korvan::fhe
