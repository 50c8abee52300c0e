#pragma once

#include <cstddef>
#include <istream>
#include <ostream>
#include <streambuf>

namespace korvan::fhe {

// Streams over a caller's bytes, so one container reader and one writer serve
// byte strings and files alike. None of them owns the bytes, which must
// outlive the stream.

// Get area over [base, base + size). Reading past the end finds nothing, so
// the stream fails instead of reading outside the range.
class MemoryReadBuffer : public std::streambuf {
 public:
  MemoryReadBuffer(const char* base, std::size_t size);

 protected:
  // Input mode only; the new position must lie in [base, base + size]. Every
  // failure returns -1 and leaves the position where it was.
  pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

 private:
  char* base;
  std::size_t size;
};

class MemoryIStream : public std::istream {
 public:
  MemoryIStream(const char* base, std::size_t size);

 private:
  MemoryReadBuffer buffer;
};

// Put area over [base, base + size). Output beyond the end is refused and the
// stream goes bad; nothing is ever stored past the end.
class MemoryWriteBuffer : public std::streambuf {
 public:
  MemoryWriteBuffer(char* base, std::size_t size);

  // Bytes stored so far.
  std::size_t written() const { return static_cast<std::size_t>(pptr() - pbase()); }
};

class MemoryOStream : public std::ostream {
 public:
  MemoryOStream(char* base, std::size_t size);

  std::size_t written() const { return buffer.written(); }

 private:
  MemoryWriteBuffer buffer;
};

}  // namespace korvan::fhe
