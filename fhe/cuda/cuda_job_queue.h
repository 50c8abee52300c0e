#pragma once

// The road through fhe/cuda: core -> CudaJobQueue (JobBuilders builds the job)
// -> Job -> launch on its CudaDeviceContext's stream -> kernel, one wait per stream.

#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "fhe/math/montgomery.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/job_builders.h"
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
class CudaJobQueue : public JobBuilders<CudaJobQueue> {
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

  // The shared primitives come from JobBuilders, with device arrays for every
  // table and N, M = fft_length and their logs from the queue. No device
  // call happens there or below.

  // Sampling, from the sampler's device copies of its states and table.
  void discrete_gaussian(Polynomial* out, const RandomSampler& sampler);
  void uniform_distribution(Polynomial* out, const RandomSampler& sampler, std::uint64_t range, int offset,
                            int limb_index);
  // In place: data is the job's only input and its output.
  void bit_reversal_permute(Complex* data);

  // The jobs only this queue builds. rns_to_double decodes with a
  // DecodeParameters device copy (Q, Q/2, the CRT basis rows and their word
  // counts) and the core's 128-bit scratch.
  void rns_to_double(const Polynomial* x, double* out, Moduli q, uint128* scratch, const uint128* product,
                     int product_count, const uint128* half_product, int half_product_count,
                     const uint128* const* crt_basis, int crt_basis_count, const int* crt_basis_word_counts,
                     std::uint64_t montgomery_constant, int limb_count);
  // The largest absolute value of fft_length values, into a host double.
  void max_absolute(const DoublePolynomial* x, double* host_result);
  void fill_double(double* data, int value_count, int offset, double value);
  void fill_complex_double(Complex* data, int value_count, int offset, double real, double imaginary);
  // The b*t diagonals of a (b*t) x (b*t) matrix, laid out as in
  // diagonal_extraction.h.
  void extract_double_diagonals(const double* matrix, double* out, int b, int t);
  void extract_complex_double_diagonals(const Complex* matrix, Complex* out, int b, int t);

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
  friend class JobBuilders<CudaJobQueue>;

  // Stream order stands in for the scheduler's stages: every kind is appended.
  void take(std::unique_ptr<Job> job, JobStageType) { enqueue(std::move(job)); }
  // M in the builders' words.
  int get_m() const { return fft_length; }
  int get_log_m() const { return log_fft_length; }

  CudaDeviceContext* current;
  int threads_per_block;
  int grid_size_multiplier;
  int N;
  int log_n;
  int fft_length;
  int log_fft_length;
  std::vector<Entry> jobs;
};

extern template class JobBuilders<CudaJobQueue>;

}  // namespace korvan::fhe
