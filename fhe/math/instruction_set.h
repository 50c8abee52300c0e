#pragma once

#include <string_view>

namespace korvan::fhe {

// The instruction sets the CPU kernels are written for. Every family (the
// transforms, the element-wise limb kernels, sampling) runs on the one set
// chosen for the process, or on the widest set below it that the family has;
// every set gives the scalar set's words exactly.
enum class InstructionSet { scalar, avx2, avx512, avx512ifma };

// "scalar", "avx2", "avx512", "avx512ifma".
const char* instruction_set_name(InstructionSet set);
// The set of that name; std::invalid_argument for any other text.
InstructionSet instruction_set_named(std::string_view name);

// Whether this build and the running processor can run the set.
bool processor_runs(InstructionSet set);

// The set of the process, chosen at the first call and fixed from then on:
// the one forced before (force_instruction_set), else the widest the
// processor runs.
InstructionSet active_instruction_set();

// Makes `set` the process's choice; for tests, which run the kernels of each
// set through the whole engine. Called before any thread uses the kernels.
// Refuses a set the processor cannot run (std::invalid_argument, naming the
// sets it can) and any call once the choice is made (std::logic_error).
void force_instruction_set(InstructionSet set);

}  // namespace korvan::fhe
