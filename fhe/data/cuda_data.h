#pragma once

namespace korvan::fhe {

// How the engine moves a key or text to and from a CUDA device. Every data
// object, long text and composite key implements it.
class CudaData {
 public:
  // Allocates uninitialised device copies on device_id; throws "Already
  // allocated on device" when they exist.
  virtual void allocate_on_device(int device_id) = 0;
  // Releases the device copies; throws "Not allocated on device" without them.
  virtual void free_on_device() = 0;
  // Allocates when needed, then uploads every limb; throws "Device id does not
  // match the allocated device" when the copies live on another device.
  virtual void copy_to_device(int device_id) = 0;
  // Downloads every limb; throws "Not allocated on device" without copies.
  virtual void copy_to_host() = 0;
  virtual bool is_allocated_on_device() const = 0;
  // 0 when there are no device copies.
  virtual int get_device_id() const = 0;

 protected:
  // Never deleted through this interface: the owners know the concrete type,
  // or delete through Data or TextInterface.
  ~CudaData() = default;
};

}  // namespace korvan::fhe
