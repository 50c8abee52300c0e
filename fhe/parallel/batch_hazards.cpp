/*
 * Checks one level of a planned batch for two groups that touch one limb, first writes against
 * writes and then reads against writes. A hazard it finds becomes a message that names both jobs
 * by their demangled type.
 */
#include "fhe/parallel/batch_hazards.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <unordered_map>

namespace korvan::fhe {

namespace {

std::string job_name(const Job* job) {
  if (job == nullptr) return "a job";
  const char* mangled = typeid(*job).name();
  int status = 0;
  // If demangling fails, the mangled name is used. rfind stops at the first '<', so only the outer
  // scope is cut: a::b::Job<c::D> becomes Job<c::D>.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  const std::size_t scope = name.rfind("::", name.find('<'));
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

}  // namespace

std::optional<BatchHazard> find_batch_hazard(const std::vector<std::unique_ptr<Task>>& tasks,
                                             const std::vector<const Job*>& task_jobs) {
  // Each written limb and the first task writing it; every later writer must
  // be of that task's group, or a part of its job.
  std::unordered_map<const void*, std::size_t> writer_of;
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    const Task& task = *tasks[t];
    const bool named = task.is_tracked() || task.names_its_memory();
    // Tasks that name their memory report every limb they write; the others report only their
    // single output pointer.
    for (const void* w : named ? task.outputs() : std::vector<const void*>{task.output()}) {
      if (w == nullptr) continue;
      // emplace keeps the first writer, so each later writer is checked against that one. Tasks of
      // one non-null job may share a limb across groups.
      const auto [first, added] = writer_of.emplace(w, t);
      const std::size_t f = first->second;
      if (!added && tasks[f]->get_group_id() != task.get_group_id() &&
          (task_jobs[f] == nullptr || task_jobs[f] != task_jobs[t])) {
        return BatchHazard{task_jobs[f], task_jobs[t], true};
      }
    }
  }
  // This pass runs after all writes are known, so a read listed before its writer is still caught.
  // Reads have no job exemption.
  for (std::size_t t = 0; t < tasks.size(); ++t) {
    for (const void* r : tasks[t]->inputs()) {
      const auto writer = writer_of.find(r);
      if (writer != writer_of.end() && tasks[writer->second]->get_group_id() != tasks[t]->get_group_id()) {
        return BatchHazard{task_jobs[writer->second], task_jobs[t], false};
      }
    }
  }
  return std::nullopt;
}

// An empty operation name becomes a generic phrase.
std::string describe_batch_hazard(const BatchHazard& hazard, const std::string& operation) {
  const std::string writer = job_name(hazard.writer);
  const std::string other = job_name(hazard.other);
  return (operation.empty() ? std::string("a scheduled operation") : operation) + ": a batch runs " + writer + " and " +
         other + " at once, and " +
         (hazard.both_write ? "both write one limb" : writer + " writes a limb that " + other + " reads") +
         " (a barrier missing?)";
}

}  // namespace korvan::fhe
