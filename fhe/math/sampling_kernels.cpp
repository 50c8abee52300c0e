#include "fhe/math/sampling_kernels.h"

#include "fhe/math/chacha20.h"
#include "fhe/math/sample_transforms.h"

namespace korvan::fhe {

namespace {

// Draws the blocks of one call and hands each group of four words to make.
template <class Make>
void sample_blocks(std::int64_t* state, std::int64_t* out, std::int64_t count, std::int32_t step, Make make) {
  const std::int64_t stride = 4 * static_cast<std::int64_t>(step);
  std::uint32_t x[kChaCha20StateWords];
  for (std::int64_t p = 0; p < count; p += stride) {
    chacha20_block_words(state, x, static_cast<std::uint64_t>(step));
    for (int j = 0; j < 4; ++j) out[p + j] = make(x + 4 * j);
  }
}

}  // namespace

void rand_int_cpu(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                  std::int64_t count, std::int32_t step) {
  sample_blocks(state, out, count, step, [=](const std::uint32_t* w) { return uniform_sample(w, range, offset); });
}

void discrete_gaussian_cpu(std::int64_t* state, std::int64_t* out, const std::uint64_t* table, std::int32_t entries,
                           std::int32_t levels, std::int64_t count, std::int32_t step) {
  sample_blocks(state, out, count, step,
                [=](const std::uint32_t* w) { return discrete_gaussian_sample(w, table, entries, levels); });
}

}  // namespace korvan::fhe
