#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/math/montgomery.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/release_job.h"

namespace korvan::fhe {

class ComplexDoublePolynomial;
class CudaDeviceContext;
class DoublePolynomial;
class Polynomial;
class RandomSampler;

// The "gpu" back end: jobs kept in call order, each with the context that was
// current when it was built. Nothing touches the device before flush(), which
// launches every job on its context's stream in that order, deletes them and
// waits once per stream used. Stream order stands in for dependency tracking.
// Only the engine's calling thread uses the queue.
class CudaJobQueue {
 public:
  using Entry = std::pair<std::unique_ptr<Job>, CudaDeviceContext*>;

  // N = 2^log_n; fft_length = 2^log_fft_length (twice the slot count).
  CudaJobQueue(CudaDeviceContext* current, int threads_per_block, int grid_size_multiplier, int log_n,
               int log_fft_length);
  // Launches nothing and waits for nothing. Pending releases are still
  // performed: the objects were handed over, and no launched work reads them.
  ~CudaJobQueue();

  CudaJobQueue(const CudaJobQueue&) = delete;
  CudaJobQueue& operator=(const CudaJobQueue&) = delete;

  // Appends the job with the current context and takes it over; if the append
  // throws, the job is deleted.
  void enqueue(std::unique_ptr<Job> job);

  // The primitives. Each takes the arguments of the scheduler's operation of
  // the same name, with device arrays for every table, builds the same job
  // (N, M = fft_length and their logs from the queue) and enqueues it. No
  // device call happens here.
  using Poly = PolynomialBaseInterface<long>;
  using Moduli = const std::uint64_t*;
  using Complex = std::complex<double>;

  void mont_mult(const Poly* x, const Poly* y, Poly* out, Moduli q, Moduli qinv, int limbs, int x_offset,
                 int y_offset);
  void mont_enter(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs, int count, int x_offset,
                  int out_offset);
  void make_signed(const Poly* x, Poly* out, Moduli q, Moduli half, int limbs, int count);
  void mont_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, int limbs);
  void reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs);
  void add_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs);
  void sub_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limbs, int x_offset, int out_offset);
  void get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb);
  void mont_enter_tiled(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs, int source_limb,
                        int out_offset);
  void mont_enter_tiled_add(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q, Moduli qinv, int limbs,
                            int source_limb, int out_offset);
  void mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli bound, Moduli q, Moduli qinv,
                                           int limbs, int source_limb, int out_offset);
  void mont_mult_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, Moduli qinv, int limbs,
                     int x_offset, int y_offset);
  void mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli c, Moduli bound, Moduli q,
                                     Moduli qinv, int limbs, int x_offset, int y_offset, int out_offset);
  void mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, Moduli c, Moduli bound, Moduli q, Moduli qinv,
                            int limbs, int x_offset, int tile_limb, int out_offset);
  void mont_enter_exit(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs);
  void mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, Moduli c, Moduli q, Moduli qinv, int limbs);
  void mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limbs,
                               int x_offset, int y_offset, int out_offset);
  void mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limbs);
  void make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count);
  void tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limbs, int count, int source_limb,
                                    int out_offset);
  void negate_make_unsigned(const Poly* x, Poly* out, Moduli q, int limbs);
  void add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limbs);
  void concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, Moduli q, int limbs);
  void copy(const Poly* x, Poly* out, int limbs, int x_offset, int out_offset);
  void copy_to_polynomial(const std::int64_t* source, Polynomial* out, int limbs);
  void zero_fill(Poly* p, int limbs, int count, int limb_offset);
  void compress_polynomial(const Poly* x, Poly* out, int limbs);
  void decompress_polynomial(const Poly* x, Poly* out, int limbs);
  void rotate_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, const std::int32_t* sign,
                         int limbs);
  void permute_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, int limbs);
  void ntt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs, int x_offset,
           int out_offset);
  void intt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limbs, int x_offset,
            int out_offset);
  void round(const DoublePolynomial* x, Polynomial* out, int limbs);
  void cast_int64_to_double(const Polynomial* x, DoublePolynomial* out, int rows);

  // Sampling, from the sampler's device copies of its states and table.
  void discrete_gaussian(Polynomial* out, const RandomSampler& sampler);
  void uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range, int offset,
                            int limb_index);

  // Encoding and decoding steps over fft_length values.
  void pre_permute(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index);
  void pre_permute_complex(const ComplexDoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index);
  // In place: data is the job's only input and its output.
  void bit_reversal_permute(Complex* data);
  void fft(const Complex* x, Complex* out, const Complex* roots);
  // The same job; the caller passes the inverse root table.
  void inverse_fft(const Complex* x, Complex* out, const Complex* roots);
  void normalize(const Complex* x, Complex* out);
  void apply_twister(const DoublePolynomial* x, DoublePolynomial* out, double angle_step, double scale);
  void apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, double angle_step);
  void double_to_rns(const double* x, Polynomial* out, Moduli q, int limbs, int first_limb);
  void permute_after_ifft_to_double(const double* x, double* out, const std::uint64_t* index, double scale);
  void permute_after_ifft_to_complex_double(const double* x, Complex* out, const std::uint64_t* index, double scale);

  // The jobs only this queue builds. rns_to_double decodes with a
  // DecodeParameters device copy (Q, Q/2, the CRT basis rows and their word
  // counts) and the core's 128-bit scratch.
  void rns_to_double(const Polynomial* x, double* out, Moduli q, uint128* scratch, const uint128* product,
                     int product_count, const uint128* half_product, int half_product_count,
                     const uint128* const* crt_basis, int crt_basis_count, const int* crt_basis_word_counts,
                     std::uint64_t montgomery_constant, int limbs);
  // The largest absolute value of fft_length values, into a host double.
  void max_absolute(const DoublePolynomial* x, double* host_result);
  void fill_double(double* data, int count, int offset, double value);
  void fill_complex_double(Complex* data, int count, int offset, double real, double imaginary);
  // The a*b diagonals of an (a*b) x (a*b) matrix.
  void extract_double_diagonals(const double* matrix, double* out, int a, int b);
  void extract_complex_double_diagonals(const Complex* matrix, Complex* out, int a, int b);

  // Deletes the object when flush() reaches it, after every earlier job was
  // launched (device memory is then freed behind that work on its stream). If
  // queueing throws, the object is left alone.
  template <class T>
  void release(T* object) {
    enqueue(std::make_unique<ReleaseJob<T>>(object));
  }

  // Launches every job in queue order, deletes them all, then synchronises
  // each context used once, in increasing pointer order. If a launch throws,
  // the jobs after it are not launched; the releases not yet run are performed,
  // every job is deleted and the queue emptied before the exception propagates,
  // so no job can ever run twice. Does nothing on an empty queue.
  void flush();

  // For an operation that failed before its flush: drops every queued job
  // unlaunched, performing the pending releases in queue order.
  void discard() noexcept;

  CudaDeviceContext* get_current() const { return current; }
  // Jobs already queued keep the context they were built with.
  void set_current(CudaDeviceContext* context) { current = context; }
  int get_threads_per_block() const { return threads_per_block; }
  int get_grid_size_multiplier() const { return grid_size_multiplier; }
  int get_n() const { return N; }
  int get_log_n() const { return log_n; }
  int get_fft_length() const { return fft_length; }
  int get_log_fft_length() const { return log_fft_length; }
  const std::vector<Entry>& get_jobs() const { return jobs; }

 private:
  CudaDeviceContext* current;
  int threads_per_block;
  int grid_size_multiplier;
  int N;
  int log_n;
  int fft_length;
  int log_fft_length;
  std::vector<Entry> jobs;
};

}  // namespace korvan::fhe
