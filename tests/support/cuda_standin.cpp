/*
 * Implements, on host memory, the CUDA runtime entry points the library calls and those that
 * nvcc's host stubs call, so tests can run without a device. One State, never destroyed and
 * guarded by a mutex, holds allocations by base address, stream records, armed failures, the call
 * log, kernel registrations and a sticky kernel fault. The current device, last error and pending
 * launch configurations are thread_local. Each entry point consumes armed failures through
 * count_call, does its checks, then logs through finish. Tests arm failures with fail_nth, read
 * the log and live counts, and call reset between cases.
 */
#include "tests/support/cuda_standin.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "tests/support/device_emulator.h"

namespace korvan::fhe::testing {

namespace {

constexpr std::size_t kAlignment = 256;  // as the real allocator aligns
constexpr std::size_t kDefaultMemoryLimit = std::size_t{1} << 30;
constexpr unsigned char kFreshByte = 0xCD;  // fresh memory is not zero
constexpr std::uint64_t kDefaultThreadOrderSeed = 0x6b6f7276616e;

// Device limits the launch checks apply (those of every device since 2.0).
constexpr unsigned kMaxThreadsPerBlock = 1024;
constexpr unsigned kMaxBlockZ = 64;
constexpr unsigned kMaxGridX = 0x7fffffffu;
constexpr unsigned kMaxGridYZ = 65535;
constexpr std::size_t kMaxDynamicShared = std::size_t{48} << 10;

// Records which API made an allocation. release refuses a free through the other API, so memory
// from cudaMalloc cannot go back through cudaFreeAsync.
enum class Mode { synchronous, stream_ordered };

struct Allocation {
  // The requested size, not the rounded-up one, so find_range treats alignment padding as outside
  // the allocation and live_bytes counts only requested bytes.
  std::size_t bytes;
  Mode mode;
};

// Its heap address doubles as the cudaStream_t handle, and it records the calling thread's device
// at creation.
struct StreamRecord {
  int device;
};

struct Injection {
  CudaCall call;
  // Counts down on each matching call; the call that takes it to zero fails with status and
  // removes the injection.
  int remaining;
  cudaError_t status;
};

struct KernelRecord {
  // The module handle lets __cudaUnregisterFatBinary drop this module's kernels; name is what
  // launch records log.
  void** module;
  const char* name;
  std::string demangled;  // the key of its host twin
};

struct CallConfiguration {
  dim3 grid;
  dim3 block;
  std::size_t shared_bytes;
  cudaStream_t stream;
};

struct State {
  std::mutex mutex;
  int device_count = 1;
  std::size_t memory_limit = kDefaultMemoryLimit;
  std::size_t live_bytes = 0;
  // Ordered by address, so find_range can locate the allocation below any pointer with one
  // upper_bound.
  std::map<std::uintptr_t, Allocation> allocations;  // by base address
  // Records are owned here and deleted by cudaStreamDestroy or drop_all.
  std::map<cudaStream_t, StreamRecord*> streams;
  std::vector<Injection> injections;
  std::vector<CudaCallRecord> log;
  // Generated texts for statuses that text_of does not name. Map nodes never move, so returned
  // c_str pointers stay valid, and reset keeps them.
  std::map<int, std::string> other_texts;
  std::uint64_t thread_order_seed = kDefaultThreadOrderSeed;
  // Launches since reset, mixed into each launch's seed.
  std::uint64_t launch_number = 0;
  // A kernel fault: sticky, as on a device, reported from the next
  // synchronising call on.
  cudaError_t device_fault = cudaSuccess;
  std::string fault_text;
  // Kernel registration outlives reset(): it happens once, at load time.
  std::map<const void*, KernelRecord*> kernels;  // by host stub
};

// Never destroyed: registration and unregistration of device code run during
// static initialisation and at exit, outside any order we control.
State& state() {
  static State* s = new State;
  return *s;
}

// Per thread, so cudaSetDevice and errors in one test thread don't show in another.
thread_local int current_device = 0;
thread_local cudaError_t last_error = cudaSuccess;
// A stack: each push is matched by the latest pop on the same thread.
thread_local std::vector<CallConfiguration> configurations;

using Lock = std::lock_guard<std::mutex>;

// Injections are counted per call, so every pending one of this kind moves on.
cudaError_t count_call(State& s, CudaCall call) {
  cudaError_t status = cudaSuccess;
  std::vector<Injection> kept;
  for (Injection& injection : s.injections) {
    if (injection.call == call && --injection.remaining == 0) {
      if (status == cudaSuccess) status = injection.status;
      continue;
    }
    kept.push_back(injection);
  }
  s.injections.swap(kept);
  return status;
}

// Only failures overwrite last_error, so a later success keeps an earlier error until
// cudaGetLastError reads it.
cudaError_t finish(State& s, CudaCallRecord record, cudaError_t status) {
  record.result = status;
  record.device = current_device;
  s.log.push_back(record);
  if (status != cudaSuccess) last_error = status;
  return status;
}

// The live allocation holding [p, p + bytes), or none.
const Allocation* find_range(const State& s, const void* p, std::size_t bytes) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  // upper_bound finds the first base above the address, so the entry before it is the only
  // allocation that can hold it.
  auto it = s.allocations.upper_bound(address);
  if (it == s.allocations.begin()) return nullptr;
  --it;
  const std::uintptr_t offset = address - it->first;
  // Written as a subtraction so offset + bytes cannot overflow. Example: for 100 bytes at base B,
  // p = B + 90 and bytes = 20 give offset 90 < 100 but 20 > 10, so the result is none.
  if (offset >= it->second.bytes || bytes > it->second.bytes - offset) return nullptr;
  return &it->second;
}

// Uses a one-byte range, so any interior pointer counts but the one-past-the-end pointer does not.
bool touches_device(const State& s, const void* p) { return find_range(s, p, 1) != nullptr; }

bool valid_stream(const State& s, cudaStream_t stream) {
  // Null is the default stream and is always valid; any other handle must be live.
  return stream == nullptr || s.streams.count(stream) != 0;
}

// Example: 300 bytes round to 512, and 256 stays 256.
std::size_t round_up(std::size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

cudaError_t allocate(State& s, void** p, std::size_t bytes, Mode mode) {
  if (p == nullptr) return cudaErrorInvalidValue;
  // Zero bytes succeed with a null pointer and nothing is tracked, so the live counts don't
  // change.
  if (bytes == 0) {
    *p = nullptr;
    return cudaSuccess;
  }
  // The min keeps the subtraction from wrapping after set_memory_limit drops below live_bytes.
  // Example: with limit 1024 and 1000 bytes live, a 24-byte request passes and a 25-byte one is
  // refused.
  if (bytes > s.memory_limit - std::min(s.live_bytes, s.memory_limit)) return cudaErrorMemoryAllocation;
  void* block = std::aligned_alloc(kAlignment, round_up(bytes));
  if (block == nullptr) return cudaErrorMemoryAllocation;
  // Only the requested bytes get the fresh pattern; the padding up to the rounded size is left as
  // aligned_alloc returns it.
  std::memset(block, kFreshByte, bytes);
  s.allocations.emplace(reinterpret_cast<std::uintptr_t>(block), Allocation{bytes, mode});
  s.live_bytes += bytes;
  *p = block;
  return cudaSuccess;
}

// Memory goes back in the mode it came in; anything but a live base address
// (a double free, an interior pointer) is refused.
cudaError_t release(State& s, void* p, Mode mode) {
  if (p == nullptr) return cudaSuccess;
  const auto it = s.allocations.find(reinterpret_cast<std::uintptr_t>(p));
  // A mismatch leaves the allocation live and counted.
  if (it == s.allocations.end() || it->second.mode != mode) return cudaErrorInvalidValue;
  s.live_bytes -= it->second.bytes;
  s.allocations.erase(it);
  std::free(p);
  return cudaSuccess;
}

// The device side of a copy must lie inside one live allocation, the host
// side outside every one.
cudaError_t copy(State& s, void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
  if (bytes == 0) return cudaSuccess;
  if (dst == nullptr || src == nullptr) return cudaErrorInvalidValue;
  const bool src_device = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  const bool dst_device = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  // Any other kind, cudaMemcpyDefault included, is refused before memory is checked.
  if (kind != cudaMemcpyHostToDevice && kind != cudaMemcpyDeviceToHost && kind != cudaMemcpyDeviceToDevice) {
    return cudaErrorInvalidMemcpyDirection;
  }
  // The host side is checked by its first byte only, while the device side must fit whole in one
  // allocation.
  if (!src_device && touches_device(s, src)) return cudaErrorInvalidMemcpyDirection;
  if (!dst_device && touches_device(s, dst)) return cudaErrorInvalidMemcpyDirection;
  if (src_device && find_range(s, src, bytes) == nullptr) return cudaErrorInvalidValue;
  if (dst_device && find_range(s, dst, bytes) == nullptr) return cudaErrorInvalidValue;
  // memmove, so overlapping device-to-device ranges copy correctly.
  std::memmove(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t fill(State& s, void* p, int value, std::size_t bytes) {
  if (bytes == 0) return cudaSuccess;
  // Null and host pointers lie in no allocation, so they fail here too.
  if (find_range(s, p, bytes) == nullptr) return cudaErrorInvalidValue;
  std::memset(p, value, bytes);
  return cudaSuccess;
}

const char* text_of(State& s, cudaError_t status) {
  switch (status) {
    case cudaSuccess: return "stand-in: no error";
    case cudaErrorInvalidValue: return "stand-in: invalid value";
    case cudaErrorMemoryAllocation: return "stand-in: out of memory";
    case cudaErrorInvalidDevice: return "stand-in: no such device";
    case cudaErrorNoDevice: return "stand-in: no device";
    case cudaErrorInvalidMemcpyDirection: return "stand-in: wrong copy direction";
    case cudaErrorInvalidResourceHandle: return "stand-in: no such stream";
    case cudaErrorInvalidDeviceFunction: return "stand-in: no such kernel";
    case cudaErrorNotSupported: return "stand-in: kernel launch is not emulated";
    case cudaErrorIllegalAddress: return "stand-in: illegal address";
    case cudaErrorLaunchFailure: return "stand-in: kernel fault";
    case cudaErrorInvalidConfiguration: return "stand-in: invalid configuration argument";
    default: break;
  }
  // try_emplace builds each text once per status value, so later calls return the same pointer.
  auto [it, inserted] = s.other_texts.try_emplace(static_cast<int>(status));
  if (inserted) it->second = "stand-in: status " + std::to_string(static_cast<int>(status));
  return it->second.c_str();
}

// Frees everything without logging; kernel registrations and cached texts stay.
void drop_all(State& s) {
  for (auto& [address, allocation] : s.allocations) std::free(reinterpret_cast<void*>(address));
  s.allocations.clear();
  s.live_bytes = 0;
  for (auto& [handle, record] : s.streams) delete record;
  s.streams.clear();
}

// What a device refuses before running anything.
cudaError_t check_configuration(dim3 grid, dim3 block, std::size_t shared_bytes) {
  if (grid.x == 0 || grid.y == 0 || grid.z == 0 || block.x == 0 || block.y == 0 || block.z == 0) {
    return cudaErrorInvalidConfiguration;
  }
  // The product is taken in 64 bits so it cannot wrap. Example: 32 x 32 x 2 passes each
  // per-dimension check but gives 2048 threads, so it is refused.
  if (block.x > kMaxThreadsPerBlock || block.y > kMaxThreadsPerBlock || block.z > kMaxBlockZ ||
      std::uint64_t{block.x} * block.y * block.z > kMaxThreadsPerBlock) {
    return cudaErrorInvalidConfiguration;
  }
  if (grid.x > kMaxGridX || grid.y > kMaxGridYZ || grid.z > kMaxGridYZ) return cudaErrorInvalidConfiguration;
  // Too much dynamic shared memory is reported as an invalid value, not an invalid configuration.
  if (shared_bytes > kMaxDynamicShared) return cudaErrorInvalidValue;
  return cudaSuccess;
}

// Runs the grid through the kernel's host twin, in stream order (now). A
// fault leaves the device's sticky error; the launch itself succeeds.
cudaError_t emulate(State& s, const KernelRecord& kernel, void** args, dim3 grid, dim3 block,
                    std::size_t shared_bytes) {
  const emulation::Twin* twin = emulation::find_twin(kernel.demangled);
  if (twin == nullptr) return cudaErrorNotSupported;
  // The pre-increment gives each launch after reset its own seed, so seeds differ between launches
  // but follow the same sequence after every reset with the same base seed.
  const std::uint64_t seed = s.thread_order_seed ^ (0x9e3779b97f4a7c15ull * ++s.launch_number);
  const std::string fault = emulation::run_grid(
      *twin, args, grid, block, shared_bytes, seed,
      [&s](const void* p, std::size_t bytes) { return find_range(s, p, bytes) != nullptr; });
  if (!fault.empty()) {
    // A later fault replaces the text of an earlier one, and the status stays set until reset.
    s.device_fault = cudaErrorIllegalAddress;
    s.fault_text = kernel.demangled + ": " + fault;
  }
  return cudaSuccess;
}

// Synchronising calls report a kernel fault, and keep reporting it.
cudaError_t sticky(const State& s, cudaError_t status) {
  // A failure of the call itself is reported in place of the fault.
  return status == cudaSuccess ? s.device_fault : status;
}

}  // namespace

// Thread-local state is cleared only for the calling thread; kernel registrations and other_texts
// survive.
void reset() {
  State& s = state();
  Lock lock(s.mutex);
  drop_all(s);
  s.device_count = 1;
  s.memory_limit = kDefaultMemoryLimit;
  s.injections.clear();
  s.log.clear();
  s.thread_order_seed = kDefaultThreadOrderSeed;
  s.launch_number = 0;
  s.device_fault = cudaSuccess;
  s.fault_text.clear();
  current_device = 0;
  last_error = cudaSuccess;
  configurations.clear();
}

// A count of zero or less makes cudaGetDeviceCount report cudaErrorNoDevice and cudaSetDevice
// refuse every device; the current device is left as it is.
void set_device_count(int count) {
  State& s = state();
  Lock lock(s.mutex);
  s.device_count = count;
}

void set_memory_limit(std::size_t bytes) {
  State& s = state();
  Lock lock(s.mutex);
  s.memory_limit = bytes;
}

void fail_nth(CudaCall call, int k, cudaError_t status) {
  State& s = state();
  Lock lock(s.mutex);
  // k counts matching calls from now on, so 1 fails the next one; k below 1 arms nothing.
  if (k >= 1) s.injections.push_back({call, k, status});
}

std::size_t live_allocation_count() {
  State& s = state();
  Lock lock(s.mutex);
  return s.allocations.size();
}

std::size_t live_allocation_bytes() {
  State& s = state();
  Lock lock(s.mutex);
  return s.live_bytes;
}

std::size_t live_stream_count() {
  State& s = state();
  Lock lock(s.mutex);
  return s.streams.size();
}

bool is_device_pointer(const void* p) {
  State& s = state();
  Lock lock(s.mutex);
  return touches_device(s, p);
}

std::vector<CudaCallRecord> calls() {
  State& s = state();
  Lock lock(s.mutex);
  // Returns a copy, so later calls don't change what the caller holds.
  return s.log;
}

std::vector<CudaCallRecord> calls(CudaCall call) {
  State& s = state();
  Lock lock(s.mutex);
  std::vector<CudaCallRecord> selected;
  std::copy_if(s.log.begin(), s.log.end(), std::back_inserter(selected),
               [call](const CudaCallRecord& record) { return record.call == call; });
  return selected;
}

std::size_t call_count(CudaCall call) { return calls(call).size(); }

void set_thread_order_seed(std::uint64_t seed) {
  State& s = state();
  Lock lock(s.mutex);
  s.thread_order_seed = seed;
}

std::string device_fault() {
  State& s = state();
  Lock lock(s.mutex);
  // Empty until a kernel faults, then kept until reset.
  return s.fault_text;
}

void clear_calls() {
  State& s = state();
  Lock lock(s.mutex);
  s.log.clear();
}

}  // namespace korvan::fhe::testing

// ---------------------------------------------------------------------------
// The runtime entry points. Each counts against the injections first; an
// injected failure has no effect.

using namespace korvan::fhe::testing;  // the state and helpers above

namespace {
// Checks, records and (where a host twin exists) runs one launch.
cudaError_t launch(State& s, const KernelRecord* kernel, dim3 grid, dim3 block, void** args,
                   std::size_t shared_bytes, cudaStream_t stream);
}  // namespace

extern "C" {

cudaError_t cudaGetLastError(void) {
  State& s = state();
  Lock lock(s.mutex);
  // An armed failure is returned instead of the stored error, but the stored error is cleared
  // either way.
  cudaError_t status = count_call(s, CudaCall::get_last_error);
  if (status == cudaSuccess) status = last_error;
  last_error = cudaSuccess;
  CudaCallRecord record{CudaCall::get_last_error};
  record.result = status;
  record.device = current_device;
  // Logged directly rather than through finish, so this call never sets last_error itself.
  s.log.push_back(record);
  return status;
}

const char* cudaGetErrorString(cudaError_t error) {
  State& s = state();
  Lock lock(s.mutex);
  // Neither counted against injections nor able to fail; value logs the status asked about.
  CudaCallRecord record{CudaCall::get_error_string};
  record.value = static_cast<int>(error);
  record.device = current_device;
  s.log.push_back(record);
  return text_of(s, error);
}

cudaError_t cudaGetDeviceCount(int* count) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::get_device_count);
  if (status == cudaSuccess) {
    if (count == nullptr) {
      status = cudaErrorInvalidValue;
    } else if (s.device_count <= 0) {
      *count = 0;
      // The count is zeroed before reporting no device.
      status = cudaErrorNoDevice;
    } else {
      *count = s.device_count;
    }
  }
  return finish(s, {CudaCall::get_device_count}, status);
}

cudaError_t cudaSetDevice(int device) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::set_device);
  if (status == cudaSuccess) {
    if (device < 0 || device >= s.device_count) {
      status = cudaErrorInvalidDevice;
    } else {
      // An invalid device leaves current_device unchanged; record.value keeps the requested device
      // either way.
      current_device = device;
    }
  }
  CudaCallRecord record{CudaCall::set_device};
  record.value = device;
  return finish(s, record, status);
}

cudaError_t cudaGetDevice(int* device) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::get_device);
  if (status == cudaSuccess) {
    if (device == nullptr) {
      status = cudaErrorInvalidValue;
    } else {
      *device = current_device;
    }
  }
  return finish(s, {CudaCall::get_device}, status);
}

cudaError_t cudaStreamCreate(cudaStream_t* stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::stream_create);
  CudaCallRecord record{CudaCall::stream_create};
  if (status == cudaSuccess) {
    if (stream == nullptr) {
      status = cudaErrorInvalidValue;
    } else {
      // The handle is the record's address, and record.stream is set only on success.
      auto* created = new StreamRecord{current_device};
      *stream = reinterpret_cast<cudaStream_t>(created);
      s.streams.emplace(*stream, created);
      record.stream = *stream;
    }
  }
  return finish(s, record, status);
}

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::stream_destroy);
  CudaCallRecord record{CudaCall::stream_destroy};
  record.stream = stream;
  if (status == cudaSuccess) {
    const auto it = s.streams.find(stream);
    if (it == s.streams.end()) {
      // An unknown handle is refused, the null default stream included.
      status = cudaErrorInvalidResourceHandle;
    } else {
      delete it->second;
      s.streams.erase(it);
    }
  }
  return finish(s, record, status);
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::stream_synchronize);
  CudaCallRecord record{CudaCall::stream_synchronize};
  record.stream = stream;
  // Work has already run at call time, so synchronising only validates the stream and reports any
  // sticky fault.
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  return finish(s, record, sticky(s, status));
}

cudaError_t cudaMalloc(void** p, size_t bytes) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::malloc);
  if (status == cudaSuccess) status = allocate(s, p, bytes, Mode::synchronous);
  CudaCallRecord record{CudaCall::malloc};
  record.bytes = bytes;
  // dst is logged only on success, and a zero-byte request logs null.
  if (status == cudaSuccess) record.dst = *p;
  return finish(s, record, status);
}

cudaError_t cudaFree(void* p) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::free);
  // Freeing null succeeds and is still logged.
  if (status == cudaSuccess) status = release(s, p, Mode::synchronous);
  CudaCallRecord record{CudaCall::free};
  record.dst = p;
  return finish(s, record, status);
}

cudaError_t cudaMallocAsync(void** p, size_t bytes, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::malloc_async);
  // The stream is checked before any memory is taken.
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  if (status == cudaSuccess) status = allocate(s, p, bytes, Mode::stream_ordered);
  CudaCallRecord record{CudaCall::malloc_async};
  record.bytes = bytes;
  record.stream = stream;
  if (status == cudaSuccess) record.dst = *p;
  return finish(s, record, status);
}

cudaError_t cudaFreeAsync(void* p, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::free_async);
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  if (status == cudaSuccess) status = release(s, p, Mode::stream_ordered);
  CudaCallRecord record{CudaCall::free_async};
  record.dst = p;
  record.stream = stream;
  return finish(s, record, status);
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
  State& s = state();
  Lock lock(s.mutex);
  // sticky is applied before copying, so after a kernel fault no copy happens and the fault is
  // returned.
  cudaError_t status = sticky(s, count_call(s, CudaCall::memcpy));
  if (status == cudaSuccess) status = copy(s, dst, src, bytes, kind);
  CudaCallRecord record{CudaCall::memcpy};
  record.src = src;
  record.dst = dst;
  record.bytes = bytes;
  record.kind = kind;
  return finish(s, record, status);
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::memcpy_async);
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  // The copy completes before the call returns, whatever the stream.
  if (status == cudaSuccess) status = copy(s, dst, src, bytes, kind);
  CudaCallRecord record{CudaCall::memcpy_async};
  record.src = src;
  record.dst = dst;
  record.bytes = bytes;
  record.kind = kind;
  record.stream = stream;
  return finish(s, record, status);
}

cudaError_t cudaMemset(void* p, int value, size_t bytes) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::memset);
  if (status == cudaSuccess) status = fill(s, p, value, bytes);
  CudaCallRecord record{CudaCall::memset};
  record.dst = p;
  record.value = value;
  record.bytes = bytes;
  return finish(s, record, status);
}

cudaError_t cudaMemsetAsync(void* p, int value, size_t bytes, cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  cudaError_t status = count_call(s, CudaCall::memset_async);
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  if (status == cudaSuccess) status = fill(s, p, value, bytes);
  CudaCallRecord record{CudaCall::memset_async};
  record.dst = p;
  record.value = value;
  record.bytes = bytes;
  record.stream = stream;
  return finish(s, record, status);
}

// ---------------------------------------------------------------------------
// What nvcc's host stubs call: module and kernel registration at load time,
// and the launch sequence of a <<<...>>> expression. Launches are recorded and
// checked as a device checks them; a kernel whose host twin is linked in runs
// under the emulator (device_emulator.h), any other leaves
// cudaErrorNotSupported as the last error.

void** __cudaRegisterFatBinary(void* fat_binary) {
  // The handle only needs to be a distinct address per module.
  return static_cast<void**>(fat_binary);
}

void __cudaRegisterFatBinaryEnd(void** /*module*/) {}

// Managed-memory set-up of a module, referenced by unoptimised host stubs;
// the library uses no managed memory.
char __cudaInitModule(void** /*module*/) { return 0; }

// Removes this module's kernel records; their host stubs then find nothing, so a launch through
// cudaLaunchKernel fails with cudaErrorInvalidDeviceFunction.
void __cudaUnregisterFatBinary(void** module) {
  State& s = state();
  Lock lock(s.mutex);
  for (auto it = s.kernels.begin(); it != s.kernels.end();) {
    if (it->second->module == module) {
      delete it->second;
      it = s.kernels.erase(it);
    } else {
      ++it;
    }
  }
}

void __cudaRegisterFunction(void** module, const char* host_stub, char* /*device_function*/, const char* device_name,
                            int /*thread_limit*/, uint3* /*tid*/, uint3* /*bid*/, dim3* /*block*/, dim3* /*grid*/,
                            int* /*warp_size*/) {
  State& s = state();
  Lock lock(s.mutex);
  // Re-registering a stub replaces its record; the demangled name is the key emulate uses to look
  // up a host twin.
  auto*& record = s.kernels[host_stub];
  delete record;
  record = new KernelRecord{module, device_name, emulation::demangle(device_name)};
}

cudaError_t __cudaGetKernel(cudaKernel_t* kernel, const void* host_stub) {
  State& s = state();
  Lock lock(s.mutex);
  const auto it = s.kernels.find(host_stub);
  // The handle handed out is the KernelRecord pointer itself, which __cudaLaunchKernel casts back;
  // this lookup is neither counted nor logged.
  if (kernel == nullptr || it == s.kernels.end()) return cudaErrorInvalidDeviceFunction;
  *kernel = reinterpret_cast<cudaKernel_t>(it->second);
  return cudaSuccess;
}

unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared_bytes, cudaStream_t stream) {
  // No lock is needed because the stack is thread_local.
  configurations.push_back({grid, block, shared_bytes, stream});
  return 0;
}

cudaError_t __cudaPopCallConfiguration(dim3* grid, dim3* block, size_t* shared_bytes, void* stream) {
  // A pop with nothing pushed on this thread fails with cudaErrorInvalidConfiguration.
  if (configurations.empty()) return cudaErrorInvalidConfiguration;
  const CallConfiguration configuration = configurations.back();
  configurations.pop_back();
  *grid = configuration.grid;
  *block = configuration.block;
  *shared_bytes = configuration.shared_bytes;
  *static_cast<cudaStream_t*>(stream) = configuration.stream;
  return cudaSuccess;
}

// The launch entry point of nvcc's host stubs.
cudaError_t __cudaLaunchKernel(cudaKernel_t kernel, dim3 grid, dim3 block, void** args, size_t shared_bytes,
                               cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  return launch(s, reinterpret_cast<const KernelRecord*>(kernel), grid, block, args, shared_bytes, stream);
}

// The runtime API's launch, by a kernel's host stub.
cudaError_t cudaLaunchKernel(const void* host_stub, dim3 grid, dim3 block, void** args, size_t shared_bytes,
                             cudaStream_t stream) {
  State& s = state();
  Lock lock(s.mutex);
  const auto it = s.kernels.find(host_stub);
  // An unregistered stub reaches launch as null, so the failure is counted and logged.
  const KernelRecord* kernel = it == s.kernels.end() ? nullptr : it->second;
  return launch(s, kernel, grid, block, args, shared_bytes, stream);
}

}  // extern "C"

namespace {

cudaError_t launch(State& s, const KernelRecord* kernel, dim3 grid, dim3 block, void** args,
                   std::size_t shared_bytes, cudaStream_t stream) {
  // Checks run in order and the first failure stops the rest: armed failures, then a sticky fault,
  // stream, kernel, configuration and emulation. A kernel without a host twin ends in
  // cudaErrorNotSupported, which finish stores as the last error.
  cudaError_t status = sticky(s, count_call(s, CudaCall::launch_kernel));
  if (status == cudaSuccess && !valid_stream(s, stream)) status = cudaErrorInvalidResourceHandle;
  if (status == cudaSuccess && kernel == nullptr) status = cudaErrorInvalidDeviceFunction;
  if (status == cudaSuccess) status = check_configuration(grid, block, shared_bytes);
  if (status == cudaSuccess) {
    status = emulate(s, *kernel, args, grid, block, shared_bytes);
  }
  CudaCallRecord record{CudaCall::launch_kernel};
  // A launch with no kernel record logs a null name.
  record.kernel = kernel != nullptr ? kernel->name : nullptr;
  record.grid = grid;
  record.block = block;
  record.shared_bytes = shared_bytes;
  record.stream = stream;
  return finish(s, record, status);
}

}  // namespace
