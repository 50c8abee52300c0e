// Level changes in the power-of-two-modulus mode. The ordinary level-down
// keeps a suffix of the text's primes, but going down a level may raise the
// power-of-two exponent (2^20 at one level, 2^40 below it), whose residue no
// limb of the text holds. So the text goes down one level at a time: times
// the integer that brings its scale to the next level's, then the rescale
// steps of its level, which are exact modulus changes with rounding.

#include <cmath>
#include <cstdint>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/multiplier.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/math/polynomial.h"

namespace korvan::fhe {

namespace {

// out = in * c over the primes of idx (power-of-two limb included), below q.
void multiply_by_integer(CKKSEngineCore& core, const CKKSEngineCore::Poly* in, CKKSEngineCore::Poly* out,
                         std::uint64_t c, int idx) {
  ScopedRelease<Multiplier> multiplier(core, core.get_tables().make_integer_multiplier(c, idx).release());
  // Host residues: the mode never runs on the device.
  core.mont_enter_with_power_of_two_limb(in, out, multiplier->get_data(false), {.index = idx});
  core.reduce_2q_to_q(out, out, {.index = idx});
  multiplier.release();
}

// The integer that takes a scale to `wanted`; both near 2^40 apart.
std::uint64_t scale_factor(long double wanted, long double scale) {
  return static_cast<std::uint64_t>(std::llround(wanted / scale));
}

}  // namespace

void CKKSEngineCore::level_down_power_of_two(const Poly* in, Poly* out, long double scale, bool rescaled, int target) {
  // The value so far: `in` until a step writes a polynomial of its own.
  ScopedRelease<Polynomial> current(*this, nullptr);
  const auto value = [&]() -> const Poly* { return current.get() != nullptr ? current.get() : in; };
  // Coefficient form at the main index first.
  int index = parameters.intt_index(in->get_backend_index());
  if (index != in->get_backend_index()) {
    current.replace(new_level_polynomial(index));
    intt_polynomial(in, current.get(), in->get_backend_index());
  }
  int level = parameters.index_to_level(index, rescaled);
  if (rescaled) {
    // A rescaled text already sits at the main index of the level below.
    ScopedRelease<Polynomial> product(*this, new_level_polynomial(index));
    multiply_by_integer(*this, value(), product.get(), scale_factor(level_down_scale(level - 1), scale), index);
    current.replace(product.take());
    scale = level_down_scale(--level);
  }
  for (; level > target; --level) {
    const long double after_steps = tables.get_rescaled_scale(index, scale);
    ScopedRelease<Polynomial> product(*this, new_level_polynomial(index));
    multiply_by_integer(*this, value(), product.get(), scale_factor(level_down_scale(level - 1), after_steps), index);
    const int below = level_to_index(level - 1);
    ScopedRelease<Polynomial> next(*this, new_level_polynomial(below));
    rescale_polynomial(product.get(), next.get(), index, false);
    product.release();
    current.replace(next.take());
    index = below;
    scale = level_down_scale(level - 1);
  }
  if (is_ntt_form(DataFlags{out->get_flags()})) {
    ntt_polynomial(value(), out, out->get_backend_index());
  } else {
    copy(value(), out, {.limb_count = parameters.get_prime_count(index, false)});
  }
  current.release();
}

}  // namespace korvan::fhe
