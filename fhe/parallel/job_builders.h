#pragma once

#include <complex>
#include <cstdint>
#include <memory>

#include "fhe/math/polynomial_base.h"
#include "fhe/parallel/job.h"
#include "fhe/parallel/job_stage.h"

namespace korvan::fhe {

class ComplexDoublePolynomial;
class DoublePolynomial;
class Polynomial;

// The primitives both deferred back ends share, written once. Each builds the
// job of the same name (CamelCase, "Job") with the queue's N, M and their logs
// (Queue::get_n, get_log_n, get_m, get_log_m) and hands it, with the stage
// kind it belongs to, to Queue::take(std::unique_ptr<Job>, JobStageType);
// take owns the job from then on. Nothing runs here.
//
// Arguments are those of the serial executor's operation of the same name;
// operands hold host or device memory as the queue runs them. Limb i of the
// loop (i < limb_count) reads entry i of every per-limb array (constants, q,
// qinv, bound, half, scalars); an operand with `*_first` uses limb
// *_first + i, a tiled operand one fixed limb (`source_limb`, `tile_limb`),
// any other limb i. Words per limb are N unless an operation takes
// word_count.
template <class Queue>
class JobBuilders {
 public:
  using Poly = PolynomialBaseInterface<long>;
  using Moduli = const std::uint64_t*;
  using Complex = std::complex<double>;

  // Arithmetic stages.
  void mont_mult(const Poly* x, const Poly* y, Poly* out, Moduli q, Moduli qinv, int limb_count, int x_first,
                 int y_first);
  void mont_enter(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv, int limb_count, int word_count,
                  int x_first, int out_first);
  void make_signed(const Poly* x, Poly* out, Moduli q, Moduli half, int limb_count, int word_count);
  void mont_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, int limb_count);
  void reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count);
  // Tiled forms use limb 0 of tile.
  void add_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limb_count);
  void sub_tiled(const Poly* x, const Poly* tile, Poly* out, Moduli bound, int limb_count, int x_first, int out_first);
  // One limb: limb 0 of out from limb source_limb of x.
  void get_rounder(const Poly* x, Poly* out, std::uint64_t threshold, int source_limb);
  void mont_enter_tiled(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv, int limb_count,
                        int source_limb, int out_first);
  // The accumulating forms read out without listing it: its last writer must
  // be placed in the same stage (by the same operands) or behind a barrier.
  void mont_enter_tiled_add(const Poly* x, Poly* out, Moduli constants, Moduli bound, Moduli q, Moduli qinv,
                            int limb_count, int source_limb, int out_first);
  void mont_enter_tiled_add_reduce_2q_to_q(const Poly* x, Poly* out, Moduli constants, Moduli bound, Moduli q,
                                           Moduli qinv, int limb_count, int source_limb, int out_first);
  void mont_mult_add(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, Moduli qinv, int limb_count,
                     int x_first, int y_first);
  void mont_sub_enter_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli constants, Moduli bound,
                                     Moduli q, Moduli qinv, int limb_count, int x_first, int y_first, int out_first);
  void mont_sub_tiled_enter(const Poly* x, const Poly* tile, Poly* out, Moduli constants, Moduli bound, Moduli q,
                            Moduli qinv, int limb_count, int x_first, int tile_limb, int out_first);
  // Host cores only: these two jobs have no CUDA form.
  void rescale_by_dropped_prime(const Poly* x, Poly* out, Moduli constants, std::uint64_t dropped, std::uint64_t half,
                                Moduli q, Moduli qinv, int limb_count);
  void level_down_by_dropped_prime(const Poly* x, Poly* out, Moduli multipliers, Moduli constants,
                                   std::uint64_t dropped, std::uint64_t dropped_inverse, std::uint64_t half,
                                   Moduli q, Moduli qinv, int limb_count, int x_first);
  void mont_enter_exit(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv, int limb_count);
  void mont_enter_exit_reduce_2q_to_q(const Poly* x, Poly* out, Moduli constants, Moduli q, Moduli qinv,
                                      int limb_count);
  void mont_add_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limb_count,
                               int x_first, int y_first, int out_first);
  void mont_sub_reduce_2q_to_q(const Poly* x, const Poly* y, Poly* out, Moduli bound, Moduli q, int limb_count);
  void make_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count, int word_count);
  void tile_unsigned_reduce_2q_to_q(const Poly* x, Poly* out, Moduli q, int limb_count, int word_count,
                                    int source_limb, int out_first);
  // M complex values divided by M.
  void normalize(const Complex* x, Complex* out);
  void rotate_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, const std::int32_t* sign,
                         int limb_count);
  void permute_polynomial(const Polynomial* x, Polynomial* out, const std::int32_t* index, int limb_count);
  void add_scalar(const Poly* x, Poly* out, const std::int64_t* scalars, int limb_count);
  void copy(const Poly* x, Poly* out, int limb_count, int x_first, int out_first);
  void decompress_polynomial(const Poly* x, Poly* out, int limb_count);
  void compress_polynomial(const Poly* x, Poly* out, int limb_count);
  // Row i of source (N words at i*N) into limb i of out.
  void copy_to_polynomial(const std::int64_t* source, Polynomial* out, int limb_count);
  void negate_make_unsigned(const Poly* x, Poly* out, Moduli q, int limb_count);
  // Limb i of out from limb 0 of high and limb 0 of low, modulo q[i].
  void concatenate_tile_unsigned(const Poly* high, const Poly* low, Poly* out, Moduli q, int limb_count);
  void zero_fill(Poly* out, int limb_count, int word_count, int out_first);
  void round(const DoublePolynomial* x, Polynomial* out, int limb_count);
  void cast_int64_to_double(const Polynomial* x, DoublePolynomial* out, int limb_count);

  // Transform stages; twiddle block i starts at twiddles + i*(N - 1).
  void fft(const Complex* x, Complex* out, const Complex* roots);
  // The same job; the caller passes the inverse root table.
  void inverse_fft(const Complex* x, Complex* out, const Complex* roots);
  void ntt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limb_count,
           int x_first, int out_first);
  void intt(const Poly* x, Poly* out, Moduli twiddles, Moduli bound, Moduli q, Moduli qinv, int limb_count,
            int x_first, int out_first);

  // Encoding stages: the encoder and decoder steps over M values.
  void pre_permute(const DoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index);
  void pre_permute_complex(const ComplexDoublePolynomial* x, DoublePolynomial* out, const std::uint64_t* index);
  void apply_twister(const DoublePolynomial* x, DoublePolynomial* out, double angle_step, double scale);
  void apply_skewer(const DoublePolynomial* x, DoublePolynomial* out, double angle_step);
  // The M values into limbs out_first .. out_first + limb_count - 1 of out.
  void double_to_rns(const double* x, Polynomial* out, Moduli q, int limb_count, int out_first);
  void permute_after_ifft_to_double(const double* x, double* out, const std::uint64_t* index, double scale);
  void permute_after_ifft_to_complex_double(const double* x, Complex* out, const std::uint64_t* index, double scale);

 protected:
  JobBuilders() = default;
  ~JobBuilders() = default;

 private:
  Queue& queue() { return static_cast<Queue&>(*this); }
  template <class J, class... Args>
  void build(JobStageType kind, Args&&... args);
};

}  // namespace korvan::fhe
