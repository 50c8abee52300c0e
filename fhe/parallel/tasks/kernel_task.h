#pragma once

#include <cassert>
#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

template <class F>
struct KernelArity;

template <class R, class... P>
struct KernelArity<R (*)(P...)> {
  static constexpr std::size_t value = sizeof...(P);
};

// One call of one CPU kernel on one slice: Kernel(inputs..., out, args...).
// The arguments after the output (constants, table pointers, counts) are
// copied into the task in the kernel's order, so a worker runs the kernel
// without reading the job that built the task.
template <class In, class Out, auto Kernel, class... Args>
class KernelTask : public TypeConversionTask<In, Out> {
 public:
  static constexpr std::size_t kInputCount = KernelArity<decltype(Kernel)>::value - 1 - sizeof...(Args);

  KernelTask(std::vector<const In*> in, Out* out, Args... args)
      : TypeConversionTask<In, Out>(std::move(in), out), args(std::move(args)...) {
    assert(this->in.size() == kInputCount);
  }

  // A kernel call touches only its slices, whichever thread makes it.
  bool runs_on_any_thread() const override { return true; }

  bool run() override {
    call(std::make_index_sequence<kInputCount>{}, std::index_sequence_for<Args...>{});
    return true;
  }

  std::tuple<Args...> args;

 private:
  template <std::size_t... I, std::size_t... A>
  void call(std::index_sequence<I...>, std::index_sequence<A...>) {
    Kernel(this->in[I]..., this->out, std::get<A>(args)...);
  }
};

}  // namespace korvan::fhe
