#pragma once

namespace korvan::fhe {

// The cores the calling thread may run on (its affinity mask, which a
// process started under taskset or a cpuset inherits), at least 1.
int usable_cores();

}  // namespace korvan::fhe
