#pragma once

#include <immintrin.h>
#include <sched.h>

#include <chrono>

namespace korvan::fhe {

// Polls `ready` for at most `limit`; whether it came true. Every 64 pauses,
// some microseconds apart, the clock is read and the core offered to any
// thread waiting for one: with more threads than cores, a thread woken
// meanwhile (the calling thread at a batch's end) would otherwise wait for
// the poll to end.
template <class Ready>
bool poll_for(std::chrono::microseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      sched_yield();
    }
    _mm_pause();
  }
}

}  // namespace korvan::fhe
