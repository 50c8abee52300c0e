#include "fhe/data/device_switch.h"

#include "fhe/cuda/cuda_error.h"

namespace korvan::fhe {

DeviceSwitch::DeviceSwitch(int device_id) : saved(cuda_get_device()), switched(saved != device_id) {
  // A failed switch throws before anything changed, and nothing is restored.
  if (switched) cuda_set_device(device_id);
}

DeviceSwitch::~DeviceSwitch() {
  if (!switched) return;
  try {
    cuda_set_device(saved);
  } catch (...) {
  }
}

void DeviceSwitch::restore() {
  if (!switched) return;
  cuda_set_device(saved);
  switched = false;
}

}  // namespace korvan::fhe
