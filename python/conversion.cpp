#include "python/conversion.h"

#include <climits>

namespace korvan::fhe::python {

int padded_length(std::int64_t n, int unit) {
  // The engine counts values in ints: a longer vector could not be indexed.
  constexpr std::int64_t kLimit = INT_MAX;
  if (n > kLimit) throw std::length_error("cannot create std::vector larger than max_size()");
  const std::int64_t length = n <= unit ? unit : unit * ((n + unit - 1) / unit);
  if (length > kLimit) throw std::length_error("cannot create std::vector larger than max_size()");
  return static_cast<int>(length);
}

py::bytearray new_bytearray(std::size_t n) {
  if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) throw std::runtime_error("Failed to allocate bytearray");
  PyObject* object = PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
  if (object == nullptr) {
    PyErr_Clear();
    throw std::runtime_error("Failed to allocate bytearray");
  }
  return py::reinterpret_steal<py::bytearray>(object);
}

std::pair<const std::uint8_t*, std::size_t> bytes_view(const py::bytes& bytes) {
  char* buffer = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.ptr(), &buffer, &size) != 0) {
    PyErr_Clear();
    throw std::runtime_error("Failed to extract bytes");
  }
  return {reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(size)};
}

std::pair<std::uint8_t*, std::size_t> bytearray_view(const py::bytearray& bytearray) {
  return {reinterpret_cast<std::uint8_t*>(PyByteArray_AS_STRING(bytearray.ptr())),
          static_cast<std::size_t>(PyByteArray_GET_SIZE(bytearray.ptr()))};
}

}  // namespace korvan::fhe::python
