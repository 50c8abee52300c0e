// Constants applied to the power-of-two limb. Limb 0 of an index with a
// power-of-two factor holds residues modulo 2^e, which has no Montgomery
// form: its constant is a plain residue and the product is taken on host
// words (the mode never runs on the device).

#include <cstdint>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

void CKKSEngineCore::mont_enter_with_power_of_two_limb(const Poly* in, Poly* out, LimbConstants k, LimbWindow w) {
  expect_window_reads("mont_enter_with_power_of_two_limb", w,
                      kIndexField | kShiftField | kLimbCountField | kWordCountField | kXFirstField | kOutFirstField);
  w = resolve(w);
  // Only position 0 of an index holds the power-of-two factor.
  if (w.shift != 0 || w.limb_count == 0 || !parameters.has_power_of_two_factor(w.index)) {
    mont_enter(in, out, k, w);
    return;
  }
  expect_limbs(in, w.x_first, 1);
  expect_limbs(out, w.out_first, 1);
  complete_staged_work();
  // Products wrap modulo 2^64, a multiple of 2^e: the low e bits are exact
  // for any input word.
  const std::uint64_t mask = tables.get_moduli(w.index, false)[0] - 1;
  const std::uint64_t constant = *k.from(0);
  const long* x = in->get_limb(w.x_first);
  long* y = out->get_limb(w.out_first);
  for (int j = 0; j < w.word_count; ++j) y[j] = static_cast<long>(static_cast<std::uint64_t>(x[j]) * constant & mask);
  // Limb by limb, so in and out may be the same polynomial.
  LimbWindow odd = w;
  odd.shift = 1;
  --odd.limb_count;
  ++odd.x_first;
  ++odd.out_first;
  mont_enter(in, out, k, odd);
}

}  // namespace korvan::fhe
