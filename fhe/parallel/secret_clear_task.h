#pragma once

#include <cstdint>
#include <vector>

#include "fhe/parallel/task.h"

namespace korvan::fhe {

// Clears one limb of secret words of a released polynomial on a worker, so
// that a release stage's clearing is shared by the workers beside the work
// instead of falling on the calling thread when the objects go. It marks its
// byte in `done` when the limb is zero.
class SecretClearTask : public Task {
 public:
  SecretClearTask(long* limb, int words, std::uint8_t* done) : limb(limb), words(words), done(done) {}

  bool run() override;
  std::vector<const void*> inputs() const override { return {}; }
  const void* output() const override { return limb; }
  // The whole limb, named by its first word; nothing queued after the
  // release reads it.
  bool names_its_memory() const override { return true; }
  bool runs_on_any_thread() const override { return true; }
  // Clearing a limb where its last reader left it in cache costs a fraction
  // of clearing it from memory.
  bool runs_after_last_access() const override { return true; }
  long long work(int) const override { return words; }

 private:
  long* limb;
  int words;
  std::uint8_t* done;
};

}  // namespace korvan::fhe
