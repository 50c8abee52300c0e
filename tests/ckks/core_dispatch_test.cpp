// The dispatch wrappers: every wrapper gives the same words on the serial
// executor ("cpu") and through staged jobs ("parallel"), and the prime window
// and constant shifts follow the wrapper conventions, checked against plain
// 128-bit arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fhe/ckks/permutation_parameters.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/math/double_polynomial.h"
#include "fhe/parallel/jobs/montgomery_jobs.h"
#include "fhe/parallel/jobs/reduction_jobs.h"
#include "fhe/parallel/jobs/transform_jobs.h"
#include "tests/ckks/core_test_support.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

constexpr int kLimbs = 5;  // every prime of the test chain, special prime included

// Operands of every kind a wrapper takes, the same words from the same seed.
struct World {
  // Every draw comes from one generator in a fixed order, so two Worlds built from the same seed
  // hold the same words; adding or reordering a draw changes every later value.
  World(const CKKSEngineCore& core, std::uint64_t seed) : rng(seed) {
    const int n = core.get_coeff_count();
    const int m = core.get_fft_length();
    const std::vector<std::uint64_t> moduli = core.get_tables().get_moduli_list();
    // Words drawn below the smallest prime are below every prime, so any window of any wrapper
    // gets reduced inputs.
    const std::uint64_t smallest = *std::min_element(moduli.begin(), moduli.end());
    // Words below every prime suit any prime window.
    std::uniform_int_distribution<long> word(0, static_cast<long>(smallest) - 1);
    // Signed words in [-q/2, q/2] of the smallest q feed the wrappers that take signed input.
    std::uniform_int_distribution<long> signed_word(-static_cast<long>(smallest / 2), static_cast<long>(smallest / 2));
    for (auto& poly : polynomials) poly = std::make_unique<Polynomial>(kLimbs, 0, 0, n);
    x = polynomials[0].get();
    y = polynomials[1].get();
    z = polynomials[2].get();
    w = polynomials[3].get();
    for (Polynomial* poly : {x, y, z})
      for (int i = 0; i < kLimbs; ++i) std::generate_n(poly->get_limb(i), n, [&] { return word(rng); });
    for (int i = 0; i < kLimbs; ++i) std::generate_n(w->get_limb(i), n, [&] { return signed_word(rng); });
    // k is taken only after all pushes, so no later reallocation can leave it pointing at freed
    // storage; eight entries cover the constant offsets the cases use.
    for (int i = 0; i < 8; ++i) constants.push_back(word(rng));
    k = constants.data();
    // One scalar per prime of the chain, for add_scalar.
    for (int i = 0; i < kLimbs; ++i) scalars.push_back(word(rng));

    // The core's index tables are copied into vectors so each World owns its own indices after the
    // table objects go out of scope.
    auto [sign_table, index_table] = core.get_tables().make_rotation_index_tables(3);
    sign = sign_table->get_indices();
    index = index_table->get_indices();
    permutation = core.get_tables().make_rotation_permutation(5)->get_indices();

    std::uniform_real_distribution<double> real(-1e6, 1e6);
    // 2M doubles for the real-valued wrappers, M complex values for the FFT wrappers, and a zeroed
    // spectrum for their output.
    doubles = std::make_unique<DoublePolynomial>(2 * m);
    std::generate_n(doubles->get_data(), 2 * m, [&] { return real(rng); });
    values.resize(static_cast<std::size_t>(m));
    for (auto& v : values) v = {real(rng), real(rng)};
    spectrum.assign(values.size(), {0, 0});
    matrix.resize(64);
    std::generate(matrix.begin(), matrix.end(), [&] { return real(rng); });
  }

  // Every word the wrappers may have written, as bits.
  std::vector<std::uint64_t> snapshot() const {
    std::vector<std::uint64_t> out;
    auto add_doubles = [&out](const double* data, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) out.push_back(std::bit_cast<std::uint64_t>(data[i]));
    };
    for (const auto& poly : polynomials)
      for (const long word : testing::words_of(*poly)) out.push_back(static_cast<std::uint64_t>(word));
    add_doubles(doubles->get_data(), static_cast<std::size_t>(doubles->get_coefficient_count()));
    // std::complex<double> is laid out as two doubles, so M complex values read as 2M doubles.
    add_doubles(reinterpret_cast<const double*>(values.data()), 2 * values.size());
    add_doubles(reinterpret_cast<const double*>(spectrum.data()), 2 * spectrum.size());
    add_doubles(result.data(), result.size());
    add_doubles(diagonals.data(), diagonals.size());
    add_doubles(reinterpret_cast<const double*>(complex_diagonals.data()), 2 * complex_diagonals.size());
    add_doubles(&largest, 1);
    return out;
  }

  std::mt19937_64 rng;
  std::unique_ptr<Polynomial> polynomials[4];
  Polynomial *x, *y, *z, *w;  // w holds signed words
  std::vector<long> constants, scalars;
  const long* k;
  std::vector<int> sign, index, permutation;
  std::unique_ptr<DoublePolynomial> doubles;
  std::vector<double> result;  // the written part of a new row
  std::vector<std::complex<double>> values, spectrum;
  std::vector<double> matrix, diagonals;
  std::vector<std::complex<double>> complex_diagonals;
  double largest = 0;
};

using Core = CKKSEngineCore;

struct Case {
  const char* name;
  std::function<void(Core&, World&)> run;
};

// Takes ownership of an array the core allocated with new[]: copies count elements and frees it,
// so count must not exceed the allocation.
template <class T>
std::vector<T> take_array(T* array, std::size_t count) {
  std::vector<T> out(array, array + count);
  delete[] array;
  return out;
}

// The first rows * M values of a new row, read after the flush that
// completes it.
std::vector<double> take_row(CKKSEngineCore& core, DoublePolynomial* row, int rows) {
  // Owns the row so it is freed after the copy on return; the flush must come first because in
  // parallel mode the row is still being written by staged jobs.
  std::unique_ptr<DoublePolynomial> owned(row);
  core.flush();
  // rows = 1 gives M doubles, rows = 2 gives 2M, matching the two callers.
  return {row->get_data(), row->get_data() + rows * core.get_fft_length()};
}

// Coefficient count of the test ring, checked against the core in the test.
const int kN = 1 << 13;

// One call per wrapper with a fixed window; the full forms set shift and x_first/y_first/out_first
// to move both prime and limb positions, the short forms leave fields out to take their defaults.
// Example: mont_enter with index 1, shift 1, limb_count 2, x_first 1, out_first 2, word_count kN/2
// reads x limbs 1 and 2 and writes z limbs 2 and 3 over the first half of the words, using primes
// from chain position 2 onward.
const Case kCases[] = {
    {"mont_enter", [](Core& c, World& o) { c.mont_enter(o.x, o.z, o.k, {.index = 1, .shift = 1, .limb_count = 2, .x_first = 1, .out_first = 2, .word_count = kN / 2}); }},
    {"mont_enter short", [](Core& c, World& o) { c.mont_enter(o.x, o.z, o.k, {.index = 0, .shift = 1, .limb_count = 3, .out_first = 1}); }},
    {"mont_enter_level", [](Core& c, World& o) { c.mont_enter(o.x, o.z, o.k, {.index = 1, .x_first = 1}); }},
    {"to_montgomery", [](Core& c, World& o) { c.to_montgomery(o.x, o.z, {.index = 1, .limb_count = 3}); }},
    {"to_montgomery short", [](Core& c, World& o) { c.to_montgomery(o.x, o.z, {.index = 2}); }},
    {"multiply_by_dropped_prime_inverse", [](Core& c, World& o) { c.multiply_by_dropped_prime_inverse(o.x, o.z, {.index = 1, .limb_count = 4}); }},
    {"make_signed", [](Core& c, World& o) { c.make_signed(o.x, o.z, {.index = 1, .word_count = kN / 2}); }},
    {"make_signed short", [](Core& c, World& o) { c.make_signed(o.x, o.z, {.index = 0}); }},
    {"mont_add", [](Core& c, World& o) { c.mont_add(o.x, o.y, o.z, {.index = 0, .limb_count = 4}); }},
    {"mont_mult", [](Core& c, World& o) { c.mont_mult(o.x, o.y, o.z, {.index = 1, .limb_count = 2, .x_first = 1, .y_first = 2}); }},
    {"mont_mult short", [](Core& c, World& o) { c.mont_mult(o.x, o.y, o.z, {.index = 2, .y_first = 1}); }},
    {"reduce_2q_to_q", [](Core& c, World& o) { c.reduce_2q_to_q(o.x, o.z, {.index = 0, .limb_count = 5}); }},
    {"reduce_2q_to_q short", [](Core& c, World& o) { c.reduce_2q_to_q(o.x, o.z, {.index = 1}); }},
    {"get_rounder", [](Core& c, World& o) { c.get_rounder(o.x, o.z, {.index = 0, .shift = 1, .x_first = 2}); }},
    {"add_tiled", [](Core& c, World& o) { c.add_tiled(o.x, o.y, o.z, {.index = 1, .limb_count = 3}); }},
    {"sub_tiled", [](Core& c, World& o) { c.sub_tiled(o.x, o.y, o.z, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .out_first = 1}); }},
    {"mont_enter_tiled", [](Core& c, World& o) { c.mont_enter_tiled(o.x, o.z, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 2, .out_first = 1}); }},
    {"mont_enter_tiled short", [](Core& c, World& o) { c.mont_enter_tiled(o.x, o.z, {.index = 1, .limb_count = 3, .x_first = 4}); }},
    {"mont_enter_tiled_add", [](Core& c, World& o) { c.mont_enter_tiled_add(o.x, o.z, o.k, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 2, .out_first = 1}); }},
    {"mont_enter_tiled_add short", [](Core& c, World& o) { c.mont_enter_tiled_add(o.x, o.z, o.k, {.index = 1, .limb_count = 3, .x_first = 4}); }},
    {"mont_enter_tiled_add_reduce_2q_to_q", [](Core& c, World& o) { c.mont_enter_tiled_add_reduce_2q_to_q(o.x, o.z, o.k, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 2, .out_first = 1}); }},
    {"mont_mult_add", [](Core& c, World& o) { c.mont_mult_add(o.x, o.y, o.z, {.index = 1, .limb_count = 3, .x_first = 1}); }},
    {"mont_sub_enter_reduce_2q_to_q", [](Core& c, World& o) { c.mont_sub_enter_reduce_2q_to_q(o.x, o.y, o.z, o.k, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .out_first = 1}); }},
    {"mont_sub_tiled_enter", [](Core& c, World& o) { c.mont_sub_tiled_enter(o.x, o.y, o.z, o.k, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .y_first = 2, .out_first = 1}); }},
    {"mont_enter_exit", [](Core& c, World& o) { c.mont_enter_exit(o.x, o.z, {.index = 0, .limb_count = 4}); }},
    {"mont_enter_exit short", [](Core& c, World& o) { c.mont_enter_exit(o.x, o.z, {.index = 1}); }},
    {"mont_enter_exit_reduce_2q_to_q", [](Core& c, World& o) { c.mont_enter_exit_reduce_2q_to_q(o.x, o.z, {.index = 1, .limb_count = 3}); }},
    {"mont_add_reduce_2q_to_q", [](Core& c, World& o) { c.mont_add_reduce_2q_to_q(o.x, o.y, o.z, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .out_first = 1}); }},
    {"mont_add_reduce_2q_to_q short", [](Core& c, World& o) { c.mont_add_reduce_2q_to_q(o.x, o.y, o.z, {.index = 1, .limb_count = 3, .y_first = 1}); }},
    {"mont_add_reduce_2q_to_q shortest", [](Core& c, World& o) { c.mont_add_reduce_2q_to_q(o.x, o.y, o.z, {.index = 2}); }},
    {"mont_sub_reduce_2q_to_q", [](Core& c, World& o) { c.mont_sub_reduce_2q_to_q(o.x, o.y, o.z, {.index = 0, .limb_count = 4}); }},
    {"mont_sub_reduce_2q_to_q short", [](Core& c, World& o) { c.mont_sub_reduce_2q_to_q(o.x, o.y, o.z, {.index = 1}); }},
    {"make_unsigned_reduce_2q_to_q", [](Core& c, World& o) { c.make_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 0, .limb_count = 3, .word_count = kN / 2}); }},
    {"make_unsigned_reduce_2q_to_q short", [](Core& c, World& o) { c.make_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 1, .limb_count = 2}); }},
    {"make_unsigned_reduce_2q_to_q shortest", [](Core& c, World& o) { c.make_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 0}); }},
    {"tile_unsigned_reduce_2q_to_q", [](Core& c, World& o) { c.tile_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 0, .limb_count = 4, .x_first = 2, .out_first = 1, .word_count = kN}); }},
    {"tile_unsigned_reduce_2q_to_q short", [](Core& c, World& o) { c.tile_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 1, .limb_count = 3, .out_first = 1}); }},
    {"tile_unsigned_reduce_2q_to_q shortest", [](Core& c, World& o) { c.tile_unsigned_reduce_2q_to_q(o.w, o.z, {.index = 0}); }},
    {"negate_make_unsigned", [](Core& c, World& o) { c.negate_make_unsigned(o.x, o.z, {.index = 1}); }},
    {"concatenate_tile_unsigned", [](Core& c, World& o) { c.concatenate_tile_unsigned(o.x, o.y, o.z, {.index = 0}); }},
    {"add_scalar", [](Core& c, World& o) { c.add_scalar(o.x, o.z, o.scalars.data(), 4); }},
    {"zero_fill", [](Core& c, World& o) { c.zero_fill(o.z, {.limb_count = 2, .out_first = 1, .word_count = kN / 2}); }},
    {"zero_fill short", [](Core& c, World& o) { c.zero_fill(o.z, {.limb_count = 3, .out_first = 1}); }},
    {"copy", [](Core& c, World& o) { c.copy(o.x, o.z, {.limb_count = 3, .x_first = 1, .out_first = 2}); }},
    {"copy_to_polynomial", [](Core& c, World& o) { c.copy_to_polynomial(o.x->get_limb(2), o.z); }},
    {"compress_polynomial", [](Core& c, World& o) { c.compress_polynomial(o.x, o.z, 3); }},
    {"decompress_polynomial", [](Core& c, World& o) { c.decompress_polynomial(o.x, o.z, 3); }},
    {"ntt", [](Core& c, World& o) { c.ntt(o.x, o.z, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .out_first = 2}); }},
    {"ntt short", [](Core& c, World& o) { c.ntt(o.x, o.z, {.index = 1, .limb_count = 2, .out_first = 1}); }},
    {"ntt shortest in place", [](Core& c, World& o) { c.ntt(o.x, o.x, {.index = 1}); }},
    {"intt", [](Core& c, World& o) { c.intt(o.x, o.z, {.index = 0, .limb_count = 3, .x_first = 1}); }},
    {"intt short", [](Core& c, World& o) { c.intt(o.x, o.z, {.index = 2}); }},
    {"rotate_polynomial", [](Core& c, World& o) { c.rotate_polynomial(o.x, o.z, o.index.data(), o.sign.data(), 4); }},
    {"permute_polynomial", [](Core& c, World& o) { c.permute_polynomial(o.x, o.z, o.permutation.data(), 4); }},
    {"double_to_rns", [](Core& c, World& o) { c.double_to_rns(o.doubles->get_data(), o.z, {.index = 1, .limb_count = 3, .out_first = 1}); }},
    {"round", [](Core& c, World& o) { c.round(o.doubles.get(), o.z, 2); }},
    {"cast_int64_to_double", [](Core& c, World& o) { c.cast_int64_to_double(o.x, o.doubles.get(), 2); }},
    {"bit_reversal_permute", [](Core& c, World& o) { c.bit_reversal_permute(o.values.data()); }},
    {"fft", [](Core& c, World& o) { c.fft(o.values.data(), o.spectrum.data()); }},
    {"inverse_fft", [](Core& c, World& o) { c.inverse_fft(o.values.data(), o.spectrum.data()); }},
    {"normalize", [](Core& c, World& o) { c.normalize(o.values.data(), o.spectrum.data()); }},
    // The twister writes M reals, the skewer M complex values, of a new row of 2M doubles.
    {"apply_twister", [](Core& c, World& o) { o.result = take_row(c, c.apply_twister(o.doubles.get(), 0x1p20), 1); }},
    {"apply_skewer", [](Core& c, World& o) { o.result = take_row(c, c.apply_skewer(o.doubles.get()), 2); }},
    {"max_absolute", [](Core& c, World& o) { c.max_absolute(o.doubles.get(), &o.largest); }},
    {"extract_double_diagonals", [](Core& c, World& o) { o.diagonals = take_array(c.extract_double_diagonals(o.matrix.data(), 2, 4), 64); }},
    {"extract_double_diagonals_from_vector", [](Core& c, World& o) { o.diagonals = take_array(c.extract_double_diagonals_from_vector(o.matrix, 4, 2), 64); }},
    {"extract_complex_double_diagonals", [](Core& c, World& o) { o.complex_diagonals = take_array(c.extract_complex_double_diagonals(o.values.data(), 2, 4), 64); }},
    {"extract_complex_double_diagonals_from_vector", [](Core& c, World& o) {
       // The vector form receives the first 64 complex values, the same count the other diagonal
       // cases return.
       const std::vector<std::complex<double>> square(o.values.begin(), o.values.begin() + 64);
       o.complex_diagonals = take_array(c.extract_complex_double_diagonals_from_vector(square, 4, 2), 64);
     }},
};

CKKSConfig small_config(EngineMode mode) {
  CKKSConfig config = testing::core_config(6, 13, mode);
  config.log_slot_count = 10;  // M = N / 4, so that compression has something to do
  return config;
}

TEST(CoreDispatchTest, EveryWrapperGivesTheSameWordsInCpuAndParallelMode) {
  CKKSEngineCore cpu(small_config(EngineMode::kCpu));
  CKKSEngineCore parallel(small_config(EngineMode::kParallel));
  // These two checks keep kN and kLimbs, which the cases and World rely on, in step with the
  // configuration.
  ASSERT_EQ(cpu.get_coeff_count(), kN);
  ASSERT_EQ(cpu.get_tables().get_moduli_list().size(), static_cast<std::size_t>(kLimbs));
  std::uint64_t seed = 1;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Both Worlds draw from the same seed, so they start word for word equal; the seed advances
    // per case so each case sees different data.
    World at_once(cpu, seed), staged(parallel, seed);
    ++seed;
    const std::vector<std::uint64_t> before = at_once.snapshot();
    c.run(cpu, at_once);
    c.run(parallel, staged);
    // The parallel core stages its jobs, so its World is read only after a flush; the serial core
    // is read right after the call.
    parallel.flush();
    const std::vector<std::uint64_t> after = at_once.snapshot();
    // If the wrapper wrote nothing, equal snapshots would prove nothing, so the serial result must
    // differ from the starting words.
    EXPECT_NE(after, before) << "the wrapper changed nothing";
    // EXPECT_TRUE on == keeps a failure from printing both whole snapshots.
    EXPECT_TRUE(after == staged.snapshot());
  }
}

// The prime window and constant shifts, against 128-bit arithmetic.
class CoreDispatchConventionTest : public ::testing::Test {
 protected:
  // The core is built before world, as the member order requires, since World reads the core's
  // tables.
  CoreDispatchConventionTest() : core(small_config(EngineMode::kCpu)), world(core, 99) {}

  // Prime at a position of the full chain, not of an index's window.
  std::uint64_t prime(int position) const { return core.get_tables().get_moduli_list()[position]; }
  // a * b * R^-1 mod q, canonical.
  static std::uint64_t mont(std::uint64_t a, std::uint64_t b, std::uint64_t q) {
    const unsigned __int128 r_inverse = testing_r_inverse(q);
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % q * r_inverse % q);
  }
  // Square-and-multiply over the exponent q - 2; each product of two values below q fits in 128
  // bits before reduction.
  static std::uint64_t testing_r_inverse(std::uint64_t q) {
    // (2^62)^-1 mod q by Fermat: q is prime.
    unsigned __int128 result = 1, base = (std::uint64_t{1} << 62) % q;
    for (std::uint64_t e = q - 2; e != 0; e >>= 1, base = base * base % q)
      if (e & 1) result = result * base % q;
    return static_cast<std::uint64_t>(result);
  }
  std::uint64_t word(const Polynomial& p, int limb, int j) const {
    return static_cast<std::uint64_t>(p.get_limb(limb)[j]);
  }

  CKKSEngineCore core;
  World world;
};

TEST_F(CoreDispatchConventionTest, PrimeWindowsAndOffsetsPickTheRightLimbsAndConstants) {
  Polynomial& x = *world.x;
  Polynomial& y = *world.y;
  Polynomial& z = *world.z;
  // Words of z before any call below overwrites them; the accumulation check starts from these.
  const std::vector<long> old_z = testing::words_of(z);
  const std::vector<long>& k = world.constants;

  // idx 1, p 1: primes from chain position 2; k read from entry p.
  core.mont_enter(&x, &z, k.data(), {.index = 1, .shift = 1, .limb_count = 2, .x_first = 1, .out_first = 2});
  // The wrapper may leave words in [0, 2q), so they are compared after reduction mod q. For i = 0:
  // z limb 2 comes from x limb 1, the prime at position 2 (index 1 + shift 1) and constant k[1].
  for (int i = 0; i < 2; ++i)
    for (const int j : {0, 77, kN - 1}) {
      const std::uint64_t q = prime(2 + i);
      EXPECT_EQ(word(z, 2 + i, j) % q, mont(word(x, 1 + i, j), static_cast<std::uint64_t>(k[1 + i]), q)) << i;
    }

  // Without a shift the primes start at the index: z limbs 0 and 1 use primes 1 and 2, from x
  // limbs 1-2 and y limbs 2-3.
  core.mont_mult(&x, &y, &z, {.index = 1, .limb_count = 2, .x_first = 1, .y_first = 2});
  for (int i = 0; i < 2; ++i)
    for (const int j : {0, 5, kN - 1}) {
      const std::uint64_t q = prime(1 + i);
      EXPECT_EQ(word(z, i, j) % q, mont(word(x, 1 + i, j), word(y, 2 + i, j), q)) << i;
    }

  // The rounder compares with half of the prime at idx + p.
  core.get_rounder(&x, &z, {.index = 0, .shift = 3, .x_first = 2});
  // Every 97th word of z limb 0 is 1 exactly when x limb 2 exceeds half of the prime at position 3
  // (index 0 + shift 3).
  for (int j = 0; j < kN; j += 97) EXPECT_EQ(word(z, 0, j), word(x, 2, j) > prime(3) / 2 ? 1u : 0u) << j;

  // The tile is limb 0 of y; the lift uses 2q of the prime at idx + p + i.
  core.sub_tiled(&x, &y, &z, {.index = 0, .shift = 1, .limb_count = 3, .x_first = 1, .out_first = 1});
  for (int i = 0; i < 3; ++i)
    for (const int j : {3, 1000}) {
      // Both words are below 2^63, so the signed difference cannot overflow; a negative one is
      // lifted by 2q into [0, 2q) and is not reduced further. Example: 5 - 9 gives 2q - 4.
      const auto difference = static_cast<std::int64_t>(word(x, 1 + i, j)) - static_cast<std::int64_t>(word(y, 0, j));
      const std::int64_t lifted =
          difference < 0 ? difference + 2 * static_cast<std::int64_t>(prime(1 + i)) : difference;
      EXPECT_EQ(static_cast<std::int64_t>(word(z, 1 + i, j)), lifted) << i;
    }

  // Not shifted: k from entry 0 whatever p is; accumulates into z below q.
  Polynomial accumulator(kLimbs, 0, 0, kN);
  for (int i = 0; i < kLimbs; ++i) std::copy_n(old_z.begin() + i * kN, kN, accumulator.get_limb(i));
  core.mont_enter_tiled_add_reduce_2q_to_q(&x, &accumulator, k.data(),
                                           {.index = 0, .shift = 2, .limb_count = 2, .x_first = 4, .out_first = 1});
  // For i = 1: accumulator limb 2 adds the product of x limb 4 and k[1] under the prime at
  // position 3 (index 0 + shift 2 + 1), and the result must be fully reduced below q.
  for (int i = 0; i < 2; ++i)
    for (const int j : {0, 4000}) {
      const std::uint64_t q = prime(2 + i);
      // The starting word is reduced first because the original z words were only drawn below the
      // smallest prime.
      const std::uint64_t expected =
          (static_cast<std::uint64_t>(old_z[static_cast<std::size_t>((1 + i) * kN + j)]) % q +
           mont(word(x, 4, j), static_cast<std::uint64_t>(k[i]), q)) %
          q;
      EXPECT_EQ(word(accumulator, 1 + i, j), expected) << i;
    }
}

TEST_F(CoreDispatchConventionTest, ShortFormsCoverTheLevelWithoutSpecialPrimes) {
  Polynomial& z = *world.z;
  const std::vector<long> before = testing::words_of(z);
  core.zero_fill(&z, {.limb_count = 0});  // c = 0 does nothing
  EXPECT_EQ(testing::words_of(z), before);
  // Index 1 has three level primes; the fourth and fifth limbs stay.
  core.reduce_2q_to_q(world.x, &z, {.index = 1});
  const std::vector<long> after = testing::words_of(z);
  // Limbs 3 and 4, the words from 3 * kN on, must be unchanged by the short form.
  EXPECT_TRUE(std::equal(after.begin() + 3 * kN, after.end(), before.begin() + 3 * kN));
  // The top level maps to index 0, so indices count down from the maximum level; an unknown level
  // throws.
  EXPECT_EQ(core.level_to_index(core.get_parameters().get_max_level()), 0);
  EXPECT_THROW(core.level_to_index(99), std::out_of_range);
  EXPECT_EQ(core.prime_count_difference(0, 2), 2);
  EXPECT_EQ(core.wide_index_of_level(1), core.level_to_index(1));
  EXPECT_EQ(core.wide_ntt_index_of_level(1), core.level_to_index(1));
  EXPECT_EQ(core.ntt_index_of_level(0), core.level_to_index(0));
}

// "gpu" mode queues the same jobs over the device copies of the tables, at
// the same chain positions; nothing runs before the flush.
using CoreDispatchGpuTest = testing::CudaStandinTest;

TEST_F(CoreDispatchGpuTest, QueuedJobsReadTheDeviceTables) {
  CKKSEngineCore core(testing::core_config(6, 13, EngineMode::kGpu, 1, 32));
  const CKKSTables& tables = core.get_tables();
  std::unique_ptr<Polynomial> x(core.new_level_polynomial(0));
  std::unique_ptr<Polynomial> y(core.new_level_polynomial(0));
  // Three calls, each of which only queues a job on the CUDA job queue.
  core.mont_mult(x.get(), x.get(), y.get(), {.index = 1, .limb_count = 2, .y_first = 1});
  core.ntt(x.get(), y.get(), {.index = 0, .shift = 1, .limb_count = 2});
  core.get_rounder(x.get(), y.get(), {.index = 1, .shift = 1});
  const auto& jobs = core.get_cuda_job_queue()->get_jobs();
  ASSERT_EQ(jobs.size(), 3u);

  const auto* product = dynamic_cast<const MontMultJob*>(jobs[0].first.get());
  ASSERT_NE(product, nullptr);
  // mont_mult at index 1 must carry the device copies of the moduli and Montgomery inverses for
  // that index.
  EXPECT_EQ(product->moduli, tables.get_moduli(1, true));
  EXPECT_EQ(product->qinv, tables.get_montgomery_inverses(1, true));
  EXPECT_TRUE(testing::is_device_pointer(product->moduli));
  // Each job is paired with the CUDA context that was current when it was queued.
  EXPECT_EQ(jobs[0].second, core.current_cuda_context());

  const auto* transform = dynamic_cast<const NTTJob*>(jobs[1].first.get());
  ASSERT_NE(transform, nullptr);
  // ntt at index 0 with shift 1 takes the forward twiddles and the 2q bounds of the window shifted
  // by one prime.
  EXPECT_EQ(transform->twiddles, reinterpret_cast<const std::uint64_t*>(tables.get_forward_twiddles(0, true, 1)));
  EXPECT_EQ(transform->bounds, tables.get_twice_moduli(0, true, 1));
  EXPECT_TRUE(testing::is_device_pointer(transform->twiddles));

  // The rounder carries one host value: half of the prime at idx + p.
  const auto* rounder = dynamic_cast<const GetRounderJob*>(jobs[2].first.get());
  ASSERT_NE(rounder, nullptr);
  // The rounder at index 1 with shift 1 carries half of the prime at position 2 as a plain host
  // value.
  EXPECT_EQ(rounder->threshold, tables.get_moduli_list()[2] / 2);
  // No kernel was launched: queuing alone runs nothing.
  EXPECT_EQ(testing::call_count(testing::CudaCall::launch_kernel), 0u);
  core.get_cuda_job_queue()->discard();
}

}  // namespace
}  // namespace korvan::fhe
