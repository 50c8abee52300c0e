// Hoisted key switching in the power-of-two-modulus mode. It follows the
// general key switch: the text is raised to the wide index of its level
// (exponent 60, times 2^(60 - e)), its digits are extended over the NTT
// index of that wide index, whose borrowed primes hold the power-of-two
// part, and after the mod-down the pair is lowered back, which divides the
// factor out again with the key switch's noise.

#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/data/decomposed_unit_ciphertext.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/key_switcher.h"
#include "fhe/data/unit_ciphertext.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

namespace {

// Polynomial i of ct at its level's wide index: itself when the level's
// exponent is already 60, else a raised copy that `raised` holds.
const CKKSEngineCore::Poly* at_wide_index(CKKSEngineCore& core, const UnitCiphertext* ct, int i,
                                          ScopedRelease<Polynomial>& raised) {
  const int index = ct->get_backend_index();
  const int wide = core.get_parameters().wide_index(index);
  if (wide == index) return core.get_polynomial(ct, i);
  raised.replace(core.new_level_polynomial(wide));
  core.raise_to_wide_index(core.get_polynomial(ct, i), raised.get());
  return raised.get();
}

}  // namespace

DecomposedUnitCiphertext* CKKSEngineCore::decompose_at_wide_index(const UnitCiphertext* ct) {
  const int wide = parameters.wide_index(ct->get_backend_index());
  const std::vector<PartitionDescriptor> partitions = get_partition_descriptors(wide, wide);
  const std::vector<CKKSPartitionParameters>* constants = get_partition_parameters(wide, wide);
  ScopedRelease<Polynomial> raised(*this, nullptr);
  const Poly* c1 = at_wide_index(*this, ct, 1, raised);
  ScopedRelease<DecomposedUnitCiphertext> result(
      *this, new_decomposed_unit_ciphertext(ct->get_flags() | DataFlags::NttForm | DataFlags::ExtendedBasis,
                                            parameters.ntt_index(wide), static_cast<int>(partitions.size())));
  for (std::size_t n = 0; n < partitions.size(); ++n) {
    const CKKSPartitionParameters& partition = constants->at(n);
    ScopedRelease<Polynomial> digits(*this, new_special_polynomial());
    raise_partition(c1, digits.get(), partitions[n], partition, wide);
    extend_partition_basis(digits.get(), get_polynomial(result.get(), static_cast<int>(n)), partitions[n].prime_count,
                           partition, wide);
    digits.release();
  }
  raised.release();
  return result.take();
}

KeySwitcher* CKKSEngineCore::key_switch_decomposed_at_wide_index(const UnitCiphertext* ct,
                                                                 const DecomposedUnitCiphertext* dc,
                                                                 const FixedRotationKey* key) {
  const int wide = parameters.wide_index(ct->get_backend_index());
  const int ntt = dc->get_backend_index();
  // P * c0 on the wide index's primes (its power-of-two limb directly), then
  // in NTT form on the switcher's primes; it vanishes modulo the special ones.
  ScopedRelease<Polynomial> raised(*this, nullptr);
  const Poly* c0 = at_wide_index(*this, ct, 0, raised);
  ScopedRelease<Polynomial> product(*this, new_level_polynomial(wide));
  multiply_by_special_product(c0, product.get(), wide, parameters.get_prime_count(wide, false));
  ScopedRelease<Polynomial> product_ntt(*this, new_level_polynomial(ntt));
  ntt_polynomial(product.get(), product_ntt.get(), ntt);
  ScopedRelease<KeySwitcher> switched(*this, create_key_switcher_from_decomposed(dc, key->get_key()));
  Polynomial* k0 = get_polynomial(switched.get(), 0);
  mont_add(k0, product_ntt.get(), k0, {.index = ntt});
  product_ntt.release();
  product.release();
  raised.release();
  return switched.take();
}

UnitCiphertext* CKKSEngineCore::mod_down_key_switcher_from_wide_index(const UnitCiphertext* ct, KeySwitcher* ks) {
  const int index = ct->get_backend_index();
  const int wide = parameters.wide_index(index);
  ScopedRelease<UnitCiphertext> result(*this, new_unit_ciphertext(ct->get_flags(), index, 2, ct->get_scale()));
  const std::vector<const std::int64_t*> lists = table_view().make_mod_down_list(wide);
  for (int i = 0; i < 2; ++i) {
    if (wide == index) {
      mod_down(get_polynomial(ks, i), get_polynomial(result.get(), i), lists, true);
      continue;
    }
    ScopedRelease<Polynomial> reduced(*this, new_level_polynomial(wide));
    mod_down(get_polynomial(ks, i), reduced.get(), lists, true);
    lower_to_main_index(reduced.get(), get_polynomial(result.get(), i));
    reduced.release();
  }
  return result.take();
}

}  // namespace korvan::fhe
