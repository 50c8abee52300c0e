/*
 * Picks and runs the CPU sampling kernels. The scalar kernels draw one ChaCha20 block for each
 * group of four outputs, with groups 4*step apart. On first use, active() settles once on the
 * widest vector table that both the process's instruction set and sampling_kernels allow, or else
 * the scalar table. rand_int_cpu and discrete_gaussian_cpu forward every call to that table
 * unchanged, and sampling_kernels hands out the table of one named path, or nullptr.
 */
#include "fhe/math/sampling_kernels.h"

#include <initializer_list>

#include "fhe/math/chacha20.h"
#include "fhe/math/sample_transforms.h"
#include "fhe/math/sampling_paths.h"

namespace korvan::fhe {

namespace {

// The scalar path, the reference of the vector ones.

void keystream_scalar(std::int64_t* state, std::uint32_t* words, std::int64_t blocks, std::int32_t step) {
  // Block b's 16 words land at words + 16*b, and each chacha20_block_words call moves the state's
  // counter on by step, so the blocks follow one another with no gaps.
  for (std::int64_t b = 0; b < blocks; ++b)
    chacha20_block_words(state, words + kChaCha20StateWords * b, static_cast<std::uint64_t>(step));
}

// Draws the blocks of one call and hands each group of four words to make.
template <class Make>
void sample_blocks(std::int64_t* state, std::int64_t* out, std::int64_t count, std::int32_t step, Make make) {
  // One block fills out[p..p+3], and the next block starts 4*step later, which leaves room for
  // step - 1 other interleaved states. For example, step 2 and count 10 give p = 0 and then 8, so
  // two blocks write out[0..3] and out[8..11], two words past count.
  const std::int64_t stride = 4 * static_cast<std::int64_t>(step);
  std::uint32_t x[kChaCha20StateWords];
  for (std::int64_t p = 0; p < count; p += stride) {
    chacha20_block_words(state, x, static_cast<std::uint64_t>(step));
    // All four samples are always written, even when p + 4 > count, so out must have room up to
    // the last whole group.
    for (int j = 0; j < 4; ++j) out[p + j] = make(x + 4 * j);
  }
}

void rand_int_scalar(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                     std::int64_t count, std::int32_t step) {
  // The lambda copies range and offset by value, and each group of four words yields one uniform
  // sample.
  sample_blocks(state, out, count, step, [=](const std::uint32_t* w) { return uniform_sample(w, range, offset); });
}

void discrete_gaussian_scalar(std::int64_t* state, std::int64_t* out, const std::uint64_t* table,
                              std::int32_t entries, std::int32_t levels, std::int64_t count, std::int32_t step) {
  sample_blocks(state, out, count, step,
                [=](const std::uint32_t* w) { return discrete_gaussian_sample(w, table, entries, levels); });
}

// The initializer follows the field order of SamplingKernels: keystream, rand_int,
// discrete_gaussian.
constexpr SamplingKernels kScalarSamplingKernels{keystream_scalar, rand_int_scalar, discrete_gaussian_scalar};

const SamplingKernels& active() {
  // As a function-local static, this is chosen once, on the first call from any thread, and later
  // calls reuse the same reference.
  static const SamplingKernels& kernels = []() -> const SamplingKernels& {
    // The process's set, or the widest set below it with kernels of its own
    // (AVX-512 with 52-bit multiply-adds has none).
    const InstructionSet active = active_instruction_set();
    for (InstructionSet set : {InstructionSet::avx512, InstructionSet::avx2}) {
      // Paths wider than the active one are skipped, which relies on InstructionSet comparing
      // narrow to wide. With active avx512ifma, avx512 is tried first.
      if (set > active) continue;
      if (const SamplingKernels* vector = sampling_kernels(set)) return *vector;
    }
    // This is reached when neither the avx512 nor the avx2 path gives a table, because the CPU or
    // the build lacks it.
    return kScalarSamplingKernels;
  }();
  return kernels;
}

}  // namespace

const SamplingKernels* sampling_kernels(InstructionSet path) {
  // The CPU check comes before the switch, so a path the processor cannot run gives nullptr
  // whatever its case returns.
  if (!processor_runs(path)) return nullptr;
  switch (path) {
    case InstructionSet::scalar:
      return &kScalarSamplingKernels;
    case InstructionSet::avx2:
      return avx2_sampling_kernels();
    case InstructionSet::avx512:
      return avx512_sampling_kernels();
    case InstructionSet::avx512ifma:
      // This path has no sampling kernels of its own, so active() goes on to the narrower sets.
      return nullptr;
  }
  // This is reached only for a value outside the listed enumerators.
  return nullptr;
}

void rand_int_cpu(std::int64_t* state, std::int64_t* out, std::uint64_t range, std::int64_t offset,
                  std::int64_t count, std::int32_t step) {
  active().rand_int(state, out, range, offset, count, step);
}

void discrete_gaussian_cpu(std::int64_t* state, std::int64_t* out, const std::uint64_t* table, std::int32_t entries,
                           std::int32_t levels, std::int64_t count, std::int32_t step) {
  active().discrete_gaussian(state, out, table, entries, levels, count, step);
}

}  // namespace korvan::fhe
