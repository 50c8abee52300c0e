// Dispatch wrappers of the encoder's steps: conversions between doubles and
// residues, the complex FFT and its helpers, and the diagonal extraction of
// matrix products. Some of them have no scheduler path and run at once
// outside "gpu" mode.

#include <memory>
#include <numbers>
#include <type_traits>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/complex_double_polynomial.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/math/encoding_fft.h"
#include "fhe/math/encoding_kernels.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

// Converts the doubles in a to residues modulo the primes of w.index. Only the window's index,
// limb count and first output limb are read.
void CKKSEngineCore::double_to_rns(const double* a, Polynomial* poly, LimbWindow w) {
  expect_window_reads("double_to_rns", w, kIndexField | kLimbCountField | kOutFirstField);
  w = resolve(w);
  // This check runs after resolve, so a limb count of kLevelPrimes has already become the level's
  // prime count. The limbs from out_first, limb_count of them, must exist in poly.
  expect_limbs(poly, w.out_first, w.limb_count);
  const std::uint64_t* q = table_view().get_moduli(w.index);
  dispatch([&](auto& back_end) { back_end.double_to_rns(a, poly, q, w.limb_count, w.out_first); });
}

// There are no window checks here, and c goes to the back end unchanged.
void CKKSEngineCore::round(const DoublePolynomial* d, Polynomial* poly, int c) {
  dispatch([&](auto& back_end) { back_end.round(d, poly, c); });
}

void CKKSEngineCore::cast_int64_to_double(const Polynomial* poly, DoublePolynomial* d, int c) {
  dispatch([&](auto& back_end) { back_end.cast_int64_to_double(poly, d, c); });
}

void CKKSEngineCore::bit_reversal_permute(std::complex<double>* v) {
  const int m = get_fft_length();
  // The permutation runs in place, with v as both source and destination. The serial form also
  // needs the FFT length m, while the scheduler and queue forms take none.
  dispatch([&](JobScheduler& scheduler) { scheduler.bit_reversal_permute(v, v); },
           [&](CudaJobQueue& queue) { queue.bit_reversal_permute(v); },
           [&](const SerialExecutor&) { bit_reversal_permute_cpu(v, v, m); });
}

void CKKSEngineCore::fft(const std::complex<double>* in, std::complex<double>* out) {
  const std::complex<double>* roots = table_view().get_forward_fft_roots();
  const int m = get_fft_length();
  // One generic lambda serves both the scheduler and the device queue. Only the serial executor
  // takes the length m.
  const auto staged = [&](auto& back_end) { back_end.fft(in, out, roots); };
  dispatch(staged, staged, [&](const SerialExecutor& serial) { serial.fft(in, out, roots, m); });
}

void CKKSEngineCore::inverse_fft(const std::complex<double>* in, std::complex<double>* out) {
  const std::complex<double>* roots = table_view().get_inverse_fft_roots();
  const int m = get_fft_length();
  const auto staged = [&](auto& back_end) { back_end.inverse_fft(in, out, roots); };
  dispatch(staged, staged, [&](const SerialExecutor& serial) { serial.ifft(in, out, roots, m); });
}

void CKKSEngineCore::normalize(const std::complex<double>* in, std::complex<double>* out) {
  const int m = get_fft_length();
  const auto staged = [&](auto& back_end) { back_end.normalize(in, out); };
  dispatch(staged, staged, [&](const SerialExecutor&) {
    // The complex values are read as pairs of doubles, real part first. std::complex<double>
    // guarantees that layout.
    normalize_cpu(reinterpret_cast<const double*>(in), reinterpret_cast<double*>(out), m);
  });
}

DoublePolynomial* CKKSEngineCore::apply_twister(const DoublePolynomial* in, double scale) {
  const int m = get_fft_length();
  // The step angle is -pi/(2M), so for M = 4 it is -pi/8. apply_skewer uses the same magnitude
  // with the opposite sign.
  const double step = -std::numbers::pi / (2.0 * m);
  // The output holds 2M doubles, which are M complex values. The unique_ptr frees it if a dispatch
  // throws, and release hands ownership to the caller.
  std::unique_ptr<DoublePolynomial> out(new_double_polynomial(2 * m));
  DoublePolynomial* target = out.get();
  const auto staged = [&](auto& back_end) { back_end.apply_twister(in, target, step, scale); };
  dispatch(staged, staged,
           [&](const SerialExecutor&) { apply_twister_cpu(in->get_data(), target->get_data(), m, 0, step, scale); });
  return out.release();
}

DoublePolynomial* CKKSEngineCore::apply_skewer(const DoublePolynomial* in) {
  const int m = get_fft_length();
  const double step = std::numbers::pi / (2.0 * m);
  std::unique_ptr<DoublePolynomial> out(new_double_polynomial(2 * m));
  DoublePolynomial* target = out.get();
  const auto staged = [&](auto& back_end) { back_end.apply_skewer(in, target, step); };
  dispatch(staged, staged, [&](const SerialExecutor& serial) { serial.apply_skewer(in, target, m, step); });
  return out.release();
}

void CKKSEngineCore::max_absolute(const DoublePolynomial* d, double* out) {
  // The scheduler and serial slots both run serial_executor's version at once on the calling
  // thread, so out is written before return. Only the device queue stages the work.
  const auto at_once = [&](auto&) { serial_executor->max_absolute(d, out); };
  dispatch(
      at_once, [&](auto& queue) { queue.max_absolute(d, out); }, at_once);
}

template <class T>
T* CKKSEngineCore::extract_diagonals(const T* a, int b, int t) {
  // T is double or std::complex<double> in the four wrappers below, and this choice picks the
  // matching kernel at compile time.
  constexpr bool is_real = std::is_same_v<T, double>;
  // The output holds b*b*t*t elements, computed in size_t. For example, b = 2 and t = 3 give 36.
  const std::size_t count = static_cast<std::size_t>(b) * b * t * t;
  if (use_cuda) {
    CudaDeviceContext* context = current_cuda_context();
    // In gpu mode the result is device memory from the current context. It is freed here only if
    // dispatch throws; otherwise the caller owns it.
    T* out = context->allocate<T>(static_cast<std::int64_t>(count));
    try {
      // The scheduler and serial slots do nothing, so this branch relies on the queue slot.
      const auto unused = [](auto&) {};
      dispatch(
          unused,
          [&](auto& queue) {
            if constexpr (is_real) {
              queue.extract_double_diagonals(a, out, b, t);
            } else {
              queue.extract_complex_double_diagonals(a, out, b, t);
            }
          },
          unused);
    } catch (...) {
      context->free(out);
      throw;
    }
    return out;
  }
  // No scheduler path: at once, on the calling thread.
  std::unique_ptr<T[]> out(new T[count]());
  // On the host path the array is value-initialised to zeros and filled on the calling thread.
  // release passes the new[] array to the caller.
  if constexpr (is_real) {
    serial_executor->extract_double_diagonals(a, out.get(), b, t);
  } else {
    serial_executor->extract_complex_double_diagonals(a, out.get(), b, t);
  }
  return out.release();
}

template <class T>
T* CKKSEngineCore::extract_diagonals_from_vector(const std::vector<T>& a, int b, int t) {
  // In host mode the vector's storage is read directly. In gpu mode the vector is first copied
  // into device memory, because extract_diagonals then reads a as device data.
  if (!use_cuda) return extract_diagonals(a.data(), b, t);
  const int count = static_cast<int>(a.size());
  CudaDeviceContext* context = current_cuda_context();
  if constexpr (std::is_same_v<T, double>) {
    // The staging polynomial is released on both the normal and the throwing path. The returned
    // diagonals live in separate memory from it.
    DoublePolynomial* matrix = new_double_polynomial(count);
    T* out = nullptr;
    try {
      context->copy_to_device(a.data(), matrix->get_data(), count);
      out = extract_diagonals(static_cast<const T*>(matrix->get_data()), b, t);
    } catch (...) {
      release_double_polynomial(matrix);
      throw;
    }
    release_double_polynomial(matrix);
    return out;
  } else {
    ComplexDoublePolynomial* matrix = new_complex_double_polynomial(count);
    T* out = nullptr;
    try {
      context->copy_to_device(a.data(), matrix->get_data(), count);
      out = extract_diagonals(static_cast<const T*>(matrix->get_data()), b, t);
    } catch (...) {
      release_complex_double_polynomial(matrix);
      throw;
    }
    release_complex_double_polynomial(matrix);
    return out;
  }
}

double* CKKSEngineCore::extract_double_diagonals(const double* a, int b, int t) { return extract_diagonals(a, b, t); }

double* CKKSEngineCore::extract_double_diagonals_from_vector(const std::vector<double>& a, int b, int t) {
  return extract_diagonals_from_vector(a, b, t);
}

std::complex<double>* CKKSEngineCore::extract_complex_double_diagonals(const std::complex<double>* a, int b, int t) {
  return extract_diagonals(a, b, t);
}

std::complex<double>* CKKSEngineCore::extract_complex_double_diagonals_from_vector(
    const std::vector<std::complex<double>>& a, int b, int t) {
  return extract_diagonals_from_vector(a, b, t);
}

}  // namespace korvan::fhe
