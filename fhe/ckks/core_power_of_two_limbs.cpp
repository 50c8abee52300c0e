// Constants applied to the power-of-two limb. Limb 0 of an index with a
// power-of-two factor holds residues modulo 2^e, which has no Montgomery
// form: its constant is a plain residue and the product is taken on host
// words (the mode never runs on the device).

#include <cstdint>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

void CKKSEngineCore::multiply_power_of_two_limb(const Poly* in, Poly* out, LimbConstants k, int idx, int in_limb) {
  if (!parameters.has_power_of_two_factor(idx)) return;
  complete_staged_work();
  // Products wrap modulo 2^64, a multiple of 2^e: the low e bits are exact
  // for any input word.
  const std::uint64_t mask = tables.get_moduli(idx, false)[0] - 1;
  const std::uint64_t constant = *k.from(0);
  const long* x = in->get_limb(in_limb);
  long* y = out->get_limb(0);
  for (int j = 0; j < get_coeff_count(); ++j)
    y[j] = static_cast<long>(static_cast<std::uint64_t>(x[j]) * constant & mask);
}

}  // namespace korvan::fhe
