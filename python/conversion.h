#pragma once

#include <pybind11/complex.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "fhe/data/bootstrap_key.h"
#include "fhe/data/conjugation_key.h"
#include "fhe/data/lossy_bootstrap_key.h"
#include "fhe/data/secret_key.h"
#include "fhe/data/small_bootstrap_key.h"
#include "fhe/engine/abstract_engine.h"
#include "fhe/data/fixed_rotation_key.h"
#include "fhe/data/public_key.h"
#include "fhe/data/relinearization_key.h"
#include "fhe/data/rotation_key.h"
#include "fhe/engine/text_aliases.h"

// How Python values cross into the library and back. Every binding source
// includes this header before it binds anything: the list casters at the
// bottom must be the only ones any binding sees.

namespace korvan::fhe::python {

namespace py = pybind11;

// A numpy array argument: row-major contiguous, cast to T in the converting pass.
template <class T>
using InputArray = py::array_t<T, py::array::c_style | py::array::forcecast>;

// What decoding and decryption return: float64 or complex128, by the text's complex flag.
using ResultArray = std::variant<py::array_t<double>, py::array_t<std::complex<double>>>;

// The refusal of a vector whose length an int cannot hold (ValueError).
inline constexpr const char* kVectorTooLong = "cannot create std::vector larger than max_size()";

// Whatever would become a vector (a sequence, an array, an iterable) says how
// many elements it has before any is read: len(), an array's size, or an
// iterator's length hint. More than an int can count is refused then, with
// kVectorTooLong, before numpy makes a cast copy, pybind11 reserves the
// vector or a tuple takes the elements: a huge argument must fail at once
// instead of exhausting memory.
void check_element_count(py::handle source);

// Whether numpy's cast of the values to float64 (`integer` false) or int64
// keeps them. Never for complex values of any precision (a complex array, or
// what numpy makes a complex array of, such as a list of complex64 scalars):
// the cast keeps only the real part. For int64 also not for a float beyond
// the int64 range, an infinity or a NaN, which would become an arbitrary
// word, as a Python int beyond the range matches no integer form either.
bool real_cast_keeps(py::handle source, bool integer);

// The length of the vector that n values are padded to: `unit` when n <= unit,
// else the smallest multiple of `unit` not below n. Worked out in 64 bits;
// a count or length beyond int range throws std::length_error (ValueError)
// before anything is allocated.
int padded_length(std::int64_t n, int unit);

// The array's values in row-major order, zero-padded to padded_length.
template <class T>
std::vector<T> ndarray_to_padded_vector(const InputArray<T>& array, int unit) {
  const auto n = static_cast<std::int64_t>(array.size());
  std::vector<T> values(static_cast<std::size_t>(padded_length(n, unit)));
  std::copy_n(array.data(), n, values.begin());
  return values;
}

// A new one-dimensional array that owns a copy of the values.
template <class T>
py::array_t<T> vector_to_ndarray(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Whether the text's first unit carries the complex flag. A text without
// units has nothing to decide by and is refused (std::invalid_argument).
template <class U>
bool first_unit_is_complex(const LongText<U>& text) {
  if (text.get_units().empty()) throw std::invalid_argument("The given text holds no units.");
  return is_complex(text.get_unit(0)->get_flags());
}

// Serialised objects: a new bytearray of exactly n bytes, and views of the
// buffers of bytes and bytearray objects (no copies).
py::bytearray new_bytearray(std::size_t n);
std::pair<const std::uint8_t*, std::size_t> bytes_view(const py::bytes& bytes);
std::pair<std::uint8_t*, std::size_t> bytearray_view(const py::bytearray& bytearray);

// A real scalar of a method that also has an integer form, tried first:
// without conversions it takes Python floats only, so that an int reaches the
// integer form under every pybind11 3.x (3.1 lets a double take an int there).
struct RealScalar {
  double value = 0.0;
};

// A key, text or array parameter: None never matches it. As a key or text it
// would reach the engine as a null pointer, which the engine dereferences; as
// an array numpy would make it a single NaN.
inline py::arg object_arg(const char* name) { return py::arg(name).none(false); }

}  // namespace korvan::fhe::python

namespace pybind11::detail {

// Every key, text and engine class: an instance made with Class.__new__ holds
// no library object, and a method would dereference its null pointer. Such an
// instance is refused at once, whichever argument it is; None still reaches
// the overloads that take it.
template <class T>
struct held_object_caster : type_caster_base<T> {
  bool load(handle source, bool convert) {
    // Asked first: pybind11 would give such an instance fresh, unconstructed memory.
    if (!source.is_none() && isinstance(source, type::of<T>())) {
      auto* held = reinterpret_cast<instance*>(source.ptr());
      if (!held->get_value_and_holder(get_type_info(typeid(T))).holder_constructed()) {
        throw type_error(std::string(str(type::handle_of(source).attr("__qualname__"))) +
                         " object holds nothing: keys and texts come only from Engine methods, engines from "
                         "Engine(...).");
      }
    }
    return type_caster_base<T>::load(source, convert);
  }
};

// Array arguments: a 0-d array (what numpy makes of a scalar) is no vector of
// values; taking it as one would fill one slot and zero the others.
template <class T>
struct vector_array_caster : pyobject_caster<array_t<T, array::c_style | array::forcecast>> {
  bool load(handle source, bool convert) {
    korvan::fhe::python::check_element_count(source);
    if constexpr (!std::is_same_v<T, std::complex<double>>) {
      if (convert && !korvan::fhe::python::real_cast_keeps(source, std::is_same_v<T, std::int64_t>)) return false;
    }
    return pyobject_caster<array_t<T, array::c_style | array::forcecast>>::load(source, convert) &&
           this->value.ndim() > 0;
  }
};
template <>
struct type_caster<korvan::fhe::python::InputArray<double>> : vector_array_caster<double> {};
template <>
struct type_caster<korvan::fhe::python::InputArray<std::complex<double>>> : vector_array_caster<std::complex<double>> {};
template <>
struct type_caster<korvan::fhe::python::InputArray<std::int64_t>> : vector_array_caster<std::int64_t> {};

template <>
struct type_caster<korvan::fhe::python::RealScalar> {
  PYBIND11_TYPE_CASTER(korvan::fhe::python::RealScalar,
                       io_name("typing.SupportsFloat | typing.SupportsIndex", "float"));
  bool load(handle source, bool convert) {
    if (!convert && !PyFloat_Check(source.ptr())) return false;
    type_caster<double> real;
    if (!real.load(source, convert)) return false;
    value.value = static_cast<double>(real);
    return true;
  }
  static handle cast(korvan::fhe::python::RealScalar source, return_value_policy, handle) {
    return PyFloat_FromDouble(source.value);
  }
};

// Lists of numbers: pybind11's list conversion, once the length is checked.
template <class Vector>
struct counted_list_caster : list_caster<Vector, typename Vector::value_type> {
  bool load(handle source, bool convert) {
    if (object_is_convertible_to_std_vector(source)) korvan::fhe::python::check_element_count(source);
    // A complex scalar converts to a real one through its real part only.
    if constexpr (std::is_same_v<typename Vector::value_type, double>) {
      if (convert && !korvan::fhe::python::real_cast_keeps(source, false)) return false;
    }
    return list_caster<Vector, typename Vector::value_type>::load(source, convert);
  }
};
template <>
struct type_caster<std::vector<double>> : counted_list_caster<std::vector<double>> {};
template <>
struct type_caster<std::vector<std::complex<double>>> : counted_list_caster<std::vector<std::complex<double>>> {};
template <>
struct type_caster<std::vector<int>> : counted_list_caster<std::vector<int>> {};
template <>
struct type_caster<std::vector<std::int64_t>> : counted_list_caster<std::vector<std::int64_t>> {};

#define KORVAN_HELD_OBJECT_CASTER(T) \
  template <>                       \
  struct type_caster<T> : held_object_caster<T> {}
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::SecretKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::PublicKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::PublicKeyA);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::PublicKeyB);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::RelinearizationKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::ConjugationKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::FixedRotationKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::RotationKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::BootstrapKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::LossyBootstrapKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::SmallBootstrapKey);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::Plaintext);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::Ciphertext);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::DecryptedShare);
KORVAN_HELD_OBJECT_CASTER(korvan::fhe::AbstractEngine);
#undef KORVAN_HELD_OBJECT_CASTER

// Lists of keys and texts, accepted as pybind11's list conversion accepts
// them, with two differences: a None element never matches (the engine would
// read through the null pointer), and the elements are held in a tuple until
// the call returns. The vector only borrows them, and a generator's objects
// may be new and held by nothing else: without the tuple they would be freed
// before the engine reads them.
template <class T>
struct non_null_list_caster : list_caster<std::vector<T*>, T*> {
  bool load(handle source, bool convert) {
    if (!object_is_convertible_to_std_vector(source)) return false;
    if (!convert && !isinstance<sequence>(source)) return false;
    korvan::fhe::python::check_element_count(source);
    elements = tuple(reinterpret_borrow<object>(source));
    if (!list_caster<std::vector<T*>, T*>::load(elements, convert)) return false;
    return std::find(this->value.begin(), this->value.end(), nullptr) == this->value.end();
  }

 private:
  object elements;
};

template <>
struct type_caster<std::vector<korvan::fhe::PublicKeyB*>> : non_null_list_caster<korvan::fhe::PublicKeyB> {};
template <>
struct type_caster<std::vector<korvan::fhe::ConjugationKey*>> : non_null_list_caster<korvan::fhe::ConjugationKey> {};
template <>
struct type_caster<std::vector<korvan::fhe::RelinearizationKey*>>
    : non_null_list_caster<korvan::fhe::RelinearizationKey> {};
template <>
struct type_caster<std::vector<korvan::fhe::FixedRotationKey*>>
    : non_null_list_caster<korvan::fhe::FixedRotationKey> {};
template <>
struct type_caster<std::vector<korvan::fhe::RotationKey*>> : non_null_list_caster<korvan::fhe::RotationKey> {};
template <>
struct type_caster<std::vector<korvan::fhe::Ciphertext*>> : non_null_list_caster<korvan::fhe::Ciphertext> {};
template <>
struct type_caster<std::vector<korvan::fhe::DecryptedShare*>> : non_null_list_caster<korvan::fhe::DecryptedShare> {
};

}  // namespace pybind11::detail
