#pragma once

#include <immintrin.h>

#include <chrono>

namespace korvan::fhe {

// Polls `ready` for at most `limit`; whether it came true. The clock is read
// every 64 pauses, some microseconds apart.
template <class Ready>
bool poll_for(std::chrono::microseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() > deadline) return false;
    _mm_pause();
  }
}

}  // namespace korvan::fhe
