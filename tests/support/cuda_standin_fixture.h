#pragma once

#include <gtest/gtest.h>

#include "tests/support/cuda_standin.h"

namespace korvan::fhe::testing {

// Every test starts on a fresh stand-in and must leave no device memory and no
// stream behind.
class CudaStandinTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    EXPECT_EQ(live_allocation_count(), 0u) << "device memory leaked";
    EXPECT_EQ(live_stream_count(), 0u) << "stream leaked";
    reset();
  }
};

// The same, with one stream of the stand-in for the test's launches.
class CudaStandinStreamTest : public CudaStandinTest {
 protected:
  void SetUp() override {
    CudaStandinTest::SetUp();
    ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  }
  void TearDown() override {
    EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
    CudaStandinTest::TearDown();
  }
  cudaStream_t stream = nullptr;
};

}  // namespace korvan::fhe::testing
