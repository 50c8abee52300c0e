#pragma once

// Checks of what the library does in the child of a fork(): the body runs in
// a child process with a time limit, so a hang or a crash there fails the
// check instead of stopping the suite. The child hands its results back in
// shared memory and the parent compares them.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>

namespace korvan::fhe::testing {

// ThreadSanitizer ends a child that starts threads after a multi-threaded
// fork, and a child with a fresh worker pool does just that.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kForkUnsupported = true;
#else
inline constexpr bool kForkUnsupported = false;
#endif

// count values of T in memory that parent and children share.
template <class T>
class SharedArray {
 public:
  explicit SharedArray(std::size_t count) : count(count) {
    void* memory = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::bad_alloc();
    values = static_cast<T*>(memory);
  }
  ~SharedArray() { munmap(values, bytes()); }
  SharedArray(const SharedArray&) = delete;
  SharedArray& operator=(const SharedArray&) = delete;

  T* data() const { return values; }
  std::size_t size() const { return count; }
  T& operator[](std::size_t i) const { return values[i]; }

 private:
  std::size_t bytes() const { return count == 0 ? 1 : count * sizeof(T); }
  std::size_t count;
  T* values = nullptr;
};

// Runs body in a forked child, which ends with _exit(body()) (1 if it
// throws), so nothing of the parent's test runner runs there. Returns "" when
// the child exited with status 0 within the limit, else what happened; a
// child still running at the limit is killed.
inline std::string run_in_child(const std::function<int()>& body, std::chrono::seconds limit) {
  std::fflush(nullptr);  // or the child would write the parent's buffers again
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    int status = 1;
    try {
      status = body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    } catch (...) {
    }
    std::fflush(nullptr);
    _exit(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return "waitpid failed";
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "still running after " + std::to_string(limit.count()) + " s";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
  return "";
}

}  // namespace korvan::fhe::testing
