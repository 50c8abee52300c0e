#include "fhe/parallel/transform_tasks.h"

#include <stdexcept>

namespace korvan::fhe {

// Until the transform jobs exist, a transform stage cannot be cut; failing
// loudly beats reporting an unrun transform as done.
std::vector<std::unique_ptr<Task>> make_transform_tasks(JobStageType, const Job&, int, int, int) {
  throw std::logic_error("transform tasks are not available");
}

}  // namespace korvan::fhe
