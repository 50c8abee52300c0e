/*
 * Chooses the single instruction set that the process's CPU kernels run on, and maps sets to and
 * from their names. A set counts as runnable only when the processor reports its features and this
 * build compiled its transform tables. The widest runnable set in kWidestFirst order wins, unless
 * force_instruction_set named another one first. The choice is made once, at the first call to
 * active_instruction_set, and any forcing after that throws.
 */
#include "fhe/math/instruction_set.h"

#include <stdexcept>
#include <string>

#include "fhe/math/ntt_paths.h"

namespace korvan::fhe {

namespace {

// Widest to narrowest. widest() takes the first runnable entry, and force_instruction_set lists
// the runnable sets in this order in its error message.
constexpr InstructionSet kWidestFirst[] = {InstructionSet::avx512ifma, InstructionSet::avx512, InstructionSet::avx2,
                                           InstructionSet::scalar};

bool cpu_supports(InstructionSet set) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  switch (set) {
    case InstructionSet::scalar:
      return true;
    case InstructionSet::avx2:
      return __builtin_cpu_supports("avx2");
    case InstructionSet::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    case InstructionSet::avx512ifma:
      // The IFMA set also requires every feature that the avx512 set checks.
      return cpu_supports(InstructionSet::avx512) && __builtin_cpu_supports("avx512ifma");
  }
  return false;
#else
  // Off x86-64, or under another compiler, only the scalar set counts as supported.
  return set == InstructionSet::scalar;
#endif
}

// Whether this build compiled the set's transforms (the compiler may lack it).
bool built(InstructionSet set) {
  switch (set) {
    case InstructionSet::scalar:
      return true;
    case InstructionSet::avx2:
      return avx2_ntt_kernels() != nullptr;
    case InstructionSet::avx512:
      return avx512_ntt_kernels() != nullptr;
    case InstructionSet::avx512ifma:
      return avx512ifma_ntt_kernels() != nullptr;
  }
  return false;
}

// What force_instruction_set asked for, and whether the choice is made. Set
// before any thread uses the kernels (force_instruction_set's contract), and
// read under the static initialisation of the choice.
bool forced = false;
InstructionSet forced_set = InstructionSet::scalar;
bool choice_made = false;

InstructionSet widest() {
  for (const InstructionSet set : kWidestFirst) {
    if (processor_runs(set)) return set;
  }
  // Not reached in practice: scalar passes both cpu_supports and built on every branch, so the
  // loop returns it at the latest.
  return InstructionSet::scalar;
}

}  // namespace

const char* instruction_set_name(InstructionSet set) {
  switch (set) {
    case InstructionSet::scalar:
      return "scalar";
    case InstructionSet::avx2:
      return "avx2";
    case InstructionSet::avx512:
      return "avx512";
    case InstructionSet::avx512ifma:
      return "avx512ifma";
  }
  return "unknown";
}

InstructionSet instruction_set_named(std::string_view name) {
  for (const InstructionSet set : kWidestFirst) {
    // Names match exactly and are case-sensitive, so "AVX2" throws.
    if (name == instruction_set_name(set)) return set;
  }
  throw std::invalid_argument("Unknown instruction set \"" + std::string(name) +
                              "\": expected scalar, avx2, avx512 or avx512ifma.");
}

bool processor_runs(InstructionSet set) { return cpu_supports(set) && built(set); }

InstructionSet active_instruction_set() {
  // The lambda runs once, under static initialisation. Setting choice_made here makes every later
  // force_instruction_set call throw.
  static const InstructionSet set = [] {
    choice_made = true;
    return forced ? forced_set : widest();
  }();
  return set;
}

void force_instruction_set(InstructionSet set) {
  if (!processor_runs(set)) {
    std::string runs;
    for (const InstructionSet other : kWidestFirst) {
      if (processor_runs(other)) runs += std::string(runs.empty() ? "" : ", ") + instruction_set_name(other);
    }
    throw std::invalid_argument(std::string("The instruction set ") + instruction_set_name(set) +
                                " is not available here; this processor and build run " + runs + ".");
  }
  // A second force is refused even before the choice is made. The message then names forced_set,
  // which active_instruction_set fixes as the choice.
  if (choice_made || forced) {
    throw std::logic_error(std::string("The instruction set is chosen already: ") +
                           instruction_set_name(active_instruction_set()) + ".");
  }
  forced = true;
  forced_set = set;
}

}  // namespace korvan::fhe
