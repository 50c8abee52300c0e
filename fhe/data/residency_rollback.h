#pragma once

#include <vector>

namespace korvan::fhe {

class PermutationParameters;

// The undo log of one device operation over the parts of a composite object
// (long text, composite key, plan). It records each part that the operation
// gave device copies to, and each table it uploaded; unless the operation
// commits, the destructor takes them back, last first. A failure part way
// therefore leaves the object with the residency it had before the call.
// Every part operation is itself all or nothing, so only finished parts are
// recorded.
class ResidencyRollback {
 public:
  ResidencyRollback() = default;
  ~ResidencyRollback();

  ResidencyRollback(const ResidencyRollback&) = delete;
  ResidencyRollback& operator=(const ResidencyRollback&) = delete;

  template <class Part>
  void allocate_on_device(Part& part, int device_id) {
    part.allocate_on_device(device_id);
    record(&part, &free_part<Part>);
  }

  // Only a part that had no device copies before is taken back: a failure
  // must not free copies the object already had.
  template <class Part>
  void copy_to_device(Part& part, int device_id) {
    const bool had_copies = part.is_allocated_on_device();
    part.copy_to_device(device_id);
    if (!had_copies) record(&part, &free_part<Part>);
  }

  // Gives the table a synchronous copy on device_id. A copy already made there
  // is kept: the host table never changes after construction. Any other copy
  // throws "Already allocated on device", a table having one copy at a time.
  void upload_to_device(PermutationParameters& table, int device_id);

  // The operation succeeded: keep everything.
  void commit() noexcept { steps.clear(); }

 private:
  struct Step {
    void* part;
    void (*undo)(void*) noexcept;
  };

  template <class Part>
  static void free_part(void* part) noexcept {
    try {
      static_cast<Part*>(part)->free_on_device();
    } catch (...) {
      // The part was recorded with copies, so this cannot be "Not allocated
      // on device"; a CUDA error in a release ends the process before here.
    }
  }
  static void release_table(void* table) noexcept;

  // If the log cannot grow, the step is undone at once and the error goes on.
  void record(void* part, void (*undo)(void*) noexcept);

  std::vector<Step> steps;
};

}  // namespace korvan::fhe
