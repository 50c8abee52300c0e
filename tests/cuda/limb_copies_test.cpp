/*
 * Checks two routines that move whole limbs through device pointer tables: one copies a run of
 * limbs between two device polynomials, the other copies consecutive host rows into limbs. Each
 * test builds polynomials whose words encode limb and position, clears the recorded runtime calls,
 * runs one routine, then compares limb contents and the recorded asynchronous copies. A table is
 * entered at an offset by passing get_device_limbs(j), so limbs before j stay untouched.
 */
#include "fhe/cuda/limb_copies.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "fhe/cuda/cuda_device_context.h"
#include "fhe/cuda/device_memory.h"
#include "fhe/cuda/polynomial_cuda.h"
#include "tests/support/cuda_standin.h"
#include "tests/support/cuda_standin_fixture.h"

namespace korvan::fhe {
namespace {

namespace standin = korvan::fhe::testing;
using standin::CudaCall;

constexpr int kN = 8;

class LimbCopiesTest : public standin::CudaStandinTest {};

// A device polynomial of m limbs made through the context, its words set
// from the host as limb j, word i = base + 100*j + i.
PolynomialCUDA* device_polynomial(CudaDeviceContext& context, int m, long base) {
  // All m limbs sit in one contiguous block of m*kN words, and the polynomial built below takes it
  // over, so deleting the polynomial releases it.
  long* block = context.allocate<long>(m * kN);
  std::vector<long*> limbs;
  std::vector<long> words;
  for (int j = 0; j < m; ++j) {
    limbs.push_back(block + j * kN);
    // Example: m = 3 and base 1000 give limb 2, word 5 = 1000 + 200 + 5 = 1205, so the source,
    // destination and row words used in these tests never coincide.
    for (int i = 0; i < kN; ++i) words.push_back(base + 100 * j + i);
  }
  context.copy_to_device<long>(words.data(), block, m * kN);
  return new PolynomialCUDA(limbs, 0, 0, kN, &context);
}

std::vector<long> limb_words(const PolynomialCUDA& p, int j) {
  std::vector<long> words(kN);
  // Reads back the kN words at the address the polynomial holds for limb j.
  cuda_memcpy_to_host<long>(p.get_limb(j), words.data(), kN);
  return words;
}

std::vector<long> expected_limb(long base, int j) {
  std::vector<long> words;
  for (int i = 0; i < kN; ++i) words.push_back(base + 100 * j + i);
  return words;
}

// Limbs 1 and 2 of the source land in limbs 0 and 1 of the destination when
// the tables are entered at those limbs; the other limbs are untouched.
TEST_F(LimbCopiesTest, CopiesLimbsBetweenDevicePolynomials) {
  CudaDeviceContext context(0);
  PolynomialCUDA* source = device_polynomial(context, 3, 1000);
  PolynomialCUDA* destination = device_polynomial(context, 3, 5000);
  standin::clear_calls();
  // Source entry 1 and destination entry 0 with count 2 pair source limbs 1 and 2 with destination
  // limbs 0 and 1, so destination limb 2 keeps its base-5000 words.
  copy_limbs_on_device(source->get_device_limbs(1), destination->get_device_limbs(0), 2, kN, context.get_stream());
  EXPECT_EQ(limb_words(*destination, 0), expected_limb(1000, 1));
  EXPECT_EQ(limb_words(*destination, 1), expected_limb(1000, 2));
  EXPECT_EQ(limb_words(*destination, 2), expected_limb(5000, 2));
  // Per limb: two one-pointer reads, then one copy of N words on the stream.
  const std::vector<standin::CudaCallRecord> copies = standin::calls(CudaCall::memcpy_async);
  // Two limbs at three calls each make six.
  ASSERT_EQ(copies.size(), 6u);
  for (int limb = 0; limb < 2; ++limb) {
    EXPECT_EQ(copies[3 * limb].kind, cudaMemcpyDeviceToHost);
    EXPECT_EQ(copies[3 * limb].bytes, sizeof(long*));
    EXPECT_EQ(copies[3 * limb + 1].kind, cudaMemcpyDeviceToHost);
    EXPECT_EQ(copies[3 * limb + 2].kind, cudaMemcpyDeviceToDevice);
    EXPECT_EQ(copies[3 * limb + 2].bytes, kN * sizeof(long));
    EXPECT_EQ(copies[3 * limb + 2].stream, *context.get_stream());
  }
  delete source;
  delete destination;
}

TEST_F(LimbCopiesTest, CopiesHostRowsIntoLimbs) {
  CudaDeviceContext context(0);
  PolynomialCUDA* destination = device_polynomial(context, 3, 5000);
  std::vector<long> rows;
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < kN; ++i) rows.push_back(7000 + 100 * r + i);
  }
  standin::clear_calls();
  // Row r lands in destination limb 1 + r, and row 0's words 7000 + i match expected_limb(7000,
  // 0).
  copy_host_rows_to_limbs(rows.data(), destination->get_device_limbs(1), 2, kN, context.get_stream());
  EXPECT_EQ(limb_words(*destination, 0), expected_limb(5000, 0));
  EXPECT_EQ(limb_words(*destination, 1), expected_limb(7000, 0));
  EXPECT_EQ(limb_words(*destination, 2), expected_limb(7000, 1));
  // Two asynchronous copies per row, so four for two rows.
  EXPECT_EQ(standin::calls(CudaCall::memcpy_async).size(), 4u);
  delete destination;
}

TEST_F(LimbCopiesTest, NoLimbsNoCalls) {
  CudaDeviceContext context(0);
  PolynomialCUDA* p = device_polynomial(context, 1, 0);
  const long row[kN] = {};
  standin::clear_calls();
  // Zero and negative counts must both return before reaching the runtime, even when source and
  // destination are the same table.
  for (int count : {0, -1}) {
    copy_limbs_on_device(p->get_device_limbs(0), p->get_device_limbs(0), count, kN, context.get_stream());
    copy_host_rows_to_limbs(row, p->get_device_limbs(0), count, kN, context.get_stream());
  }
  EXPECT_TRUE(standin::calls().empty());
  delete p;
}

// A failure at limb 1 leaves limb 0 copied and limb 1 untouched.
TEST_F(LimbCopiesTest, FailureStopsAtItsLimb) {
  CudaDeviceContext context(0);
  PolynomialCUDA* source = device_polynomial(context, 2, 1000);
  PolynomialCUDA* destination = device_polynomial(context, 2, 5000);
  // Counting from this call, three copies per limb make limb 1's data copy the sixth, so both of
  // its pointer reads still succeed.
  standin::fail_nth(CudaCall::memcpy_async, 6, cudaErrorInvalidValue);  // limb 1's data copy
  try {
    copy_limbs_on_device(source->get_device_limbs(0), destination->get_device_limbs(0), 2, kN, context.get_stream());
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    // The message is "CUDA Error: " followed by the failing call's status text.
    EXPECT_STREQ(e.what(), "CUDA Error: stand-in: invalid value");
  }
  EXPECT_EQ(limb_words(*destination, 0), expected_limb(1000, 0));
  EXPECT_EQ(limb_words(*destination, 1), expected_limb(5000, 1));
  delete source;
  delete destination;
}

}  // namespace
}  // namespace korvan::fhe
