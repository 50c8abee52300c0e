#pragma once

#include <utility>

namespace korvan::fhe {

// Makes a device current for the calling thread during one synchronous
// operation on device-id memory, and the caller's device current again when
// the scope ends, also when it ends by an exception. Switches, both ways,
// only when the two differ.
class DeviceSwitch {
 public:
  explicit DeviceSwitch(int device_id);
  // Still switched here means an exception is on its way out (or restore
  // failed): one more attempt, whose failure is dropped so that the error in
  // flight is the one reported.
  ~DeviceSwitch();

  DeviceSwitch(const DeviceSwitch&) = delete;
  DeviceSwitch& operator=(const DeviceSwitch&) = delete;

  // Makes the caller's device current now; a failure throws.
  void restore();

 private:
  int saved;
  bool switched;
};

// Runs `work` with device_id current and restores the caller's device
// afterwards, on success and on failure alike.
template <class Work>
void with_device(int device_id, Work&& work) {
  DeviceSwitch on_device(device_id);
  std::forward<Work>(work)();
  on_device.restore();
}

}  // namespace korvan::fhe
