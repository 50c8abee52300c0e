/*
 * Checks one stage's tasks for pairs that would race and turns a finding into a message.
 * find_stage_hazard first records, for each written address, the first task writing it. It reports
 * a later writer or any reader that stands apart from that first writer. describe_stage_hazard
 * names both jobs by their demangled class names.
 */
#include "fhe/parallel/stage_hazards.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <unordered_map>

namespace korvan::fhe {

namespace {

// The last "::" is looked for before any '<', so template arguments keep their scopes. For
// example, korvan::fhe::SamplingJob<korvan::fhe::X> gives SamplingJob<korvan::fhe::X>.
std::string job_name(const Job* job) {
  if (job == nullptr) return "a job";
  const char* mangled = typeid(*job).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  // __cxa_demangle returns a malloc buffer; freeing its null result on failure does nothing.
  std::free(plain);
  const std::size_t scope = name.rfind("::", name.find('<'));
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace

std::optional<StageHazard> find_stage_hazard(const std::vector<std::unique_ptr<Task>>& tasks,
                                             const std::vector<const Job*>& task_jobs) {
  // Each written limb and the first task writing it; every later writer must
  // share that task's output, which keeps them on one thread in order.
  std::unordered_map<const void*, std::size_t> writer_of;
  // Two tasks are apart unless they share an output (one thread, in order) or come from one job; a
  // null job matches no other.
  const auto apart = [&](std::size_t a, std::size_t b) {
    return tasks[a]->output() != tasks[b]->output() && (task_jobs[a] == nullptr || task_jobs[a] != task_jobs[b]);
  };
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const Task& task = *tasks[t];
    // Tracked tasks and those naming their memory report every address they write; others count
    // only their single output.
    const bool named = task.is_tracked() || task.names_its_memory();
    for (const void* w : named ? task.outputs() : std::vector<const void*>{task.output()}) {
      if (w == nullptr) continue;
      const auto [first, added] = writer_of.emplace(w, t);
      if (!added && apart(first->second, t)) {
        return StageHazard{task_jobs[first->second], task_jobs[t], true};
      }
    }
  }
  // Reads are checked only once all writes are known, so a reader that comes before its writer in
  // the list is still caught.
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    for (const void* r : tasks[t]->inputs()) {
      const auto writer = writer_of.find(r);
      if (writer != writer_of.end() && apart(writer->second, t)) {
        return StageHazard{task_jobs[writer->second], task_jobs[t], false};
      }
    }
  }
  return std::nullopt;
}

std::string describe_stage_hazard(const StageHazard& hazard, const std::string& operation, int stage) {
  const std::string writer = job_name(hazard.writer);
  const std::string other = job_name(hazard.other);
  return (operation.empty() ? std::string("a scheduled operation") : operation) + ": stage " +
         std::to_string(stage) + " runs " + writer + " and " + other + " at once, and " +
         (hazard.both_write ? "both write one limb" : writer + " writes a limb that " + other + " reads") +
         " (a barrier missing?)";
}

}  // namespace korvan::fhe
