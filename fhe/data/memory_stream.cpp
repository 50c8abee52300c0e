/*
 * Streams read from and write into a caller's fixed byte range. The read buffer sets its get area
 * to the whole range once and answers seeks by moving only the get pointer. The write buffer sets
 * only a put area, so the base streambuf's default overflow refuses any byte past the end. Each
 * stream builds its base with a null buffer and installs its member buffer in the body, because
 * base classes are constructed before members.
 */
#include "fhe/data/memory_stream.h"

namespace korvan::fhe {

MemoryReadBuffer::MemoryReadBuffer(const char* base, std::size_t size)
    // The get area is never written through; std::streambuf just wants char*.
    : base(const_cast<char*>(base)), size(size) {
  // The get area starts at base, so later seeks can move back to any byte of the range.
  setg(this->base, this->base, this->base + size);
}

MemoryReadBuffer::pos_type MemoryReadBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                     std::ios_base::openmode which) {
  const pos_type failed(off_type(-1));
  // A seek asking for the output position, such as one with std::ios_base::out only, is refused.
  if ((which & std::ios_base::in) == 0) return failed;
  off_type origin;
  if (direction == std::ios_base::beg) {
    origin = 0;
  } else if (direction == std::ios_base::cur) {
    origin = gptr() - base;
  } else if (direction == std::ios_base::end) {
    origin = static_cast<off_type>(size);
  } else {
    return failed;
  }
  // Compared before adding, so that no offset can overflow.
  if (offset < -origin || offset > static_cast<off_type>(size) - origin) return failed;
  const off_type target = origin + offset;
  // eback stays at base and egptr at the end; only the current position changes.
  setg(base, base + target, base + size);
  return pos_type(target);
}

MemoryReadBuffer::pos_type MemoryReadBuffer::seekpos(pos_type position, std::ios_base::openmode which) {
  return seekoff(off_type(position), std::ios_base::beg, which);
}

MemoryIStream::MemoryIStream(const char* base, std::size_t size) : std::istream(nullptr), buffer(base, size) {
  // Setting a non-null buffer also clears the badbit that the null buffer set.
  rdbuf(&buffer);
}

// No get area is set, so reading from this buffer finds nothing.
MemoryWriteBuffer::MemoryWriteBuffer(char* base, std::size_t size) { setp(base, base + size); }

MemoryOStream::MemoryOStream(char* base, std::size_t size) : std::ostream(nullptr), buffer(base, size) {
  rdbuf(&buffer);
}

}  // namespace korvan::fhe
