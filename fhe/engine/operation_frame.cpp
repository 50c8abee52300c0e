/*
 * Implements OperationFrame and discard_queued_work. Construction notes where the engine's
 * temporary lists end and tells the job scheduler the label. complete() synchronises, releases
 * temporaries recorded since then, and marks the frame finished. An unfinished frame's destructor
 * discards queued work and releases the same temporaries.
 */
#include "fhe/engine/operation_frame.h"

#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

OperationFrame::OperationFrame(CKKSEngine& engine, std::string label)
    : label(std::move(label)),
      engine(engine),
      first_unit_temporary(engine.unit_temporaries.size()),
      first_text_temporary(engine.text_temporaries.size()) {
  // This uses the member this->label because the constructor argument has already been moved into
  // it.
  if (JobScheduler* scheduler = engine.core->get_job_scheduler()) scheduler->set_operation(this->label);
}

OperationFrame::~OperationFrame() {
  if (finished) return;
  discard_queued_work(*engine.core);
  engine.release_temporaries_from(first_unit_temporary, first_text_temporary);
}

void OperationFrame::complete() {
  // If synchronisation throws, finished stays false, so the destructor takes the discard path.
  engine.core->synchronize();
  engine.release_temporaries_from(first_unit_temporary, first_text_temporary);
  finished = true;
}

void discard_queued_work(CKKSEngineCore& core) noexcept {
  if (JobScheduler* scheduler = core.get_job_scheduler()) scheduler->discard();
  if (CudaJobQueue* queue = core.get_cuda_job_queue()) queue->discard();
  // The function is noexcept, so a failing reset must be swallowed rather than rethrown.
  try {
    core.reset_stream_index();
  } catch (...) {
    // Nothing is queued any more, and every per-unit loop starts with a reset.
  }
}

}  // namespace korvan::fhe
