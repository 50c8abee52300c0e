#pragma once

#include <cstdint>

namespace korvan::fhe {

// How many forks separate this process from the one that first called: 0
// there, 1 in its children, 2 in theirs. Counted by a pthread_atfork child
// handler that the first call registers (std::system_error if it cannot).
// An object that remembers the value it was made under knows, when the value
// differs, that it runs in a forked child: only the thread that forked goes
// on there, and the object's random states are copies of the parent's.
std::uint64_t fork_generation();

}  // namespace korvan::fhe
