#include "python/conversion.h"

#include <climits>

namespace korvan::fhe::python {

void check_element_count(py::handle source) {
  Py_ssize_t count = 0;
  if (py::isinstance<py::array>(source)) {
    count = py::reinterpret_borrow<py::array>(source).size();  // len() of an array is its first extent only
  } else {
    // A generator tells nothing; a __len__ that fails is the conversion's to report.
    count = PyObject_LengthHint(source.ptr(), 0);
    if (count < 0) PyErr_Clear();
  }
  if (count > INT_MAX) throw std::length_error(kVectorTooLong);
}

namespace {

// numpy's array of the values (the argument itself if it is one), or an empty
// object when numpy refuses them: then the conversion refuses them itself.
py::object as_array(py::handle source) {
  if (py::isinstance<py::array>(source)) return py::reinterpret_borrow<py::object>(source);
  try {
    return py::module_::import("numpy").attr("asarray")(source);
  } catch (const py::error_already_set&) {
    return {};
  }
}

char kind_of(const py::object& values) { return py::reinterpret_borrow<py::array>(values).dtype().kind(); }

}  // namespace

bool real_cast_keeps(py::handle source, bool integer) {
  const py::object values = as_array(source);
  if (!values) return true;
  const char kind = kind_of(values);
  if (kind == 'c') return false;
  if (!integer) return true;
  const py::module_ numpy = py::module_::import("numpy");
  if (kind == 'u') return py::bool_(numpy.attr("all")(values.attr("__le__")(py::int_(INT64_MAX))));
  if (kind != 'f') return true;
  // [-2^63, 2^63) is what int64 holds.
  const py::object inside = numpy.attr("logical_and")(values.attr("__ge__")(py::float_(-0x1p63)),
                                                      values.attr("__lt__")(py::float_(0x1p63)));
  return py::bool_(numpy.attr("all")(inside));
}

int padded_length(std::int64_t n, int unit) {
  // The engine counts values in ints: a longer vector could not be indexed.
  constexpr std::int64_t kLimit = INT_MAX;
  if (n > kLimit) throw std::length_error(kVectorTooLong);
  const std::int64_t length = n <= unit ? unit : unit * ((n + unit - 1) / unit);
  if (length > kLimit) throw std::length_error(kVectorTooLong);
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
