#include "tests/support/device_emulator.h"

#include <cxxabi.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVAN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVAN_FIBER_ASAN 1
#endif
#endif
#if defined(KORVAN_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#endif

namespace korvan::fhe::testing::emulation {

namespace {

// Ample for the small frames of kernels, also unoptimised and instrumented.
constexpr std::size_t kFiberStack = std::size_t{256} << 10;
constexpr int kMaxThreadsPerBlock = 1024;
constexpr unsigned char kFreshSharedByte = 0xA5;

// A kernel strayed; thrown by the range checks and caught at the fiber's base.
struct Fault {
  std::string what;
};

// Registration runs during static initialisation, in no order we control.
std::map<std::string, Twin>& twins() {
  static auto* registry = new std::map<std::string, Twin>;
  return *registry;
}

struct Fiber {
  ucontext_t context{};
  void* stack = nullptr;
  bool done = false;
  std::uint32_t index = 0;  // linear thread index in the block
};

// The block being run on this host thread.
struct Block {
  const Twin* twin = nullptr;
  void** args = nullptr;
  dim3 grid{}, block{};
  uint3 block_idx{};
  std::vector<unsigned char> shared;
  const MemoryCheck* in_device_memory = nullptr;
  std::vector<Fiber> fibers;
  std::uint32_t running = 0;  // the fiber that runs now
  ucontext_t scheduler{};
  korvan_device_emulation::ThreadState state{};
  std::string fault;
#if defined(KORVAN_FIBER_ASAN)
  const void* scheduler_stack_bottom = nullptr;
  std::size_t scheduler_stack_size = 0;
#endif
};

thread_local Block* active = nullptr;

// Stacks are reused from launch to launch; mapped lazily, never returned.
std::vector<void*>& stack_pool() {
  thread_local std::vector<void*> pool;
  return pool;
}

void* stack_for(std::size_t k) {
  auto& pool = stack_pool();
  while (pool.size() <= k) {
    void* p = mmap(nullptr, kFiberStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    pool.push_back(p);
  }
  return pool[k];
}

uint3 thread_coordinates(std::uint32_t index, dim3 block) {
  return {index % block.x, (index / block.x) % block.y, index / (block.x * block.y)};
}

// Switches from the running fiber back to the scheduler (barrier or end).
void leave_fiber(Block& b, bool finished) {
#if defined(KORVAN_FIBER_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(finished ? nullptr : &fake_stack, b.scheduler_stack_bottom, b.scheduler_stack_size);
  swapcontext(&b.fibers[b.running].context, &b.scheduler);
  __sanitizer_finish_switch_fiber(fake_stack, &b.scheduler_stack_bottom, &b.scheduler_stack_size);
#else
  static_cast<void>(finished);
  swapcontext(&b.fibers[b.running].context, &b.scheduler);
#endif
}

void fiber_main() {
  Block& b = *active;
#if defined(KORVAN_FIBER_ASAN)
  __sanitizer_finish_switch_fiber(nullptr, &b.scheduler_stack_bottom, &b.scheduler_stack_size);
#endif
  try {
    b.twin->invoke(b.twin->kernel, b.args);
  } catch (const Fault& fault) {
    if (b.fault.empty()) b.fault = fault.what;
  }
  b.fibers[b.running].done = true;
  leave_fiber(b, true);
}

void resume(Block& b, std::uint32_t t) {
  b.running = t;
  b.state.thread_idx = thread_coordinates(t, b.block);
#if defined(KORVAN_FIBER_ASAN)
  void* fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, b.fibers[t].stack, kFiberStack);
  swapcontext(&b.scheduler, &b.fibers[t].context);
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#else
  swapcontext(&b.scheduler, &b.fibers[t].context);
#endif
}

// Apart, so that no caller's locals live across getcontext, which returns twice.
[[gnu::noinline]] void prepare_fiber(Fiber& f, std::uint32_t t) {
  f.index = t;
  f.stack = stack_for(t);
  getcontext(&f.context);
  f.context.uc_stack.ss_sp = f.stack;
  f.context.uc_stack.ss_size = kFiberStack;
  f.context.uc_link = nullptr;  // fibers always leave through leave_fiber
  makecontext(&f.context, fiber_main, 0);
}

// Runs one block to its end: phases between barriers, each phase in a fresh
// shuffled order. A fault stops the block where it is.
void run_block(Block& b, std::mt19937_64& rng) {
  const std::uint32_t threads = b.block.x * b.block.y * b.block.z;
  b.fibers.assign(threads, Fiber{});
  std::vector<std::uint32_t> order(threads);
  std::iota(order.begin(), order.end(), 0u);
  for (std::uint32_t t = 0; t < threads; ++t) prepare_fiber(b.fibers[t], t);
  b.state.block_idx = b.block_idx;
  b.state.block_dim = b.block;
  b.state.grid_dim = b.grid;
  for (;;) {
    std::shuffle(order.begin(), order.end(), rng);
    bool waiting = false;
    for (std::uint32_t t : order) {
      if (b.fibers[t].done) continue;
      resume(b, t);
      if (!b.fault.empty()) return;
      waiting = waiting || !b.fibers[t].done;
    }
    if (!waiting) return;
  }
}

}  // namespace

std::string demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

const Twin* find_twin(const std::string& demangled_name) {
  const auto it = twins().find(demangled_name);
  return it == twins().end() ? nullptr : &it->second;
}

std::string run_grid(const Twin& twin, void** args, dim3 grid, dim3 block, std::size_t shared_bytes,
                     std::uint64_t seed, const MemoryCheck& in_device_memory) {
  if (block.x * block.y * block.z > static_cast<unsigned>(kMaxThreadsPerBlock)) return "block too large";
  Block b;
  b.twin = &twin;
  b.args = args;
  b.grid = grid;
  b.block = block;
  b.in_device_memory = &in_device_memory;
  std::mt19937_64 rng(seed);
  Block* outer = active;
  active = &b;
  for (unsigned z = 0; z < grid.z && b.fault.empty(); ++z) {
    for (unsigned y = 0; y < grid.y && b.fault.empty(); ++y) {
      for (unsigned x = 0; x < grid.x && b.fault.empty(); ++x) {
        b.block_idx = {x, y, z};
        b.shared.assign(shared_bytes, kFreshSharedByte);
        run_block(b, rng);
      }
    }
  }
  active = outer;
  return b.fault;
}

}  // namespace korvan::fhe::testing::emulation

namespace korvan_device_emulation {

using korvan::fhe::testing::emulation::active;
using korvan::fhe::testing::emulation::Block;
using korvan::fhe::testing::emulation::Fault;

namespace {

Block& running_block() {
  // Only kernels call in here, and only the emulator runs kernels.
  if (active == nullptr) std::abort();
  return *active;
}

std::string describe(const void* p, std::size_t bytes) {
  char text[96];
  std::snprintf(text, sizeof text, "%zu bytes at %p outside device memory", bytes, p);
  return text;
}

}  // namespace

const ThreadState& current_thread() { return running_block().state; }

void sync_threads() {
  Block& b = running_block();
  korvan::fhe::testing::emulation::leave_fiber(b, false);
  // Back from the barrier; the scheduler has restored this thread's indices.
}

void* dynamic_shared() {
  Block& b = running_block();
  return b.shared.empty() ? nullptr : b.shared.data();
}

void check_range(const void* p, std::size_t bytes) {
  Block& b = running_block();
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  const auto shared = reinterpret_cast<std::uintptr_t>(b.shared.data());
  const bool in_shared = !b.shared.empty() && address >= shared && address - shared <= b.shared.size() &&
                         bytes <= b.shared.size() - (address - shared);
  if (in_shared || (*b.in_device_memory)(p, bytes)) return;
  throw Fault{describe(p, bytes)};
}

void check_index(std::int64_t index, std::int64_t n) {
  if (index >= 0 && index < n) return;
  throw Fault{"index " + std::to_string(index) + " outside [0, " + std::to_string(n) + ")"};
}

bool register_twin(const char* qualified_name, const std::type_info& function_type, void (*kernel)(),
                   Invoker invoke) {
  // "void (long**, int)" -> "(long**, int)": the parameter list as the demangler writes it.
  const std::string type = korvan::fhe::testing::emulation::demangle(function_type.name());
  const std::string name = qualified_name + type.substr(type.find('('));
  korvan::fhe::testing::emulation::twins()[name] = {name, kernel, invoke};
  return true;
}

}  // namespace korvan_device_emulation
