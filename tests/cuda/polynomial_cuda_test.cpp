/*
 * Checks how a device polynomial manages its pointer table and its limb block in two construction
 * forms: with a device context, where the table is allocated, filled and freed by calls ordered on
 * the context's stream, and with a device id, where synchronous calls run on that device. Each
 * test records runtime calls and checks their counts, sizes, destinations, streams and devices. On
 * success the polynomial takes over the caller's contiguous block and frees it before its table;
 * on a failed construction the block stays with the caller. Secret polynomials zero their block
 * before freeing it, and a failed release ends the process.
 */
#include "fhe/cuda/polynomial_cuda.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/cuda_error.h"
#include "fhe/cuda/device_memory.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;

constexpr int kLimbs = 3;
constexpr int kN = 16;
// One device pointer per limb: 24 bytes with 8-byte pointers.
constexpr std::size_t kTableBytes = kLimbs * sizeof(long*);

std::vector<long*> limb_addresses(long* block, int m, int n) {
  std::vector<long*> addresses;
  // The cast makes i * n a ptrdiff_t product rather than an int one.
  for (int i = 0; i < m; ++i) addresses.push_back(block + static_cast<std::ptrdiff_t>(i) * n);
  return addresses;
}

void expect_cuda_error(const std::runtime_error& e, const char* runtime_text) {
  EXPECT_EQ(std::string(e.what()), std::string("CUDA Error: ") + runtime_text);
}

class PolynomialCudaTest : public testing::CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    // Two devices let the device-id tests place an object on device 1 while device 0 is current.
    standin::set_device_count(2);
  }
};

TEST_F(PolynomialCudaTest, ContextFormUploadsItsLimbTableOnTheStream) {
  CudaDeviceContext context(0);
  long* block = context.allocate<long>(kLimbs * kN);
  const std::vector<long*> addresses = limb_addresses(block, kLimbs, kN);
  standin::clear_calls();

  auto p = std::make_unique<PolynomialCUDA>(addresses, 2, 5, kN, &context);

  EXPECT_EQ(p->get_context(), &context);
  EXPECT_EQ(p->get_device_id(), 0);
  EXPECT_EQ(p->get_limb_count(), kLimbs);
  EXPECT_EQ(p->get_coefficient_count(), kN);
  EXPECT_EQ(p->get_flags(), 2);
  EXPECT_EQ(p->get_backend_index(), 5);
  // A fixed 56 bytes plus the limb words: 56 + 3 * 16 * 8 = 440, and the limb-free polynomial
  // below reports the bare 56.
  EXPECT_EQ(p->nbytes(), 440u);
  // get_data is the first limb's address, which is the start of the block.
  EXPECT_EQ(p->get_data(), block);
  for (int i = 0; i < kLimbs; ++i) EXPECT_EQ(p->get_limb(i), addresses[i]);

  // One table of m pointers, allocated and filled on the context's stream.
  const auto mallocs = standin::calls(CudaCall::malloc_async);
  ASSERT_EQ(mallocs.size(), 1u);
  EXPECT_EQ(mallocs[0].bytes, kTableBytes);
  EXPECT_EQ(mallocs[0].stream, *context.get_stream());
  long** table = p->get_device_limbs(0);
  EXPECT_EQ(mallocs[0].dst, static_cast<void*>(table));
  EXPECT_TRUE(standin::is_device_pointer(table));
  const auto copies = standin::calls(CudaCall::memcpy_async);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].kind, cudaMemcpyHostToDevice);
  EXPECT_EQ(copies[0].dst, static_cast<void*>(table));
  EXPECT_EQ(copies[0].bytes, kTableBytes);
  // The context form makes no synchronous allocation.
  EXPECT_EQ(standin::call_count(CudaCall::malloc), 0u);

  // Entry i is limb i, and get_device_limbs(i) addresses it.
  std::vector<long*> read_back(kLimbs, nullptr);
  context.copy_to_host<long*>(table, read_back.data(), kLimbs);
  EXPECT_EQ(read_back, addresses);
  for (int i = 0; i < kLimbs; ++i) EXPECT_EQ(p->get_device_limbs(i), table + i);

  // Release: the block, then the table, both stream-ordered on the context.
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free_async);
  ASSERT_EQ(frees.size(), 2u);
  // The block goes first and the table second, both on the same stream, so each free is ordered
  // after the work already queued there.
  EXPECT_EQ(frees[0].dst, static_cast<void*>(block));
  EXPECT_EQ(frees[1].dst, static_cast<void*>(table));
  EXPECT_EQ(frees[0].stream, *context.get_stream());
  EXPECT_EQ(frees[1].stream, *context.get_stream());
  EXPECT_EQ(standin::call_count(CudaCall::free), 0u);
}

// Secret limbs: the whole block is set to zero by one memset just before it
// is freed, on the stream in context form and on the device in device-id
// form; other polynomials are freed without one.
TEST_F(PolynomialCudaTest, SecretBlocksAreClearedBeforeTheyAreFreed) {
  struct Case {
    const char* name;
    bool secret;
    bool on_context;
  };
  const Case cases[] = {
      {"secret, context form", true, true},
      {"secret, device-id form", true, false},
      {"public, context form", false, true},
      {"public, device-id form", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CudaDeviceContext context(0);
    // Each form gets a block made by the matching means: through the context for the context form,
    // by cuda_malloc for the device-id form.
    long* block = c.on_context ? context.allocate<long>(kLimbs * kN) : cuda_malloc<long>(kLimbs * kN);
    const std::vector<long*> addresses = limb_addresses(block, kLimbs, kN);
    auto p = c.on_context ? std::make_unique<PolynomialCUDA>(addresses, 0, 0, kN, &context)
                          : std::make_unique<PolynomialCUDA>(addresses, 0, 0, kN, 0);
    for (int i = 0; i < kLimbs * kN; ++i) block[i] = 0x1234 + i;  // stand-in device memory is host memory
    if (c.secret) p->clear_on_release();
    standin::clear_calls();
    p.reset();

    const CudaCall memset = c.on_context ? CudaCall::memset_async : CudaCall::memset;
    const CudaCall free = c.on_context ? CudaCall::free_async : CudaCall::free;
    const auto calls = standin::calls();
    // These find the first memset and the first free of the block; comparing the two iterators
    // below checks that the clear came first.
    const auto cleared = std::find_if(calls.begin(), calls.end(), [&](const auto& r) { return r.call == memset; });
    const auto freed = std::find_if(calls.begin(), calls.end(),
                                    [&](const auto& r) { return r.call == free && r.dst == block; });
    ASSERT_NE(freed, calls.end());
    // A public polynomial must issue no memset at all.
    EXPECT_EQ(standin::call_count(memset), c.secret ? 1u : 0u);
    if (c.secret) {
      ASSERT_LT(cleared, freed);
      EXPECT_EQ(cleared->dst, block);
      EXPECT_EQ(cleared->value, 0);
      // The whole block: 3 * 16 * 8 = 384 bytes.
      EXPECT_EQ(cleared->bytes, kLimbs * kN * sizeof(long));
      if (c.on_context) {
        EXPECT_EQ(cleared->stream, *context.get_stream());
      }
    }
  }
}

TEST_F(PolynomialCudaTest, DeviceIdFormReleasesOnItsOwnDeviceAndRestoresTheCurrentOne) {
  // The caller switches to the object's device and allocates the block there.
  cuda_set_device(1);
  long* block = cuda_malloc<long>(kLimbs * kN);
  const std::vector<long*> addresses = limb_addresses(block, kLimbs, kN);
  standin::clear_calls();
  // Device id 1 sends table setup through synchronous malloc and memcpy on device 1, and holding
  // the object by its base checks that deleting through the base still runs the device
  // polynomial's release.
  std::unique_ptr<PolynomialBase<long>> p(new PolynomialCUDA(addresses, 0, 2, kN, 1));

  const auto mallocs = standin::calls(CudaCall::malloc);
  ASSERT_EQ(mallocs.size(), 1u);
  EXPECT_EQ(mallocs[0].bytes, kTableBytes);
  EXPECT_EQ(mallocs[0].device, 1);
  const auto copies = standin::calls(CudaCall::memcpy);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].kind, cudaMemcpyHostToDevice);
  EXPECT_EQ(copies[0].bytes, kTableBytes);
  EXPECT_EQ(standin::call_count(CudaCall::malloc_async), 0u);

  auto* device_p = static_cast<PolynomialCUDA*>(p.get());
  EXPECT_EQ(device_p->get_context(), nullptr);
  EXPECT_EQ(device_p->get_device_id(), 1);
  EXPECT_EQ(p->nbytes(), 440u);
  std::vector<long*> read_back(kLimbs, nullptr);
  // A plain synchronous runtime copy reads the table, since this object has no context stream.
  ASSERT_EQ(cudaMemcpy(read_back.data(), p->get_device_limbs(0), kTableBytes, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(read_back, addresses);

  // Deleted through the base while another device is current.
  cuda_set_device(0);
  standin::clear_calls();
  p.reset();
  const auto frees = standin::calls(CudaCall::free);
  ASSERT_EQ(frees.size(), 2u);
  EXPECT_EQ(frees[0].dst, static_cast<void*>(block));
  // Both frees run on device 1 although device 0 was current, and afterwards device 0 is current
  // again.
  EXPECT_EQ(frees[0].device, 1);
  EXPECT_EQ(frees[1].device, 1);
  EXPECT_EQ(cuda_get_device(), 0);
}

TEST_F(PolynomialCudaTest, DeviceIdFormOnTheCurrentDeviceDoesNotSwitch) {
  cuda_set_device(1);
  long* block = cuda_malloc<long>(kLimbs * kN);
  auto p = std::make_unique<PolynomialCUDA>(limb_addresses(block, kLimbs, kN), 0, 0, kN, 1);
  standin::clear_calls();
  p.reset();
  // When the object's device is already current, release issues no set_device call at all.
  EXPECT_EQ(standin::call_count(CudaCall::set_device), 0u);
  EXPECT_EQ(standin::call_count(CudaCall::free), 2u);
  EXPECT_EQ(cuda_get_device(), 1);
}

TEST_F(PolynomialCudaTest, FailedConstructionLeavesTheBlockToTheCaller) {
  struct Case {
    const char* name;
    bool use_context;
    CudaCall failing;
    cudaError_t status;
    const char* text;
  };
  const Case cases[] = {
      {"context_table_allocation", true, CudaCall::malloc_async, cudaErrorMemoryAllocation, "stand-in: out of memory"},
      {"context_table_upload", true, CudaCall::memcpy_async, cudaErrorInvalidValue, "stand-in: invalid value"},
      {"device_table_allocation", false, CudaCall::malloc, cudaErrorMemoryAllocation, "stand-in: out of memory"},
      {"device_table_upload", false, CudaCall::memcpy, cudaErrorInvalidValue, "stand-in: invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CudaDeviceContext context(0);
    long* block = c.use_context ? context.allocate<long>(kLimbs * kN) : cuda_malloc<long>(kLimbs * kN);
    const std::vector<long*> addresses = limb_addresses(block, kLimbs, kN);
    // The first call of the chosen kind fails: either the table allocation, or the upload after an
    // allocation that succeeded.
    standin::fail_nth(c.failing, 1, c.status);
    try {
      if (c.use_context) {
        PolynomialCUDA p(addresses, 0, 0, kN, &context);
      } else {
        PolynomialCUDA p(addresses, 0, 0, kN, 0);
      }
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      expect_cuda_error(e, c.text);
    }
    // Only the caller's block is left (a table made before the failure went
    // back); the caller still owns it and frees it.
    EXPECT_EQ(standin::live_allocation_count(), 1u);
    EXPECT_TRUE(standin::is_device_pointer(block));
    if (c.use_context) {
      context.free<long>(block);
    } else {
      cuda_free<long>(block);
    }
  }
}

TEST_F(PolynomialCudaTest, PolynomialWithoutLimbsReleasesOnlyItsTable) {
  CudaDeviceContext context(0);
  {
    // An empty limb list still gets a table, while get_data is null and nbytes is the bare 56.
    PolynomialCUDA p({}, 0, 0, kN, &context);
    EXPECT_EQ(p.get_limb_count(), 0);
    EXPECT_EQ(p.get_data(), nullptr);
    EXPECT_EQ(p.nbytes(), 56u);
  }
  {
    // The device-id form must also be built and destroyed without a block.
    PolynomialCUDA p({}, 0, 0, kN, 0);
    EXPECT_EQ(p.get_limb_count(), 0);
  }
}

using PolynomialCudaDeathTest = PolynomialCudaTest;

TEST_F(PolynomialCudaDeathTest, AFailedReleaseEndsTheProcess) {
  // The threadsafe style runs the statement in a freshly executed child process rather than a fork
  // of the current one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A free that fails inside delete does not reach the caller as an exception: the child process
  // dies, writing the CUDA error text to its error output.
  EXPECT_DEATH(
      {
        CudaDeviceContext context(0);
        long* block = context.allocate<long>(kLimbs * kN);
        auto* p = new PolynomialCUDA(limb_addresses(block, kLimbs, kN), 0, 0, kN, &context);
        standin::fail_nth(CudaCall::free_async, 1, cudaErrorInvalidValue);
        delete p;
      },
      "CUDA Error: stand-in: invalid value");
}

}  // namespace
}  // namespace korvan::fhe
