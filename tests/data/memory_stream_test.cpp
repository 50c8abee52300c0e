/*
 * Checks the streams that work over a caller's byte range. MemoryIStream reads and reports
 * positions only inside its range, and fails when a read runs past the end. MemoryReadBuffer
 * accepts only seeks that land between the range's start and its end. MemoryOStream writes until
 * the range is full, then sets badbit and drops anything further.
 */
#include "fhe/data/memory_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace korvan::fhe {
namespace {

TEST(MemoryStreamTest, ReadsTheRangeAndNothingBeyond) {
  // The stream sees only the middle of a larger array.
  const char storage[] = "xxABCDEFyy";
  // The range is "ABCDEF", and positions count from its start, so tellg after four bytes gives 4,
  // not 6.
  MemoryIStream stream(storage + 2, 6);
  char got[8] = {};
  stream.read(got, 4);
  EXPECT_EQ(std::string(got, 4), "ABCD");
  EXPECT_EQ(stream.tellg(), 4);
  std::memset(got, 0, sizeof got);
  stream.read(got, 4);  // two bytes left
  EXPECT_EQ(stream.gcount(), 2);
  EXPECT_TRUE(stream.fail());
  // The 'y' bytes past the range are never read, so the tail of got stays zero.
  EXPECT_EQ(std::string(got, 4), std::string("EF\0\0", 4));
}

TEST(MemoryStreamTest, SeeksWithinTheRangeOnly) {
  const char storage[] = "0123456789";
  struct Case {
    std::streamoff offset;
    std::ios_base::seekdir direction;
    std::streamoff result;  // -1: refused, position unchanged
  };
  // Every case starts from position 4 of the ten bytes. For example, cur +2 gives 6 and cur -4
  // gives 0, while cur +7 would reach 11 and end +1 would pass the end, so both return -1.
  const Case cases[] = {
      {0, std::ios_base::beg, 0},   {10, std::ios_base::beg, 10}, {11, std::ios_base::beg, -1},
      {-1, std::ios_base::beg, -1}, {2, std::ios_base::cur, 6},   {-4, std::ios_base::cur, 0},
      {-5, std::ios_base::cur, -1}, {7, std::ios_base::cur, -1},  {0, std::ios_base::end, 10},
      {-10, std::ios_base::end, 0}, {1, std::ios_base::end, -1},  {-11, std::ios_base::end, -1},
  };
  for (const Case& c : cases) {
    MemoryReadBuffer buffer(storage, 10);
    ASSERT_EQ(buffer.pubseekpos(4, std::ios_base::in), 4);
    EXPECT_EQ(buffer.pubseekoff(c.offset, c.direction, std::ios_base::in), c.result)
        << c.offset << " from " << c.direction;
    // A refused seek must leave the position at 4, which the zero-offset query reads back.
    const std::streamoff at = c.result < 0 ? 4 : c.result;
    EXPECT_EQ(buffer.pubseekoff(0, std::ios_base::cur, std::ios_base::in), at);
  }
  MemoryReadBuffer buffer(storage, 10);
  // Only the read position moves: an out-only request is refused, while in | out is accepted.
  EXPECT_EQ(buffer.pubseekoff(1, std::ios_base::beg, std::ios_base::out), -1);
  EXPECT_EQ(buffer.pubseekpos(3, std::ios_base::in | std::ios_base::out), 3);
  EXPECT_EQ(buffer.sgetc(), '3');
}

TEST(MemoryStreamTest, AnEmptyRangeFailsAtOnce) {
  MemoryIStream stream(nullptr, 0);
  EXPECT_EQ(stream.tellg(), 0);
  char c;
  stream.read(&c, 1);
  EXPECT_TRUE(stream.fail());
}

TEST(MemoryStreamTest, WritesStopAtTheEndOfTheBuffer) {
  std::array<char, 8> storage;
  storage.fill('#');
  // Five writable bytes start at index 1, so the '#' at either end would show any write outside
  // the range.
  MemoryOStream stream(storage.data() + 1, 5);
  stream.write("abc", 3);
  EXPECT_TRUE(stream.good());
  stream.write("defg", 4);  // one byte too many
  // Only "de" fits, so the write keeps those two bytes and sets badbit rather than undoing them.
  EXPECT_TRUE(stream.bad());
  stream.write("h", 1);  // dropped
  EXPECT_EQ(std::string(storage.data(), storage.size()), "#abcde##");
}

}  // namespace
}  // namespace korvan::fhe
