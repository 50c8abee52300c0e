// Sampling wrappers: each draw fills a polynomial on the back end of the mode,
// as a sampling job for the scheduler or the CUDA queue, or at once from the
// sampler's host states.

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fhe/ckks/ckks_engine_core.h"
#include "fhe/ckks/scoped_release.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "fhe/math/polynomial.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// Ternary, sparse and Gaussian draws are secrets (keys, encryption
// randomness, errors): their limbs, on the host or the device, are cleared
// before they are freed.
Polynomial* secret(Polynomial* poly) { return CKKSEngineCore::secret_polynomial(poly); }

}  // namespace

Polynomial* CKKSEngineCore::secret_polynomial(Polynomial* poly) {
  poly->clear_on_release();
  return poly;
}

void CKKSEngineCore::draw_uniform(Polynomial* poly, std::uint64_t range, std::int64_t offset, int limb) {
  dispatch(
      [&](JobScheduler& scheduler) {
        scheduler.uniform_distribution(poly, sampler, range, static_cast<int>(offset), limb);
      },
      [&](auto& queue) { queue.uniform_distribution(poly, sampler, range, static_cast<int>(offset), limb); },
      [&](const SerialExecutor&) { sampler.sample_uniform(poly->get_limb(limb), range, offset); });
}

Polynomial* CKKSEngineCore::sample_uniform(std::uint64_t range, std::int64_t offset) {
  std::unique_ptr<Polynomial> poly(new_single_limb_polynomial());
  draw_uniform(poly.get(), range, offset, 0);
  return poly.release();
}

Polynomial* CKKSEngineCore::sample_binary() { return secret(sample_uniform(2, 0)); }

Polynomial* CKKSEngineCore::sample_ternary() { return secret(sample_uniform(3, -1)); }

void CKKSEngineCore::sample_uniform_residues(Polynomial* poly, int index, bool extended) {
  const std::uint64_t* moduli = tables.get_moduli(index, false);
  const int count = parameters.get_prime_count(index, extended);
  for (int i = 0; i < count; ++i) draw_uniform(poly, moduli[i], 0, i);
}

Polynomial* CKKSEngineCore::sample_sparse_ternary(int h) {
  // Checked before anything is allocated: the scratch grows with h.
  if (h < 1) throw std::invalid_argument("Sparse Ternary Sampler: the given hamming weight is smaller than one.");
  const int n = get_coeff_count();
  if (h > n) {
    throw std::invalid_argument(
        "Sparse Ternary Sampler: the given hamming weight is bigger than the coefficient count.");
  }
  // The sampler writes host memory.
  const ModeFlagSuspension on_host = suspend_cuda();
  const auto scratch_words =
      static_cast<int>(std::max<std::int64_t>(n, RandomSampler::sparse_ternary_scratch_words(h)));
  // The scratch holds the draw's positions, the secret's support.
  ScopedRelease<Polynomial> scratch(*this, secret(new_polynomial(0, 1, DataFlags{}, scratch_words)));
  std::unique_ptr<Polynomial> result(secret(new_single_limb_polynomial()));
  sampler.sample_sparse_ternary(result->get_limb(0), scratch.get()->get_limb(0), h);
  scratch.release();
  return result.release();
}

Polynomial* CKKSEngineCore::sample_discrete_gaussian() {
  std::unique_ptr<Polynomial> poly(secret(new_single_limb_polynomial()));
  if (!use_thread_pool && !use_cuda) {
    sampler.sample_discrete_gaussian(poly->get_limb(0));
    return poly.release();
  }
  const auto staged = [&](auto& back_end) { back_end.discrete_gaussian(poly.get(), sampler); };
  dispatch(staged, staged, [](const SerialExecutor&) {});
  return poly.release();
}

}  // namespace korvan::fhe
