// The power-of-two-modulus mode: conversions between the 2^e residue and the
// borrowed chain primes around the NTT, and the rescale steps that shift the
// exponent or drop an odd prime. Limb 0 of an index with exponent e > 0 holds
// residues modulo 2^e; the tables treat 2^e as that position's modulus.
//
// Some steps loop over coefficients on the calling thread, reading and
// writing host limbs directly; staged work they read is run first. The
// "gpu" mode does not serve this preset.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/number_theory.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

std::uint64_t low_bits(int bits) { return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1; }

// The host loops: body(j) for every coefficient j, on the calling thread.
template <class Body>
void for_each_coefficient(int n, Body body) {
  for (int j = 0; j < n; ++j) body(j);
}

}  // namespace

void CKKSEngineCore::mont_enter_odd_limbs(const Poly* x, Poly* out, const std::int64_t* k, LimbWindow w) {
  expect_window_reads("mont_enter_odd_limbs", w, kIndexField | kLimbCountField | kWordCountField | kXFirstField);
  w = resolve(w);
  expect_limbs(x, w.x_first, w.limb_count);
  expect_limbs(out, 1, w.limb_count);
  const auto* factors = reinterpret_cast<const std::uint64_t*>(k);
  const TableView t = table_view();
  const std::uint64_t* q = t.get_moduli(w.index, 1);
  const std::uint64_t* qinv = t.get_montgomery_inverses(w.index, 1);
  dispatch(
      [&](auto& back_end) { back_end.mont_enter(x, out, factors, q, qinv, w.limb_count, w.word_count, w.x_first, 1); });
}

void CKKSEngineCore::spread_borrowed_primes(const Poly* in, Poly* out, int index, bool copy_rest, int in_limb,
                                            int out_offset) {
  const int k = parameters.get_borrowed_prime_count(index);
  tile_unsigned_reduce_2q_to_q(in, out, {.index = index, .limb_count = k, .x_first = in_limb, .out_first = out_offset});
  if (copy_rest)
    copy(in, out, {.limb_count = out->get_limb_count() - k, .x_first = in_limb + 1, .out_first = out_offset + k});
}

void CKKSEngineCore::gather_borrowed_primes(const Poly* in, Poly* out, int index, bool copy_rest, int in_first,
                                            int out_limb) {
  const int k = parameters.get_borrowed_prime_count(index);
  const std::uint64_t* p = tables.get_moduli(index, false);
  const int e = parameters.get_power_of_two_exponent(parameters.intt_index(index));
  const auto power = static_cast<std::int64_t>(std::uint64_t{1} << e);
  const std::uint64_t mask = low_bits(e);

  // Mixed-radix (Garner) constants: inverse[l][i] = p_l^-1 mod p_i for l < i,
  // weight[i] = p_0 * ... * p_(i-1) mod 2^e.
  std::vector<std::vector<std::int64_t>> inverse(static_cast<std::size_t>(k), std::vector<std::int64_t>(k, 0));
  std::vector<std::int64_t> weight(static_cast<std::size_t>(k), 1);
  for (int i = 0; i < k; ++i) {
    for (int l = 0; l < i; ++l)
      inverse[l][i] = mod_inverse(static_cast<std::int64_t>(p[l] % p[i]), static_cast<std::int64_t>(p[i]));
    if (i > 0) weight[i] = mul_mod(static_cast<std::uint64_t>(weight[i - 1]), p[i - 1], power);
  }
  const auto last = static_cast<std::int64_t>(p[k - 1]);
  const std::int64_t last_half = last / 2;

  complete_staged_work();
  long* target = out->get_limb(out_limb);
  std::vector<std::int64_t> digit(static_cast<std::size_t>(k));
  for_each_coefficient(get_coeff_count(), [&](int j) {
    for (int i = 0; i < k; ++i) {
      std::int64_t y = in->get_limb(in_first + i)[j];
      for (int l = 0; l < i; ++l)
        y = mul_mod(static_cast<std::uint64_t>(y - digit[l]), static_cast<std::uint64_t>(inverse[l][i]),
                    static_cast<std::int64_t>(p[i]));
      digit[i] = y;
    }
    // The top digit is centred, so that small negative values come out right.
    std::int64_t& top = digit[k - 1];
    if (top <= -last_half) {
      top += last;
    } else if (top > last_half) {
      top -= last;
    }
    std::int64_t sum = 0;
    for (int i = 0; i < k; ++i) sum += mul_mod(static_cast<std::uint64_t>(digit[i]), weight[i], power);
    target[j] = static_cast<long>(static_cast<std::uint64_t>(sum) & mask);
  });
  if (copy_rest)
    copy(in, out, {.limb_count = out->get_limb_count() - 1, .x_first = in_first + k, .out_first = out_limb + 1});
}

void CKKSEngineCore::renormalize_borrowed_primes(Poly* poly, int index) {
  if (parameters.intt_index(index) == index) return;
  const int k = parameters.get_borrowed_prime_count(index);
  intt(poly, poly, {.index = index, .limb_count = k});
  mont_enter_exit(poly, poly, {.index = index, .limb_count = k});
  gather_borrowed_primes(poly, poly, index, false, 0, k - 1);
  spread_borrowed_primes(poly, poly, index, false, k - 1, 0);
  to_montgomery(poly, poly, {.index = index, .limb_count = k});
  ntt(poly, poly, {.index = index, .limb_count = k});
}

void CKKSEngineCore::switch_modulus_steps(const Poly* in, Poly* out, int index, bool extended) {
  const std::vector<int> steps = parameters.get_rescale_steps(index);
  // Without steps there is nothing that could write out.
  if (steps.empty()) throw std::out_of_range("map::at");
  ScopedRelease<Polynomial> previous(*this, nullptr);
  for (std::size_t s = 0; s < steps.size(); ++s) {
    const int j = steps[s];
    const int c = parameters.next_index(j);
    const Poly* step_in = previous.get() != nullptr ? previous.get() : in;
    const bool last = s + 1 == steps.size();
    ScopedRelease<Polynomial> next(*this,
                                   last ? nullptr : (extended ? new_extended_polynomial(c) : new_level_polynomial(c)));
    Poly* step_out = last ? out : next.get();
    const int change = parameters.get_rescale_exponent_change(j);
    if (change < 0) {
      lower_exponent_step(step_in, step_out, j, c, extended);
    } else if (change > 0) {
      raise_exponent_step(step_in, step_out, j, c, extended);
    } else {
      drop_prime_step(step_in, step_out, j, c, extended);
    }
    // The consumed temporary goes now, behind the step that read it.
    previous.replace(next.take());
  }
}

void CKKSEngineCore::raise_to_wide_index(const Poly* in, Poly* out) {
  const int a = in->get_backend_index();
  const bool extended = is_extended_basis(DataFlags{out->get_flags()});
  raise_exponent_step(in, out, a, parameters.wide_index(a), extended);
}

void CKKSEngineCore::lower_to_main_index(const Poly* in, Poly* out) {
  const int a = in->get_backend_index();
  const bool extended = is_extended_basis(DataFlags{out->get_flags()});
  lower_exponent_step(in, out, a, parameters.main_index(a), extended);
}

void CKKSEngineCore::lower_exponent_step(const Poly* in, Poly* out, int a, int b, bool extended) {
  const int f = parameters.get_power_of_two_exponent(a) - parameters.get_power_of_two_exponent(b);
  const int d_a = parameters.get_prime_count(a, extended);
  const int d_b = parameters.get_prime_count(b, extended);
  // F^-1 = (2^f)^-1 for a's odd primes, from its position 1 on.
  const std::int64_t* k = tables.get_rescale_constants(a, b);
  const int n = get_coeff_count();
  ScopedRelease<Polynomial> t3(*this, new_single_limb_polynomial());
  ScopedRelease<Polynomial> t4(*this, new_single_limb_polynomial());

  complete_staged_work();
  const long* x0 = in->get_limb(0);
  long* low = t4.get()->get_limb(0);
  const std::uint64_t mask = low_bits(f);
  for_each_coefficient(n, [&](int j) { low[j] = static_cast<long>(static_cast<std::uint64_t>(x0[j]) & mask); });

  if (d_a == d_b) {
    // The power-of-two limb stays: it is shifted, rounding on bit f - 1.
    long* round_bit = t3.get()->get_limb(0);
    long* target = out->get_limb(0);
    for_each_coefficient(n, [&](int j) {
      round_bit[j] = (x0[j] >> (f - 1)) & 1;
      target[j] = x0[j] >> f;
    });
    sub_tiled(in, t4.get(), out, {.index = b, .shift = 1, .limb_count = d_b - 1, .x_first = 1, .out_first = 1});
    reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});
    // The constants have no entry for the power-of-two position: the odd
    // limb i takes entry i - 1.
    mont_enter_odd_limbs(out, out, k, {.index = b, .limb_count = d_b - 1, .x_first = 1});
  } else {
    // The whole power-of-two limb is divided out.
    get_rounder(in, t3.get(), {.index = a});
    sub_tiled(in, t4.get(), out, {.index = b, .limb_count = d_b, .x_first = d_a - d_b});
    reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});
    mont_enter(out, out, k, {.index = b, .limb_count = d_b});
  }
  add_tiled(out, t3.get(), out, {.index = b, .limb_count = d_b});
  reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});
  t4.release();
  t3.release();
}

void CKKSEngineCore::raise_exponent_step(const Poly* in, Poly* out, int a, int b, bool extended) {
  const int e_a = parameters.get_power_of_two_exponent(a);
  const int shift = parameters.get_power_of_two_exponent(b) - e_a;
  const int d_a = parameters.get_prime_count(a, extended);
  const int d_b = parameters.get_prime_count(b, extended);
  // Entry 0 (the power-of-two position) is unused; 2^shift * R for the odd primes.
  const std::int64_t* k = tables.get_rescale_constants(a, b);

  int first_odd = 0;
  if (d_a == d_b) {
    complete_staged_work();
    const long* x0 = in->get_limb(0);
    long* target = out->get_limb(0);
    const std::uint64_t mask = low_bits(e_a);
    for_each_coefficient(get_coeff_count(), [&](int j) {
      target[j] = static_cast<long>((static_cast<std::uint64_t>(x0[j]) & mask) << shift);
    });
    first_odd = 1;
  } else {
    // The source has no power-of-two limb: x * 2^e_b is 0 modulo 2^e_b.
    zero_fill(out, {.limb_count = 1});
  }
  mont_enter(in, out, k, {.index = b, .shift = 1, .limb_count = d_b - 1, .x_first = first_odd, .out_first = 1});
  reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});
}

void CKKSEngineCore::drop_prime_step(const Poly* in, Poly* out, int a, int b, bool extended) {
  const int d_b = parameters.get_prime_count(b, extended);
  // Entry 0 is p^-1 mod 2^e, then p^-1 * R for the odd primes of b.
  const std::int64_t* k = tables.get_rescale_constants(a, b);
  const auto power = static_cast<std::int64_t>(*tables.get_moduli(b, false));
  const auto twice_power = static_cast<std::int64_t>(*tables.get_twice_moduli(b, false));
  const int n = get_coeff_count();
  ScopedRelease<Polynomial> t3(*this, new_single_limb_polynomial());
  ScopedRelease<Polynomial> t4(*this, new_single_limb_polynomial());

  get_rounder(in, t3.get(), {.index = a, .shift = 1, .x_first = 1});
  copy(in, t4.get(), {.limb_count = 1, .x_first = 1});

  complete_staged_work();
  const long* x0 = in->get_limb(0);
  const long* x1 = in->get_limb(1);
  long* target = out->get_limb(0);
  for_each_coefficient(n, [&](int j) {
    std::int64_t v = x0[j] - (x1[j] & (power - 1));
    if (v < 0) v += twice_power;
    target[j] = v;
  });
  sub_tiled(in, t4.get(), out, {.index = b, .shift = 1, .limb_count = d_b - 1, .x_first = 2, .out_first = 1});
  reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});

  complete_staged_work();
  const std::uint64_t inverse = static_cast<std::uint64_t>(k[0]);
  // Products modulo 2^e, e <= 60, wrap correctly in 64 bits.
  for_each_coefficient(n, [&](int j) {
    target[j] = static_cast<long>((static_cast<std::uint64_t>(target[j]) * inverse) & (power - 1));
  });
  mont_enter(out, out, k, {.index = b, .shift = 1, .limb_count = d_b - 1, .x_first = 1, .out_first = 1});
  add_tiled(out, t3.get(), out, {.index = b, .limb_count = d_b});
  reduce_2q_to_q(out, out, {.index = b, .limb_count = d_b});
  t4.release();
  t3.release();
}

}  // namespace korvan::fhe
