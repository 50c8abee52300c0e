#pragma once

#include <cstddef>

namespace korvan::fhe {

// Sets `bytes` bytes at `memory` to zero in a way the compiler may not drop
// as a dead store, although the memory is freed right after: secret words
// must not outlive their owner in freed memory (the heap, a limb cache, a
// core dump).
void secure_clear(void* memory, std::size_t bytes) noexcept;

}  // namespace korvan::fhe
