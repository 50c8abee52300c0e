// Encoding of slot values into plaintexts and decoding back, the padding
// helpers of the engine's callers, and the imaginary-unit plaintext.
//
// Encoding: slot values -> FFT positions -> M-point complex FFT -> M real
// coefficients (twisted, times the level's double factor) -> residues, then
// times the level's multipliers, so the plaintext holds the values times the
// level's encoding scale. Decoding runs the chain backwards from the centred
// CRT values.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/data/unit_plaintext.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/decode_parameters.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/math/polynomial.h"
#include "fhe/math/rns_conversion.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Encodings of at most this many limbs are too small to gain from the pool.
constexpr int kLargestSerialEncoding = 17;

// Largest twisted magnitude that is rounded once and broadcast to every
// prime; beyond it each value is converted per prime.
const double kRoundingLimit = std::ldexp(1.0, 59);

// Views the 2M doubles of p as M complex values, since std::complex<double> has the layout of two
// doubles.
std::complex<double>* as_complex(DoublePolynomial* p) { return reinterpret_cast<std::complex<double>*>(p->get_data()); }

// The odd primes of an index start at limb 0, except in the power-of-two-
// modulus mode, where limb 0 holds residues modulo 2^e.
bool has_power_of_two_limb(const CKKSTables& tables, int index) { return tables.get_moduli(index, false)[0] % 2 == 0; }

// In the power-of-two-modulus mode the multiplier of limb 0 is applied here,
// on host words (the mode never runs on the device).
void scale_power_of_two_limb(Polynomial* p, int m, std::uint64_t q0, bool extra_top, std::uint64_t top_prime,
                             std::int64_t shift) {
  // q0 is a power of two, so masking with q0 - 1 keeps the value modulo q0. For q0 = 2^8 the mask
  // is 0xFF.
  const auto mask = q0 - 1;
  long* limb = p->get_limb(0);
  if (extra_top) {
    // Limb 1 holds the value modulo the first odd prime; its multiple of the
    // top prime is what the power-of-two limb keeps.
    long* next = p->get_limb(1);
    for (int j = 0; j < m; ++j) {
      const auto word = static_cast<std::uint64_t>(next[j]);
      // The 128-bit product keeps the low 64 bits exact before masking. Limb 1 is then zeroed, so
      // only the power-of-two limb carries this part.
      limb[j] = static_cast<long>(static_cast<std::uint64_t>(static_cast<uint128>(word) * top_prime) & mask);
      next[j] = 0;
    }
    return;
  }
  // Otherwise limb 0 is multiplied by 2^shift modulo q0. With q0 = 256 and shift 3, a word of 5
  // becomes 40.
  for (int j = 0; j < m; ++j) limb[j] = static_cast<long>((static_cast<std::uint64_t>(limb[j]) << shift) & mask);
}

// The product of the first `count` moduli of the index.
long double modulus_product(const CKKSTables& tables, int index, int count) {
  const std::uint64_t* q = tables.get_moduli(index, false);
  // The product is compared against long double scales. If it overflows to infinity, any finite
  // scale passes the check.
  long double product = 1;
  for (int i = 0; i < count; ++i) product *= static_cast<long double>(q[i]);
  return product;
}

}  // namespace

bool CKKSEngineCore::encoding_bypasses_thread_pool(int count) const {
  // This applies only when a scheduler exists. With 17 limbs or fewer the encoders skip the pool,
  // while 18 limbs use it.
  return job_scheduler != nullptr && count <= kLargestSerialEncoding;
}

DoublePolynomial* CKKSEngineCore::pre_permute(const DoublePolynomial* in) {
  const int s = get_slot_count();
  const std::uint64_t* table = table_view().get_inverse_slot_permutation();
  // The output is 4S doubles. ScopedRelease returns it to the core if the dispatch throws, and
  // take hands it to the caller.
  ScopedRelease<DoublePolynomial> out(*this, new_double_polynomial(4 * s));
  DoublePolynomial* target = out.get();
  const auto staged = [&](auto& back_end) { back_end.pre_permute(in, target, table); };
  dispatch(staged, staged,
           [&](const SerialExecutor&) { pre_permute_cpu(in->get_data(), target->get_data(), table, 4 * s, 0, s); });
  return out.take();
}

DoublePolynomial* CKKSEngineCore::pre_permute_complex(const ComplexDoublePolynomial* in) {
  const int s = get_slot_count();
  const std::uint64_t* table = table_view().get_inverse_slot_permutation();
  ScopedRelease<DoublePolynomial> out(*this, new_double_polynomial(4 * s));
  DoublePolynomial* target = out.get();
  const auto staged = [&](auto& back_end) { back_end.pre_permute_complex(in, target, table); };
  dispatch(staged, staged, [&](const SerialExecutor&) {
    pre_permute_complex_cpu(in->get_data(), target->get_data(), table, 4 * s, 0, s);
  });
  return out.take();
}

void CKKSEngineCore::permute_after_ifft_to_double(const DoublePolynomial* in, double* out, long double scale) {
  const int s = get_slot_count();
  const int m = get_fft_length();
  const std::uint64_t* table = table_view().get_slot_permutation();
  // The reciprocal is formed in long double and only then narrowed to double. The kernels receive
  // this factor, not the scale.
  const auto factor = static_cast<double>(1.0L / scale);
  const auto staged = [&](auto& back_end) {
    back_end.permute_after_ifft_to_double(in->get_data(), out, table, factor);
  };
  dispatch(staged, staged, [&](const SerialExecutor&) {
    permute_after_ifft_to_double_cpu(in->get_data(), out, table, s, 0, m, factor);
  });
}

void CKKSEngineCore::permute_after_ifft_to_complex_double(const DoublePolynomial* in, std::complex<double>* out,
                                                          long double scale) {
  const int s = get_slot_count();
  const int m = get_fft_length();
  const std::uint64_t* table = table_view().get_slot_permutation();
  const auto factor = static_cast<double>(1.0L / scale);
  const auto staged = [&](auto& back_end) {
    back_end.permute_after_ifft_to_complex_double(in->get_data(), out, table, factor);
  };
  dispatch(staged, staged, [&](const SerialExecutor&) {
    permute_after_ifft_to_complex_double_cpu(in->get_data(), out, table, s, 0, m, factor);
  });
}

void CKKSEngineCore::rns_to_double(const Polynomial* poly, double* out, const DecodeParameters* dp, int index,
                                   int count) {
  // The device path reads dp's device copy and the tables' decoding scratch, so dp must have been
  // uploaded first; decode_to_double_polynomial does this when use_cuda is set.
  const std::uint64_t* q = table_view().get_moduli(index);
  dispatch(
      [&](JobScheduler& scheduler) {
        scheduler.rns_to_double(poly, out, q, dp->product, dp->half_product, dp->crt_basis.data(),
                                dp->montgomery_constant, count);
      },
      [&](auto& queue) {
        const DecodeDeviceCopy& copy = dp->device_copy;
        queue.rns_to_double(poly, out, q, tables.get_decoding_scratch(), copy.product(), copy.product_count(),
                            copy.half_product(), copy.half_product_count(), copy.crt_basis(), copy.crt_basis_count(),
                            copy.crt_basis_slot_counts(), dp->montgomery_constant, count);
      },
      [&](const SerialExecutor& serial) {
        serial.rns_to_double(poly, out, q, dp->product, dp->half_product, dp->crt_basis.data(), dp->montgomery_constant,
                             count);
      });
}

// ---------------------------------------------------------------------------
// Encoding
// ---------------------------------------------------------------------------

namespace {

// The steps after the slot values are placed at their FFT positions; `place`
// makes that vector (M complex values as 2M doubles).
template <class Place>
UnitPlaintext* encode_steps(CKKSEngineCore& core, Place&& place, DataFlags flags, int level, bool extended) {
  const CKKSParameters& parameters = core.get_parameters();
  const CKKSTables& tables = core.get_tables();
  const int n = core.get_coeff_count();
  const int m = core.get_fft_length();

  // extended adds the special primes to the limb count and sets the ExtendedBasis flag.
  const int index = parameters.level_to_index(level);
  const long double scale = tables.get_encoding_scale(level);
  const double factor = tables.get_encoding_normalized_scale(level);
  if (extended) flags |= DataFlags::ExtendedBasis;
  int r = parameters.get_prime_count(index, extended);
  // This keeps the limb count from before the extra-top adjustment below; the final widening into
  // the target uses it.
  const int full_limbs = r;
  // Each level's scale factor squares the one above it, which can overflow
  // (to infinity in the low levels of the largest ring): such a plaintext
  // would hold garbage that no decoder accepts.
  if (!(scale <= modulus_product(tables, index, r)) || !std::isfinite(factor)) {
    throw std::invalid_argument("Overflow due to large ckks_scale and small unit plaintext modulus.");
  }

  ScopedRelease<UnitPlaintext> pt(core, core.new_unit_plaintext(flags, index, 1, scale));
  Polynomial* target = core.get_polynomial(pt.get(), 0);
  // When N differs from M, the encoding works on an M-word copy and widens it into the N-word
  // target at the end.
  const bool sparse = n != m;
  ScopedRelease<Polynomial> compact(core, sparse ? core.new_polynomial(index, r, flags, m) : nullptr);
  Polynomial* p = sparse ? compact.get() : target;

  // The extra top level of a one-more-level preset encodes onto the level
  // below and multiplies by its own top prime, which it is then divisible by.
  int u = 0;
  int e = index;
  bool extra_top = false;
  std::uint64_t top_prime = 0;
  // This applies only at index 0 of a preset with one more level. In the power-of-two mode limb 0
  // is the 2^e limb, so the top prime sits at limb 1.
  if (index == 0 && parameters.has_one_more_level()) {
    const bool power_of_two = parameters.get_power_of_two_exponent(0) != 0;
    top_prime = tables.get_moduli(0, false)[power_of_two ? 1 : 0];
    // Taken only when the scale is at least the top prime times the default scale. Then r drops by
    // one, writes start at limb 1, and the tables of the level below are used.
    if (scale >= static_cast<long double>(static_cast<double>(top_prime) * tables.get_default_scale())) {
      // Outside the power-of-two mode, the top prime's limb 0 is zeroed here. In that mode
      // scale_power_of_two_limb fills limb 0 instead.
      if (!power_of_two) core.zero_fill(p, {.limb_count = 1, .word_count = m});
      r -= 1;
      e = parameters.level_to_index(level - 1);
      u = 1;
      extra_top = true;
    }
  }

  ScopedRelease<DoublePolynomial> z(core, place());
  std::complex<double>* values = as_complex(z.get());
  core.barrier();
  // These run in place on the 2M doubles produced by place: bit reversal, FFT, normalisation, and
  // then the twist into a new buffer scaled by factor.
  core.bit_reversal_permute(values);
  core.fft(values, values);
  core.normalize(values, values);
  ScopedRelease<DoublePolynomial> y(core, core.apply_twister(z.get(), factor));
  // The staged jobs read z, so they must run before z is deleted.
  core.flush();
  delete z.take();
  double largest = 0;
  core.max_absolute(y.get(), &largest);
  // largest is a local host double, so the flush must happen before it is compared.
  core.flush();

  // Above 2^59 each prime gets its own conversion from double. Otherwise one rounded integer limb
  // is tiled over all r limbs.
  if (largest > kRoundingLimit) {
    core.double_to_rns(y->get_data(), p, {.index = e, .limb_count = r, .out_first = u});
  } else {
    // One limb of M words holds the rounded values.
    ScopedRelease<Polynomial> rounded(core, core.new_polynomial(index, 1, flags, m));
    core.round(y.get(), rounded.get(), 1);
    core.tile_unsigned_reduce_2q_to_q(rounded.get(), p, {.index = e, .limb_count = r, .out_first = u, .word_count = m});
    rounded.release();
  }

  // These are the per-prime residues of the encoding scale, in the form for the current device
  // mode.
  const LimbConstants multipliers = tables.get_encoding_scale_residues(level, core.uses_cuda());
  if (!has_power_of_two_limb(tables, e)) {
    // Multiplies in place over the r limbs starting at u. With the extra top, u = 1, and limb 0
    // keeps the zeros written above.
    core.mont_enter(p, p, multipliers, {.index = e, .limb_count = r, .x_first = u, .out_first = u, .word_count = m});
  } else {
    // Host words are read below: whatever is staged must have run.
    core.flush();
    // Limb 0 is fixed on the host. The remaining r - 1 odd limbs are then entered starting at limb
    // u + 1, with shift 1 to skip the power-of-two prime.
    scale_power_of_two_limb(p, m, tables.get_moduli(e, false)[0], extra_top, top_prime,
                            tables.get_encoding_scale_shift(level));
    core.mont_enter(
        p, p, multipliers,
        {.index = e, .shift = 1, .limb_count = r - 1, .x_first = u + 1, .out_first = u + 1, .word_count = m});
  }

  if (sparse) {
    // The target is zeroed over full_limbs limbs of N words, and then the compact M-word form is
    // spread into it.
    core.zero_fill(target, {.limb_count = full_limbs, .word_count = n});
    core.decompress_polynomial(p, target, full_limbs);
    compact.release();
  }
  // y goes back to the core, and pt is handed to the caller.
  y.release();
  return pt.take();
}

}  // namespace

UnitPlaintext* CKKSEngineCore::encode_double_slots(const DoublePolynomial* slots, int level, bool extended) {
  const auto place = [&] { return pre_permute(slots); };
  // This limb count is used only to decide whether to bypass the pool.
  const int limbs = parameters.get_prime_count(parameters.level_to_index(level), extended);
  if (encoding_bypasses_thread_pool(limbs)) {
    // The ModeFlagSuspension on use_thread_pool lasts for this call only. The two return paths
    // differ in nothing else.
    const ModeFlagSuspension serial(use_thread_pool);
    return encode_steps(*this, place, DataFlags{}, level, extended);
  }
  return encode_steps(*this, place, DataFlags{}, level, extended);
}

UnitPlaintext* CKKSEngineCore::encode_complex_slots(const ComplexDoublePolynomial* slots, int level, bool extended) {
  const auto place = [&] { return pre_permute_complex(slots); };
  const int limbs = parameters.get_prime_count(parameters.level_to_index(level), extended);
  if (encoding_bypasses_thread_pool(limbs)) {
    const ModeFlagSuspension serial(use_thread_pool);
    return encode_steps(*this, place, complex_data_flags(), level, extended);
  }
  return encode_steps(*this, place, complex_data_flags(), level, extended);
}

UnitPlaintext* CKKSEngineCore::encode_double_buffer(const double* values, int level, bool extended) {
  // Exactly S values are read from values, so shorter inputs must be padded first, as
  // pad_double_buffer does.
  const int s = get_slot_count();
  ScopedRelease<DoublePolynomial> slots(*this, new_double_polynomial(s));
  if (use_cuda) {
    // In gpu mode the slots polynomial lives on the device, so the host values are copied across.
    current_cuda_context()->copy_to_device(values, slots->get_data(), s);
  } else {
    std::copy(values, values + s, slots->get_data());
  }
  // The slots polynomial goes back to the core after encoding, while pt belongs to the caller.
  UnitPlaintext* pt = encode_double_slots(slots.get(), level, extended);
  slots.release();
  return pt;
}

UnitPlaintext* CKKSEngineCore::encode_complex_buffer(const std::complex<double>* values, int level, bool extended) {
  const int s = get_slot_count();
  ScopedRelease<ComplexDoublePolynomial> slots(*this, new_complex_double_polynomial(s));
  if (use_cuda) {
    current_cuda_context()->copy_to_device(values, slots->get_data(), s);
  } else {
    std::copy(values, values + s, slots->get_data());
  }
  UnitPlaintext* pt = encode_complex_slots(slots.get(), level, extended);
  slots.release();
  return pt;
}

UnitPlaintext* CKKSEngineCore::encode_double_vector(const std::vector<double>& values, int level, bool extended) {
  // S values are read from the vector's data; pad_double_vector makes a shorter vector long
  // enough.
  return encode_double_buffer(values.data(), level, extended);
}

UnitPlaintext* CKKSEngineCore::encode_complex_vector(const std::vector<std::complex<double>>& values, int level,
                                                     bool extended) {
  return encode_complex_buffer(values.data(), level, extended);
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

std::pair<long double, DoublePolynomial*> CKKSEngineCore::decode_to_double_polynomial(const UnitPlaintext* pt) {
  const bool extended = is_extended_basis(pt->get_flags());
  const int m = get_fft_length();
  const bool sparse = get_coeff_count() != m;
  // A single limb is rejected only for the input plaintext; the rescaling below can still bring it
  // down to one.
  if (pt->get_limb_count() == 1) throw std::runtime_error("A plaintext needs at least two chains to be decoded.");

  {
    const int index = pt->get_backend_index();
    // This is the same overflow check as in encoding, taken over all primes of the index.
    if (pt->get_scale() > modulus_product(tables, index, parameters.get_prime_count(index, extended))) {
      throw std::invalid_argument("Overflow due to large ckks_scale and small unit plaintext modulus.");
    }
  }

  // Rescale while the result stays above the default scale: fewer primes
  // make a cheaper CRT, and the rescaled copy is ours to change.
  const UnitPlaintext* source = pt;
  // Holds the latest rescaled copy. Each step frees the previous copy after making the next one,
  // and pt itself is never freed here.
  std::optional<ScopedRelease<UnitPlaintext>> rescaled;
  if (!extended) {
    const long double delta = tables.get_default_scale();
    // Extended plaintexts are decoded as they stand. The loop stops at the last index, or once
    // rescaling would not leave the scale above the default scale.
    while (parameters.has_next_index(source->get_backend_index()) && rescaled_scale(source) > delta) {
      ScopedRelease<UnitPlaintext> next(*this, rescale_unit_plaintext(source));
      if (rescaled) rescaled->release();
      source = next.get();
      rescaled.emplace(*this, next.take());
    }
  }
  const long double scale = source->get_scale();
  const int index = source->get_backend_index();
  const int limbs = source->get_limb_count();

  ScopedRelease<DoublePolynomial> out(*this, new_double_polynomial(m));
  // These are the CRT parameters for the final limb count and index.
  ScopedRelease<DecodeParameters> dp(*this, tables.make_decode_parameters(limbs, index).release());
  // The device path of rns_to_double reads the uploaded copy.
  if (use_cuda) dp->upload(current_cuda_context());

  Polynomial* a = get_polynomial(source, 0);
  ScopedRelease<Polynomial> compact(*this, sparse ? new_polynomial(index, limbs, DataFlags{}, m) : nullptr);
  if (sparse) {
    // Narrows the N-word coefficients to M words in a separate compact copy.
    compress_polynomial(a, compact.get(), limbs);
    a = compact.get();
  }

  // With one limb there is no CRT step: the residues are made signed and cast to double directly.
  if (limbs == 1) {
    make_signed(a, a, {.index = index, .word_count = m});
    cast_int64_to_double(a, out.get(), 1);
  } else {
    // Every word is brought back below its prime before the CRT. Both branches work on the M
    // compact words.
    make_unsigned_reduce_2q_to_q(a, a, {.index = index, .limb_count = limbs, .word_count = m});
    if (!has_power_of_two_limb(tables, index)) {
      rns_to_double(a, out->get_data(), dp.get(), index, limbs);
    } else {
      // No back end runs this conversion; the mode is host-only.
      flush();
      // The host conversion takes one row pointer per limb.
      std::vector<const std::int64_t*> rows(static_cast<std::size_t>(limbs));
      for (int i = 0; i < limbs; ++i) rows[static_cast<std::size_t>(i)] = a->get_limb(i);
      // Converts all m words, in the range 0 to m, on the calling thread.
      rns_to_double_pow2(rows.data(), out->get_data(), tables.get_moduli(index, false), dp->product,
                         dp->crt_basis.data(), dp->montgomery_constant, limbs, m, 0, m);
    }
  }

  compact.release();
  if (rescaled) rescaled->release();
  dp.release();
  // The caller owns the returned polynomial. The scale is that of the rescaled source, which may
  // differ from pt's.
  return {scale, out.take()};
}

namespace {

// The decoding steps after the coefficients: skewer, bit reversal, inverse
// FFT, then `finish` writes the slots from the FFT vector and the scale.
template <class Finish>
void decode_steps(CKKSEngineCore& core, const UnitPlaintext* pt, Finish&& finish) {
  // The decoded scale travels with the coefficients to the finish step.
  auto [scale, coefficients] = core.decode_to_double_polynomial(pt);
  ScopedRelease<DoublePolynomial> p(core, coefficients);
  // The skewer writes into a new buffer; the bit reversal and the inverse FFT then run in place on
  // it.
  ScopedRelease<DoublePolynomial> z(core, core.apply_skewer(p.get()));
  std::complex<double>* values = as_complex(z.get());
  core.bit_reversal_permute(values);
  core.inverse_fft(values, values);
  finish(z.get(), scale);
  z.release();
  // p was read by staged jobs, so it is deleted only after the flush.
  core.flush();
  delete p.take();
}

// Decodes S values into out, host memory; in "gpu" mode the device writes a
// device buffer, which is copied out once the decoder's queue is flushed.
template <class T, class Decode>
void decode_into_host(CKKSEngineCore& core, T* out, Decode&& decode) {
  if (!core.uses_cuda()) {
    decode(out);
    return;
  }
  const int s = core.get_slot_count();
  CudaDeviceContext* context = core.current_cuda_context();
  // A device buffer of S elements receives the decode, and it is freed on both paths.
  T* buffer = context->allocate<T>(s);
  try {
    decode(buffer);
    // decode_steps ends with a flush, so the device buffer is complete when it is copied.
    context->copy_to_host(buffer, out, s);
  } catch (...) {
    context->free(buffer);
    throw;
  }
  context->free(buffer);
}

}  // namespace

void CKKSEngineCore::decode_to_double_buffer(const UnitPlaintext* pt, double* out) {
  // In host mode, to is out itself.
  decode_into_host(*this, out, [&](double* to) {
    decode_steps(*this, pt,
                 [&](const DoublePolynomial* z, long double scale) { permute_after_ifft_to_double(z, to, scale); });
  });
}

void CKKSEngineCore::decode_to_complex_buffer(const UnitPlaintext* pt, std::complex<double>* out) {
  decode_into_host(*this, out, [&](std::complex<double>* to) {
    decode_steps(*this, pt, [&](const DoublePolynomial* z, long double scale) {
      permute_after_ifft_to_complex_double(z, to, scale);
    });
  });
}

std::vector<double> CKKSEngineCore::decode_to_double_vector(const UnitPlaintext* pt) {
  // The vector is sized to S before decoding, because the buffer form writes exactly S values.
  std::vector<double> values(static_cast<std::size_t>(get_slot_count()));
  decode_to_double_buffer(pt, values.data());
  return values;
}

std::vector<std::complex<double>> CKKSEngineCore::decode_to_complex_vector(const UnitPlaintext* pt) {
  std::vector<std::complex<double>> values(static_cast<std::size_t>(get_slot_count()));
  decode_to_complex_buffer(pt, values.data());
  return values;
}

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------

const double* CKKSEngineCore::pad_double_buffer(const double* values, int count) {
  const int s = get_slot_count();
  // When S or more values are given, the input pointer itself is returned, not a copy. Otherwise
  // the result is a new S-element buffer that the caller owns.
  if (count >= s) return values;
  if (use_cuda) {
    CudaDeviceContext* context = current_cuda_context();
    double* padded = context->allocate<double>(s);
    try {
      // Copies count values, then fills the remaining S - count elements from position count with
      // zeros; for example, S = 8 and count = 5 fills 3.
      context->copy_on_device(values, padded, count);
      const auto unused = [](auto&) {};
      dispatch(
          unused, [&](auto& queue) { queue.fill_double(padded, s - count, count, 0.0); }, unused);
    } catch (...) {
      context->free(padded);
      throw;
    }
    return padded;
  }
  // The buffer is value-initialised to zero, and a negative count copies nothing.
  auto* padded = new double[static_cast<std::size_t>(s)]();
  std::copy(values, values + std::max(count, 0), padded);
  return padded;
}

const std::complex<double>* CKKSEngineCore::pad_complex_buffer(const std::complex<double>* values, int count) {
  const int s = get_slot_count();
  if (count >= s) return values;
  if (use_cuda) {
    CudaDeviceContext* context = current_cuda_context();
    std::complex<double>* padded = context->allocate<std::complex<double>>(s);
    try {
      context->copy_on_device(values, padded, count);
      const auto unused = [](auto&) {};
      dispatch(
          unused, [&](auto& queue) { queue.fill_complex_double(padded, s - count, count, 0.0, 0.0); }, unused);
    } catch (...) {
      context->free(padded);
      throw;
    }
    return padded;
  }
  auto* padded = new std::complex<double>[static_cast<std::size_t>(s)]();
  std::copy(values, values + std::max(count, 0), padded);
  return padded;
}

namespace {

template <class T>
std::vector<T> padded_copy(const std::vector<T>& values, std::size_t size) {
  // This never truncates: a vector longer than size is returned as it is.
  std::vector<T> copy = values;
  if (copy.size() < size) copy.resize(size, T{});
  return copy;
}

}  // namespace

std::vector<double> CKKSEngineCore::pad_double_vector(const std::vector<double>& values) const {
  return padded_copy(values, static_cast<std::size_t>(get_slot_count()));
}

std::vector<std::complex<double>> CKKSEngineCore::pad_complex_vector(
    const std::vector<std::complex<double>>& values) const {
  return padded_copy(values, static_cast<std::size_t>(get_slot_count()));
}

std::vector<std::int64_t> CKKSEngineCore::pad_long_vector(const std::vector<std::int64_t>& values, int n) const {
  // A negative n counts as zero, so the copy comes back unchanged.
  return padded_copy(values, static_cast<std::size_t>(std::max(n, 0)));
}

std::vector<std::int64_t> CKKSEngineCore::pad_long_vector(const std::vector<std::int64_t>& values) const {
  return pad_long_vector(values, get_slot_count());
}

// ---------------------------------------------------------------------------
// The imaginary unit
// ---------------------------------------------------------------------------

UnitPlaintext* CKKSEngineCore::make_imaginary_integer_plaintext(std::int64_t c, int level) {
  const int index = parameters.level_to_index(level);
  const int n = get_coeff_count();
  const DataFlags flags = complex_data_flags();
  std::unique_ptr<UnitPlaintext> pt;
  {
    // Built in host memory and moved to the device afterwards.
    std::optional<ModeFlagSuspension> host;
    // While a device queue exists, use_cuda is suspended inside this block, so everything below
    // runs on host memory.
    if (cuda_job_queue != nullptr) host.emplace(use_cuda);
    const std::vector<std::int64_t> coefficients = make_imaginary_monomial(c, n);
    ScopedRelease<Polynomial> monomial(*this, new Polynomial(1, static_cast<std::uint16_t>(flags), index, n));
    // Only limb 0 is filled, with the n coefficients.
    std::copy(coefficients.begin(), coefficients.end(), monomial->get_limb(0));
    ScopedRelease<UnitPlaintext> made(*this, new_unit_plaintext(flags, index, 1, 1.0L));
    // The one signed limb is tiled into unsigned residues for the primes of the index.
    tile_unsigned_reduce_2q_to_q(monomial.get(), get_polynomial(made.get(), 0), {.index = index});
    // The flush happens before the plaintext leaves the block and the suspension ends.
    flush();
    pt.reset(made.take());
    delete monomial.take();
  }
  // Once the block has ended, the finished host plaintext is copied to the current device.
  if (cuda_job_queue != nullptr) pt->copy_to_device(current_device_id());
  return pt.release();
}

}  // namespace korvan::fhe
