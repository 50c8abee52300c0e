// The engine core's construction for each mode, its teardown and the stream
// and synchronisation operations that end every engine operation.

#include "fhe/ckks/ckks_engine_core.h"

#include <chrono>
#include <stdexcept>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_job_queue.h"
#include "fhe/data/data.h"
#include "fhe/parallel/job_scheduler.h"

namespace korvan::fhe {

namespace {

// A "parallel" engine asked for no particular thread count gets four workers.
constexpr int kDefaultWorkerCount = 4;

int sampler_state_count(const CKKSConfig& config) {
  if (config.mode == EngineMode::kParallel && config.thread_count < 1) return kDefaultWorkerCount;
  return config.thread_count;
}

// The power-of-two-modulus mode has no device tables and its rescale steps
// read limbs on the host, so the device back end cannot serve it.
const CKKSConfig& supported_config(const CKKSParameters& parameters, const CKKSConfig& config) {
  if (config.mode == EngineMode::kGpu && parameters.uses_power_of_two_modulus()) {
    throw std::invalid_argument("CKKS Parameters: unsupported config.");
  }
  return config;
}

}  // namespace

CKKSEngineCore::CKKSEngineCore(const CKKSConfig& config)
    : parameters(config),
      tables(supported_config(parameters, config)),
      partition_cache(tables),
      sampler(sampler_state_count(config), tables.get_coeff_count(), nullptr, nullptr),
      use_thread_pool(config.mode == EngineMode::kParallel),
      use_cuda(config.mode == EngineMode::kGpu) {
  const int log_n = tables.get_log_coeff_count();
  const int log_m = tables.get_log_twice_slot_count();
  serial_executor = std::make_unique<SerialExecutor>(1 << log_n, log_n, tables.get_twice_slot_count(), log_m);
  if (use_thread_pool) job_scheduler = std::make_unique<JobScheduler>(sampler.get_state_count(), log_n, log_m);
  if (use_cuda) {
    // Every context lives on the first configured device.
    const int device_id = parameters.get_device_id(0);
    for (int i = 0; i < parameters.get_cuda_context_count(); ++i)
      cuda_contexts.push_back(std::make_unique<CudaDeviceContext>(device_id));
    CudaDeviceContext* context = current_cuda_context();
    tables.upload(context);
    sampler.upload(context);
    // The constructor returns with the uploads complete.
    context->synchronize();
    cuda_job_queue =
        std::make_unique<CudaJobQueue>(context, config.thread_count, config.cuda_grid_size_multiplier, log_n, log_m);
  }
}

// The members go in reverse order of declaration: queue (jobs dropped),
// scheduler (workers joined), serial executor, sampler, partition cache and
// tables (device copies freed on streams that still exist), contexts,
// parameters.
CKKSEngineCore::~CKKSEngineCore() = default;

CudaDeviceContext* CKKSEngineCore::current_cuda_context() const {
  return cuda_contexts.at(static_cast<std::size_t>(stream_index)).get();
}

int CKKSEngineCore::current_device_id() const { return current_cuda_context()->get_device_id(); }

void CKKSEngineCore::barrier() {
  if (job_scheduler != nullptr) job_scheduler->stream_barrier();
}

void CKKSEngineCore::flush() {
  if (job_scheduler != nullptr) job_scheduler->execute();
  if (cuda_job_queue != nullptr) cuda_job_queue->flush();
  reset_stream_index();
}

void CKKSEngineCore::reset_stream_index() {
  if (use_thread_pool) job_scheduler->barrier();
  stream_index = 0;
  if (use_thread_pool) job_scheduler->set_stream(0);
  if (use_cuda) cuda_job_queue->set_current(current_cuda_context());
}

void CKKSEngineCore::next_stream_index() {
  int i = stream_index + 1;
  if (use_cuda) i %= static_cast<int>(cuda_contexts.size());
  set_stream_index(i);
}

void CKKSEngineCore::set_stream_index(int i) {
  stream_index = i;
  if (use_thread_pool) job_scheduler->set_stream(i);
  if (use_cuda) cuda_job_queue->set_current(current_cuda_context());
}

bool CKKSEngineCore::limb_work_bypasses_thread_pool(const Data* text) const {
  if (!use_thread_pool || !small_work_runs_inline || !job_scheduler->get_stages().empty()) return false;
  const DispatchPolicy& policy = job_scheduler->get_dispatch_policy();
  const long long words =
      static_cast<long long>(text->get_polynomial_count()) * text->get_limb_count() * get_coeff_count();
  return policy.limb_pass_runs_inline(words, job_scheduler->workers_ran_within(policy.warm_window));
}

void CKKSEngineCore::complete_staged_work() {
  if (!use_thread_pool) return;
  job_scheduler->execute();
  job_scheduler->set_stream(stream_index);
}

}  // namespace korvan::fhe
