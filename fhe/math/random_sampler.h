#pragma once

#include <cstdint>
#include <memory>

#include "fhe/math/discrete_gaussian_table.h"

namespace korvan::fhe {

class CudaDeviceContext;

// Fills out[0 .. count-1], each word drawn uniformly from [0, 2^bits - 1]
// (bits <= 32) by its own std::random_device("default").
void random_seed_words(std::uint32_t* out, std::int32_t bits, std::int32_t count);

// All randomness of an engine: S ChaCha20 states (16 words each, chacha20.h)
// sharing one key and nonce, state j starting at counter j, so that state j
// stepping by S only ever uses the counters j, j + S, j + 2S, ...; and the
// discrete Gaussian table. In "gpu" mode a device copy of both is made once;
// the two copies then advance separately, and the device states carry a nonce
// flag of their own, so no device block is ever a host block.
class RandomSampler {
 public:
  // state_count < 1 gives one state. key: eight 32-bit words, or null for
  // fresh system randomness; nonce: two bytes, or null for two random bytes.
  RandomSampler(std::int32_t state_count, std::int32_t n, const std::uint32_t* key, const std::uint8_t* nonce);
  ~RandomSampler();

  RandomSampler(const RandomSampler&) = delete;
  RandomSampler& operator=(const RandomSampler&) = delete;

  // Stream-ordered allocation and copy of the states (flagged as the
  // device's) and the threshold words on the context, which is remembered for
  // the release. The host states are not changed. Called once.
  void upload(CudaDeviceContext* context);

  // n values in [offset, offset + range) from state 0, stepping by S ("cpu"
  // mode, where S is 1). out holds n words; n is a multiple of 4.
  void sample_uniform(std::int64_t* out, std::uint64_t range, std::int64_t offset);

  // n discrete Gaussian values (sigma 3.2, |x| <= 31) from state 0, stepping
  // by S ("cpu" mode, S = 1), into out (n words) or a new array.
  void sample_discrete_gaussian(std::int64_t* out);
  std::unique_ptr<std::int64_t[]> sample_discrete_gaussian();

  // out (n words) gets exactly h entries in {-1, +1} and zeros elsewhere.
  // scratch is overwritten and must hold sparse_ternary_scratch_words(h)
  // words: positions are drawn in whole blocks of four. 1 <= h <= n, else
  // std::invalid_argument. Always on the host.
  void sample_sparse_ternary(std::int64_t* out, std::int64_t* scratch, std::int32_t h);
  static std::int64_t sparse_ternary_scratch_words(std::int32_t h) { return 4 * ((std::int64_t{h} + 4) / 4); }

  std::int32_t get_state_count() const { return state_count; }
  std::int32_t get_n() const { return n; }
  std::int64_t* get_states() const { return states.get(); }
  // The host states for a draw. In a forked child they are first re-keyed
  // from fresh system randomness (counters kept): parent and child would
  // otherwise draw the same words. Const, as the sampling jobs advance the
  // states of a const sampler.
  std::int64_t* draw_states() const;
  const DiscreteGaussianTable& get_gaussian_table() const { return gaussian_table; }
  CudaDeviceContext* get_device_context() const { return device_context; }
  std::int64_t* get_device_states() const { return device_states; }
  std::uint64_t* get_device_table() const { return device_table; }

 private:
  // Key and nonce words of every host state; constants and counters stay.
  void set_key(const std::uint32_t* key_words, const std::uint32_t* nonce_words) const;

  std::int32_t state_count;
  std::int32_t n;
  std::unique_ptr<std::int64_t[]> states;
  // The fork generation the host states were keyed in.
  mutable std::uint64_t key_generation;
  DiscreteGaussianTable gaussian_table;
  CudaDeviceContext* device_context = nullptr;
  std::int64_t* device_states = nullptr;
  std::uint64_t* device_table = nullptr;
};

}  // namespace korvan::fhe
