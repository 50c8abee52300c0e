#pragma once

#include <cmath>
#include <cstdint>

#include "fhe/math/host_device.h"

namespace korvan::fhe {

// Element steps of the FFT and encoding kernels, shared with their device
// twins. A complex value is a (re, im) pair of doubles; complex entry i of an
// array of doubles is at 2i, 2i + 1.

// floor(log2 n); 0 for n < 2.
KORVAN_HD int floor_log2(std::int64_t n) {
  int bits = 0;
  while (n > 1) {
    n >>= 1;
    ++bits;
  }
  return bits;
}

// The low `bits` bits of i reversed (bits in [0, 32]); higher bits are dropped.
// Reverses all 32 bits by swapping ever smaller halves, then shifts down.
KORVAN_HD std::uint32_t reverse_low_bits(std::uint32_t i, int bits) {
  if (bits <= 0) return 0;
  i = ((i >> 1) & 0x55555555u) | ((i & 0x55555555u) << 1);
  i = ((i >> 2) & 0x33333333u) | ((i & 0x33333333u) << 2);
  i = ((i >> 4) & 0x0F0F0F0Fu) | ((i & 0x0F0F0F0Fu) << 4);
  i = ((i >> 8) & 0x00FF00FFu) | ((i & 0x00FF00FFu) << 8);
  i = (i >> 16) | (i << 16);
  return i >> (32 - bits);
}

// Radix-2 butterfly (u, v) -> (u + w*v, u - w*v) with the plain complex product
// (wr*vr - wi*vi, wi*vr + wr*vi), so that host and device round alike.
KORVAN_HD void fft_butterfly(double& ur, double& ui, double& vr, double& vi, double wr, double wi) {
  const double tr = wr * vr - wi * vi;
  const double ti = wi * vr + wr * vi;
  const double ar = ur;
  const double ai = ui;
  ur = ar + tr;
  ui = ai + ti;
  vr = ar - tr;
  vi = ai - ti;
}

// Angle 2i * step of the twist and skew by e^(+-i*pi*k/M); 2i is an int32.
KORVAN_HD void twist_sin_cos(std::int32_t i, double step, double* s, double* c) {
  const double t = static_cast<double>(2 * i) * step;
  sincos(t, s, c);
}

// Re(z * e^(i*t)) * scale for z = (re, im).
KORVAN_HD double twist_element(double re, double im, std::int32_t i, double step, double scale) {
  double s;
  double c;
  twist_sin_cos(i, step, &s, &c);
  return (c * re - s * im) * scale;
}

// x * e^(i*t) into out[0], out[1].
KORVAN_HD void skew_element(double x, std::int32_t i, double step, double* out) {
  double s;
  double c;
  twist_sin_cos(i, step, &s, &c);
  out[0] = x * c;
  out[1] = x * s;
}

// Slot value (re, im) to complex position p of an array of `length` doubles
// and its conjugate to the mirror position length/2 - 1 - p (odd exponent
// -(2p + 1)). Negating im flips its sign bit, so +0 becomes -0.
KORVAN_HD void pre_permute_element(double re, double im, std::uint64_t p, double* y, std::int64_t length) {
  const auto q = static_cast<std::int64_t>(p);
  y[2 * q] = re;
  y[2 * q + 1] = im;
  y[length - 2 * q - 2] = re;
  y[length - 2 * q - 1] = -im;
}

// Real slot value: (x, 0) at both positions.
KORVAN_HD void pre_permute_real_element(double x, std::uint64_t p, double* y, std::int64_t length) {
  const auto q = static_cast<std::int64_t>(p);
  y[2 * q] = x;
  y[2 * q + 1] = 0.0;
  y[length - 2 * q - 2] = x;
  y[length - 2 * q - 1] = 0.0;
}

// The slot a decoded FFT position goes to: the low 32 bits of its table entry, signed.
KORVAN_HD std::int32_t slot_of_entry(std::uint64_t entry) { return static_cast<std::int32_t>(entry); }

// Complex entry i of x (pairs) to its slot v = slot_of_entry(entry) when v < count:
// y[v] = Re x_i * scale. Entries of no slot (v >= count) are skipped.
KORVAN_HD void permute_after_ifft_real_element(const double* x, double* y, std::uint64_t entry, std::int64_t i,
                                               std::int32_t count, double scale) {
  const std::int32_t v = slot_of_entry(entry);
  if (v < count) y[v] = x[2 * i] * scale;
}

// As above with both parts: slot v of y (pairs) = x_i * scale.
KORVAN_HD void permute_after_ifft_complex_element(const double* x, double* y, std::uint64_t entry, std::int64_t i,
                                                  std::int32_t count, double scale) {
  const std::int32_t v = slot_of_entry(entry);
  if (v < count) {
    y[2 * static_cast<std::int64_t>(v)] = x[2 * i] * scale;
    y[2 * static_cast<std::int64_t>(v) + 1] = x[2 * i + 1] * scale;
  }
}

// One double of an FFT vector of n complex entries divided by n.
KORVAN_HD double normalize_element(double x, std::int32_t n) { return x / static_cast<double>(n); }

}  // namespace korvan::fhe
