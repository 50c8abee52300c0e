#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/key_switching_key.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/polynomial_view.h"

namespace korvan::fhe {

namespace {

// The key's polynomial i over the primes of the text's index: its leading
// limbs are skipped (and, in the power-of-two-modulus mode, its borrowed
// primes kept in front).
PolynomialView* key_view(const CKKSEngineCore& core, const KeySwitchingKey* key, int i, int index) {
  const CKKSParameters& parameters = core.get_parameters();
  if (parameters.uses_power_of_two_modulus() && parameters.intt_index(index) != index)
    return core.get_split_view(key, i, index);
  return core.get_view(key, i, index);
}

// (a0, a1) = the digit times the partition's key pair, or += it after the
// first partition. Both accumulators stay below q.
void accumulate_partition(CKKSEngineCore& core, const Polynomial* digit, const KeySwitchingKey* key,
                          const PartitionDescriptor& d, Polynomial* a0, Polynomial* a1, int index, int limbs,
                          bool first) {
  Polynomial* accumulators[2] = {a0, a1};
  for (int which = 0; which < 2; ++which) {
    ScopedRelease<PolynomialView> view(core, key_view(core, key, d.key_polynomial_index(which), index));
    if (first) {
      core.mont_mult(digit, view.get(), accumulators[which], index, limbs, 0, 0);
    } else {
      core.mont_mult_add(digit, view.get(), accumulators[which], index, limbs, 0, 0);
      core.reduce_2q_to_q(accumulators[which], accumulators[which], index, limbs);
    }
    view.release();
  }
}

}  // namespace

const std::vector<PartitionDescriptor>& CKKSEngineCore::get_partition_descriptors(int text_index, int key_index) {
  return partition_cache.get_descriptors(text_index, key_index);
}

const std::vector<CKKSPartitionParameters>* CKKSEngineCore::get_partition_parameters(int text_index, int key_index) {
  return partition_cache.get_partition_parameters(text_index, key_index);
}

// ---------------------------------------------------------------------------
// The switch of one polynomial
// ---------------------------------------------------------------------------

KeySwitcher* CKKSEngineCore::create_key_switcher(const Poly* x, const KeySwitchingKey* key, int index) {
  const int key_index = key->get_backend_index();
  if (parameters.get_special_prime_count() == 1 && !parameters.uses_power_of_two_modulus()) {
    Temporary x_intt(*this, new_level_polynomial(index));
    intt_polynomial(x, x_intt.get(), index);
    barrier();
    const std::vector<const std::int64_t*> lists = tables.make_mod_down_list(index, use_cuda);
    const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, key_index);
    if (use_thread_pool) return create_key_switcher_parallel(x_intt.get(), key, partitions, index, lists);
    return create_key_switcher_single(x, x_intt.get(), key, partitions, index, lists,
                                      parameters.get_prime_count(index, true));
  }

  const int main = parameters.intt_index(index);
  Temporary x_intt(*this, new_level_polynomial(main));
  intt_polynomial(x, x_intt.get(), index);
  barrier();

  return key_switch_coefficient_form(x_intt.get(), key, main);
}

KeySwitcher* CKKSEngineCore::key_switch_coefficient_form(const Poly* x, const KeySwitchingKey* key, int index) {
  const int key_index = key->get_backend_index();
  const int wide = parameters.wide_index(index);
  // Power-of-two modulus: the switch runs at the wide index and comes back.
  ScopedRelease<Polynomial> x_wide(*this, wide == index ? nullptr : new_level_polynomial(wide));
  if (wide != index) raise_to_wide_index(x, x_wide.get());
  const Poly* source = wide == index ? x : x_wide.get();
  const std::vector<const std::int64_t*> lists = tables.make_mod_down_list(wide, use_cuda);
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(wide, key_index);
  ScopedRelease<KeySwitcher> switched(
      *this, parameters.get_special_prime_count() == 1
                 ? create_key_switcher_parallel(source, key, partitions, wide, lists)
                 : create_key_switcher_multi(source, key, partitions, wide, lists,
                                             get_partition_parameters(wide, key_index)));
  if (wide == index) return switched.take();

  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  for (int i = 0; i < 2; ++i)
    lower_to_main_index(get_polynomial(switched.get(), i), get_polynomial(result.get(), i));
  switched.release();
  x_wide.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_single(const Poly* x_ntt, const Poly* x_intt,
                                                        const KeySwitchingKey* key,
                                                        const std::vector<PartitionDescriptor>& descriptors, int index,
                                                        const std::vector<const std::int64_t*>& mod_down_lists,
                                                        int limb_count) {
  // One digit polynomial serves every partition, which staged jobs could not share.
  if (use_thread_pool) {
    throw std::runtime_error(
        "Parallel processing is not supported for create_key_switcher_single(Polynomial *x_ntt, Polynomial "
        "*x_intt, ...)");
  }
  Temporary a0(*this, new_extended_polynomial(index));
  Temporary a1(*this, new_extended_polynomial(index));
  Temporary digit(*this, new_extended_polynomial(index));
  bool first = true;
  for (const PartitionDescriptor& d : descriptors) {
    const int f = d.first_prime;
    // With one special prime the digit is the residue itself: broadcast it,
    // and take its own prime's limb from x, which is already in NTT form.
    if (f > 0) {
      mont_enter_tiled(x_intt, digit.get(), index, 0, f, f, 0);
      ntt(digit.get(), digit.get(), index, 0, f, 0, 0);
    }
    copy(x_ntt, digit.get(), 1, f, f);
    const int rest = limb_count - f - 1;
    mont_enter_tiled(x_intt, digit.get(), index, f + 1, rest, f, f + 1);
    ntt(digit.get(), digit.get(), index, f + 1, rest, f + 1, f + 1);
    accumulate_partition(*this, digit.get(), key, d, a0.get(), a1.get(), index, limb_count, first);
    first = false;
  }
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  mod_down(a0.get(), get_polynomial(result.get(), 0), mod_down_lists, true);
  mod_down(a1.get(), get_polynomial(result.get(), 1), mod_down_lists, true);
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_parallel(const Poly* x_intt, const KeySwitchingKey* key,
                                                          const std::vector<PartitionDescriptor>& descriptors,
                                                          int index,
                                                          const std::vector<const std::int64_t*>& mod_down_lists) {
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  Temporary a0(*this, new_extended_polynomial(ntt_index));
  Temporary a1(*this, new_extended_polynomial(ntt_index));
  bool first = true;
  for (const PartitionDescriptor& d : descriptors) {
    Temporary digit(*this, new_extended_polynomial(ntt_index));
    mont_enter_tiled(x_intt, digit.get(), ntt_index, 0, limbs, d.first_prime, 0);
    ntt(digit.get(), digit.get(), ntt_index, 0, limbs, 0, 0);
    accumulate_partition(*this, digit.get(), key, d, a0.get(), a1.get(), ntt_index, limbs, first);
    first = false;
  }
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  mod_down(a0.get(), get_polynomial(result.get(), 0), mod_down_lists, true);
  mod_down(a1.get(), get_polynomial(result.get(), 1), mod_down_lists, true);
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_multi(
    const Poly* x_intt, const KeySwitchingKey* key, const std::vector<PartitionDescriptor>& descriptors, int index,
    const std::vector<const std::int64_t*>& mod_down_lists,
    const std::vector<CKKSPartitionParameters>* partition_parameters) {
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  Temporary a0(*this, new_extended_polynomial(ntt_index));
  Temporary a1(*this, new_extended_polynomial(ntt_index));
  for (std::size_t n = 0; n < descriptors.size(); ++n) {
    const PartitionDescriptor& d = descriptors[n];
    const CKKSPartitionParameters& constants = partition_parameters->at(n);
    Temporary digits(*this, new_special_polynomial());
    Temporary extended(*this, new_extended_polynomial(ntt_index));
    raise_partition(x_intt, digits.get(), d, constants, index);
    extend_partition_basis(digits.get(), extended.get(), d.prime_count, constants, index);
    accumulate_partition(*this, extended.get(), key, d, a0.get(), a1.get(), ntt_index, limbs, n == 0);
  }
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(DataFlags{}, index, 2));
  mod_down(a0.get(), get_polynomial(result.get(), 0), mod_down_lists, true);
  mod_down(a1.get(), get_polynomial(result.get(), 1), mod_down_lists, true);
  return result.take();
}

// ---------------------------------------------------------------------------
// Mod-up and mod-down
// ---------------------------------------------------------------------------

void CKKSEngineCore::raise_partition(const Poly* x, Poly* y, const PartitionDescriptor& descriptor,
                                     const CKKSPartitionParameters& constants, int index) {
  const int c = descriptor.prime_count;
  const int f = descriptor.first_prime;
  for (int j = 0; j < c; ++j) copy(x, y, 1, f, j);
  // Garner: digit j = (x_j - (v_0 + v_1 q_0 + ...)) / (q_0 ... q_(j-1)) mod q_j,
  // and the later limbs take v_j q_0 ... q_(j-1) into their running sums.
  for (int j = 1; j < c; ++j) {
    const int t = descriptor.prime_positions[static_cast<std::size_t>(j)];
    mont_sub_enter_reduce_2q_to_q(x, y, y, constants.get_garner_inverses(j - 1, use_cuda), index, t, 1, t, j, j);
    if (j < c - 1) {
      barrier();
      const int next = descriptor.prime_positions[static_cast<std::size_t>(j) + 1];
      mont_enter_tiled_add_reduce_2q_to_q(y, y, constants.get_garner_partial_products(j - 1, use_cuda), index, next,
                                          c - 1 - j, j, j + 1);
    }
  }
}

void CKKSEngineCore::extend_partition_basis(const Poly* y, Poly* z, int c, const CKKSPartitionParameters& constants,
                                            int index) {
  const int ntt_index = parameters.ntt_index(index);
  const int limbs = parameters.get_prime_count(ntt_index, true);
  // Digit 0 enters Montgomery form as the NTT wants; the products of the
  // later digits carry R^2 already.
  mont_enter_tiled(y, z, ntt_index, 0, limbs, 0, 0);
  for (int i = 0; i + 1 < c; ++i)
    mont_enter_tiled_add(y, z, constants.get_extension_products(i, use_cuda), ntt_index, 0, limbs, i + 1, 0);
  ntt(z, z, ntt_index, 0, limbs, 0, 0);
}

void CKKSEngineCore::mod_down(Poly* x, Poly* y, const std::vector<const std::int64_t*>& mod_down_lists,
                              bool reuse_input) {
  const int x_index = x->get_backend_index();
  const int c = parameters.intt_index(x_index);
  std::unique_ptr<Temporary> copy_of_x;
  Poly* w = x;
  if (!(reuse_input && c == x_index)) {
    copy_of_x = std::make_unique<Temporary>(*this, new_extended_polynomial(c));
    w = copy_of_x->get();
  }
  intt_polynomial(x, w, x_index);
  const int total = w->get_limb_count();
  reduce_2q_to_q(w, w, c, total);

  const int special = parameters.get_special_prime_count();
  const bool power_of_two_limb = parameters.uses_power_of_two_modulus() && parameters.has_power_of_two_factor(c);
  int i = total;
  for (int j = 0; j < special; ++j) {
    i = total - 1 - j;
    barrier();
    // (w_l - w_i) / q_i on every limb below i.
    if (power_of_two_limb) {
      if (i > 1) {
        mont_sub_tiled_enter(w, w, w, mod_down_lists[static_cast<std::size_t>(j)], c, i - 1, 1, i, 1, 1);
      }
      complete_staged_work();
      const std::uint64_t modulus = tables.get_moduli(c, false)[0];
      const std::uint64_t mask = modulus - 1;
      const auto inverse = static_cast<std::uint64_t>(mod_down_lists[static_cast<std::size_t>(j)][0]);
      long* w0 = w->get_limb(0);
      const long* wi = w->get_limb(i);
      for (int k = 0; k < get_coeff_count(); ++k) {
        const std::uint64_t difference = static_cast<std::uint64_t>(w0[k]) - static_cast<std::uint64_t>(wi[k]);
        w0[k] = static_cast<long>((difference * inverse) & mask);
      }
    } else {
      mont_sub_tiled_enter(w, w, w, mod_down_lists[static_cast<std::size_t>(j)], c, i, 0, i, 0, 0);
    }
  }
  make_unsigned_reduce_2q_to_q(w, y, c, i);
}

// ---------------------------------------------------------------------------
// Hoisting: one decomposition, many keys
// ---------------------------------------------------------------------------

DecomposedUnitCiphertext* CKKSEngineCore::decompose_unit_ciphertext(const UnitCiphertext* ct) {
  if (parameters.uses_power_of_two_modulus()) return decompose_at_wide_index(ct);
  const int index = ct->get_backend_index();
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(index, index);
  ScopedRelease<DecomposedUnitCiphertext> result(
      *this, new_decomposed_unit_ciphertext(ct->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis, index,
                                            static_cast<int>(partitions.size())));
  const Polynomial* c1 = get_polynomial(ct, 1);
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    Temporary digits(*this, new_special_polynomial());
    raise_partition(c1, digits.get(), partitions[n], partition, index);
    extend_partition_basis(digits.get(), get_polynomial(result.get(), static_cast<int>(n)),
                           partitions[n].prime_count, partition, index);
  }
  return result.take();
}

DecomposedUnitCiphertext* CKKSEngineCore::decompose_extended_unit_ciphertext(const UnitCiphertext* ct) {
  const int index = ct->get_backend_index();
  const int main = parameters.intt_index(index);
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, index);
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(index, index);
  ScopedRelease<DecomposedUnitCiphertext> result(
      *this, new_decomposed_unit_ciphertext(ct->get_flags(), index, static_cast<int>(partitions.size())));
  // c1 comes down from the extended basis first; the input stays as it is.
  Temporary reduced(*this, new_level_polynomial(main));
  mod_down(get_polynomial(ct, 1), reduced.get(), tables.make_mod_down_list(main, use_cuda), false);
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    Temporary digits(*this, new_special_polynomial());
    raise_partition(reduced.get(), digits.get(), partitions[n], partition, index);
    extend_partition_basis(digits.get(), get_polynomial(result.get(), static_cast<int>(n)),
                           partitions[n].prime_count, partition, index);
  }
  return result.take();
}

KeySwitcher* CKKSEngineCore::create_key_switcher_from_decomposed(const DecomposedUnitCiphertext* dc,
                                                                 const KeySwitchingKey* key) {
  const int index = dc->get_backend_index();
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(index, key->get_backend_index());
  ScopedRelease<KeySwitcher> result(*this, new_key_switcher(dc->get_flags(), index, 2));
  const int limbs = result->get_limb_count();
  auto [k0, k1] = get_polynomial_pair(result.get());
  // The accumulations read k0 and k1 without the scheduler knowing: keep them
  // behind every stage that wrote the decomposition.
  barrier();
  for (std::size_t i = 0; i < partitions.size(); ++i) {
    accumulate_partition(*this, get_polynomial(dc, static_cast<int>(i)), key, partitions[i], k0, k1, index, limbs,
                         i == 0);
  }
  return result.take();
}

KeySwitcher* CKKSEngineCore::key_switch_decomposed_unit_ciphertext(const UnitCiphertext* ct,
                                                                   const DecomposedUnitCiphertext* dc,
                                                                   const FixedRotationKey* key) {
  if (parameters.uses_power_of_two_modulus()) return key_switch_decomposed_at_wide_index(ct, dc, key);
  const int index = ct->get_backend_index();
  const int normal_limbs = parameters.get_prime_count(index, false);
  Temporary t(*this, new_level_polynomial(index));
  mont_enter(get_polynomial(ct, 0), t.get(), tables.get_special_product_residues(index, use_cuda), index,
             normal_limbs, 0, 0, 0);
  KeySwitcher* switched = create_key_switcher_from_decomposed(dc, key->get_key());
  ntt_polynomial(t.get(), t.get(), index);
  // P * c0 vanishes modulo the special primes.
  Polynomial* k0 = get_polynomial(switched, 0);
  mont_add(k0, t.get(), k0, index, normal_limbs);
  return switched;
}

UnitCiphertext* CKKSEngineCore::mod_down_key_switcher(const UnitCiphertext* ct, KeySwitcher* ks) {
  if (parameters.uses_power_of_two_modulus()) return mod_down_key_switcher_from_wide_index(ct, ks);
  const int index = ct->get_backend_index();
  ScopedRelease<UnitCiphertext> result(*this,
                                       new_unit_ciphertext(ct->get_flags(), index, 2, ct->get_scale()));
  const std::vector<const std::int64_t*> lists = tables.make_mod_down_list(index, use_cuda);
  for (int i = 0; i < 2; ++i) mod_down(get_polynomial(ks, i), get_polynomial(result.get(), i), lists, true);
  return result.take();
}

}  // namespace korvan::fhe
