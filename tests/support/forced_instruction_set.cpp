// Test programs and the emulated test module only: KORVAN_INSTRUCTION_SET
// (scalar, avx2, avx512 or avx512ifma) forces the CPU kernels' instruction
// set before anything runs, so that the engine suites run every set the
// processor has. The library itself reads no environment variable.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "fhe/math/instruction_set.h"

namespace {

const bool forced = [] {
  const char* name = std::getenv("KORVAN_INSTRUCTION_SET");
  if (name == nullptr) return false;
  try {
    korvan::fhe::force_instruction_set(korvan::fhe::instruction_set_named(name));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "KORVAN_INSTRUCTION_SET: %s\n", error.what());
    std::exit(2);
  }
  return true;
}();

}  // namespace
