#include "fhe/math/random_sampler.h"

#include <algorithm>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/math/chacha20.h"
#include "fhe/math/fork_generation.h"
#include "fhe/math/sampling_kernels.h"

namespace korvan::fhe {

namespace {

constexpr int kKeyWords = 8;
constexpr int kNonceWords = 2;

// Nonce words are bytes (0 .. 255); the two flags above them split the
// keystream by owner. Host draws of a device-backed sampler set bit 31 of the
// first nonce word, the device copies of the states bit 30, the host states
// neither: the three families of blocks never meet, whatever the counters.
constexpr std::int64_t kHostOnlyNonceFlag = std::int64_t{1} << 31;
constexpr std::int64_t kDeviceNonceFlag = std::int64_t{1} << 30;

}  // namespace

void random_seed_words(std::uint32_t* out, std::int32_t bits, std::int32_t count) {
  const std::uint64_t top = (std::uint64_t{1} << bits) - 1;
  for (std::int32_t i = 0; i < count; ++i) {
    std::random_device device("default");
    std::uniform_int_distribution<std::uint64_t> draw(0, top);
    out[i] = static_cast<std::uint32_t>(draw(device));
  }
}

RandomSampler::RandomSampler(std::int32_t state_count, std::int32_t n, const std::uint32_t* key,
                             const std::uint8_t* nonce)
    : state_count(std::max(state_count, 1)),
      n(n),
      states(std::make_unique<std::int64_t[]>(static_cast<std::size_t>(this->state_count) * kChaCha20StateWords)),
      key_generation(fork_generation()) {
  std::uint32_t key_words[kKeyWords];
  if (key != nullptr) {
    std::copy(key, key + kKeyWords, key_words);
  } else {
    random_seed_words(key_words, 32, kKeyWords);
  }
  std::uint32_t nonce_words[kNonceWords];
  if (nonce != nullptr) {
    std::copy(nonce, nonce + kNonceWords, nonce_words);
  } else {
    random_seed_words(nonce_words, 8, kNonceWords);
  }
  for (std::int32_t j = 0; j < this->state_count; ++j) {
    std::int64_t* state = states.get() + static_cast<std::size_t>(j) * kChaCha20StateWords;
    std::copy(std::begin(kChaCha20Constants), std::end(kChaCha20Constants), state);
    state[kChaCha20CounterLow] = j;
    state[kChaCha20CounterHigh] = 0;
  }
  set_key(key_words, nonce_words);
  make_default_gaussian_table(gaussian_table);
}

void RandomSampler::set_key(const std::uint32_t* key_words, const std::uint32_t* nonce_words) const {
  for (std::int32_t j = 0; j < state_count; ++j) {
    std::int64_t* state = states.get() + static_cast<std::size_t>(j) * kChaCha20StateWords;
    std::copy(key_words, key_words + kKeyWords, state + 4);
    std::copy(nonce_words, nonce_words + kNonceWords, state + kChaCha20NonceFirst);
  }
}

std::int64_t* RandomSampler::draw_states() const {
  const std::uint64_t generation = fork_generation();
  if (generation != key_generation) {
    // A new key gives blocks unrelated to the parent's at every counter, so
    // the counters and their interleaving stay as they are.
    std::uint32_t key_words[kKeyWords];
    random_seed_words(key_words, 32, kKeyWords);
    std::uint32_t nonce_words[kNonceWords];
    random_seed_words(nonce_words, 8, kNonceWords);
    set_key(key_words, nonce_words);
    key_generation = generation;
  }
  return states.get();
}

RandomSampler::~RandomSampler() {
  if (device_context != nullptr) {
    release_or_terminate([this] {
      if (device_states != nullptr) device_context->free(device_states);
      if (device_table != nullptr) device_context->free(device_table);
    });
  }
}

void RandomSampler::upload(CudaDeviceContext* context) {
  // Members are set as soon as each allocation exists, so a later failure
  // still releases it in the destructor.
  device_context = context;
  const int state_words = state_count * kChaCha20StateWords;
  device_states = context->allocate<std::int64_t>(state_words);
  device_table = context->allocate<std::uint64_t>(gaussian_table.word_count);
  // The device copies start at the host counters; their own nonce flag keeps
  // them off every block a host state draws. The host words stay as they are.
  std::vector<std::int64_t> device_words(states.get(), states.get() + state_words);
  for (std::int32_t j = 0; j < state_count; ++j) {
    device_words[static_cast<std::size_t>(j) * kChaCha20StateWords + kChaCha20NonceFirst] |= kDeviceNonceFlag;
  }
  // From pageable memory: the source is consumed when the call returns.
  context->copy_to_device<std::int64_t>(device_words.data(), device_states, state_words);
  context->copy_to_device<std::uint64_t>(gaussian_table.thresholds, device_table, gaussian_table.word_count);
}

void RandomSampler::sample_uniform(std::int64_t* out, std::uint64_t range, std::int64_t offset) {
  rand_int_cpu(draw_states(), out, range, offset, n, state_count);
}

void RandomSampler::sample_discrete_gaussian(std::int64_t* out) {
  discrete_gaussian_cpu(draw_states(), out, gaussian_table.thresholds, gaussian_table.entry_count,
                        gaussian_table.level_count, n, state_count);
}

std::unique_ptr<std::int64_t[]> RandomSampler::sample_discrete_gaussian() {
  auto out = std::make_unique<std::int64_t[]>(static_cast<std::size_t>(std::max(n, 0)));
  sample_discrete_gaussian(out.get());
  return out;
}

void RandomSampler::sample_sparse_ternary(std::int64_t* out, std::int64_t* scratch, std::int32_t h) {
  if (h < 1) throw std::invalid_argument("Sparse Ternary Sampler: the given hamming weight is smaller than one.");
  if (h > n) {
    throw std::invalid_argument("Sparse Ternary Sampler: the given hamming weight is bigger than the coefficient count.");
  }
  std::int64_t* state0 = draw_states();
  if (device_states == nullptr) {
    rand_int_cpu(state0, scratch, static_cast<std::uint64_t>(n), 0, std::int64_t{h} + 1, 1);
    // State 0 has just used counters that other states step onto; move each
    // state k past them, to state 0's counter + k.
    for (std::int32_t k = 1; k < state_count; ++k) {
      std::int64_t* state = state0 + static_cast<std::size_t>(k) * kChaCha20StateWords;
      state[kChaCha20CounterLow] = state0[kChaCha20CounterLow];
      state[kChaCha20CounterHigh] = state0[kChaCha20CounterHigh];
      chacha20_advance_counter(state, static_cast<std::uint64_t>(k));
    }
  } else {
    // The other host states are left where the device copies started: draw
    // from state 0 under the host-only nonce, and keep its counter moving.
    std::int64_t isolated[kChaCha20StateWords];
    std::copy(state0, state0 + kChaCha20StateWords, isolated);
    isolated[kChaCha20NonceFirst] |= kHostOnlyNonceFlag;
    rand_int_cpu(isolated, scratch, static_cast<std::uint64_t>(n), 0, std::int64_t{h} + 1, 1);
    state0[kChaCha20CounterLow] = isolated[kChaCha20CounterLow];
    state0[kChaCha20CounterHigh] = isolated[kChaCha20CounterHigh];
  }
  // Positions are in [0, n): n is positive here.
  const std::int64_t negatives = scratch[0] % h;
  std::fill(out, out + negatives, -1);
  std::fill(out + negatives, out + h, 1);
  std::fill(out + h, out + n, 0);
  for (std::int32_t i = 0; i < h; ++i) std::swap(out[i], out[scratch[i + 1]]);
}

}  // namespace korvan::fhe
