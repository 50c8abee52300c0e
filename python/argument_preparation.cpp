#include <Python.h>

#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "python/module_parts.h"

// Arguments of Engine methods, made ready before pybind11 tries the overloads.
//
// pybind11 tries every overload of a name with the same Python objects. A
// one-shot iterable (a generator, iter([...])) is consumed by the first
// overload that converts it, and an overload tried after that one sees it
// empty: encrypt((v for v in values), secret_key) would encrypt zeros. Scalars
// that numpy can make into arrays (a 0-d array, a complex number) would match
// an array overload as one value and zero every other slot. A number-like
// object (__index__, __float__) would be converted once per overload tried,
// and a conversion that calls the method again would multiply the work at
// every level. So the public method holds its overload set, reachable by no
// other name nor through its __self__, and prepares every argument once,
// whether given by position or by name, before trying it. When no overload
// matches, the TypeError also says which argument failed, where that can be
// told.
//
// Every other member of the module's classes goes through a lighter step that
// refuses keyword names that are not valid UTF-8: pybind11 writes the names of
// the keywords into the message of a call no overload takes, and a name it
// cannot encode there would end the process.

namespace korvan::fhe::python {

namespace {

std::string function_name(py::handle function) { return py::str(function.attr("__name__")); }

// What a wrapper calls, with the name its messages use. Python sees the
// capsule that holds it as the wrapper's __self__: a capsule can be neither
// called nor indexed, and shows the collector nothing, so pybind11's function
// is out of reach of a caller who would skip the wrapper's step.
struct WrappedMember {
  py::object function;
  py::object name;
};

constexpr const char* kWrappedMember = "korvanfhe.member";

const WrappedMember& wrapped_member(PyObject* capsule) {
  return *static_cast<const WrappedMember*>(PyCapsule_GetPointer(capsule, kWrappedMember));
}

void delete_wrapped_member(PyObject* capsule) {
  delete static_cast<WrappedMember*>(PyCapsule_GetPointer(capsule, kWrappedMember));
}

// How messages name an argument: by its place in the call (0 is the engine)
// or by its keyword.
std::string argument_name(PyObject* kwnames, Py_ssize_t nargs, Py_ssize_t i) {
  if (i < nargs) return "argument " + std::to_string(i);
  return "argument '" + std::string(py::str(PyTuple_GET_ITEM(kwnames, i - nargs))) + "'";
}

// Keyword names are text that encodes to UTF-8; one that does not matches no
// parameter, and is refused as Python refuses an unknown keyword (pybind11
// would end the process writing it into its message).
bool keyword_names_are_text(PyObject* name, PyObject* kwnames) {
  if (kwnames == nullptr) return true;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
    if (PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(kwnames, i), nullptr) != nullptr) continue;
    PyErr_Clear();
    try {
      PyErr_SetString(PyExc_TypeError, (std::string(py::str(name)) + "() got an unexpected keyword argument " +
                                        std::string(py::repr(PyTuple_GET_ITEM(kwnames, i))))
                                           .c_str());
    } catch (py::error_already_set& error) {
      error.restore();
    }
    return false;
  }
  return true;
}

bool is_complex_scalar(py::handle value) {
  if (PyComplex_Check(value.ptr())) return true;
  // Kept for the life of the process: a static object would be released after
  // the interpreter.
  static const py::handle complex_floating = py::object(py::module_::import("numpy").attr("complexfloating")).release();
  return py::isinstance(value, complex_floating);
}

bool is_library_object(py::handle value) {
  return std::string(py::str(py::type::handle_of(value).attr("__module__"))) == "korvanfhe";
}

// A number of another type (a numpy scalar, a class with __index__ or
// __float__): an int or a float once, so no overload converts it again.
py::object plain_number(py::handle value) {
  // Most arguments (keys, texts, lists) have no number slots: the cheap answer first.
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  if (number == nullptr || (number->nb_index == nullptr && number->nb_float == nullptr)) return {};
  if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || PyUnicode_Check(value.ptr()) ||
      PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) || PySequence_Check(value.ptr()) ||
      py::isinstance<py::array>(value) || value.is_none() || is_library_object(value)) {
    return {};
  }
  if (number->nb_index != nullptr) {
    if (PyObject* index = PyNumber_Index(value.ptr())) return py::reinterpret_steal<py::object>(index);
    // A type may have the slot and refuse (numpy's bool): then it is not an
    // integer.
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw py::error_already_set();
    PyErr_Clear();
  }
  if (number->nb_float == nullptr) return {};
  // An error here is the conversion's own (a re-entrant one may end in
  // RecursionError): trying the overloads would only repeat it.
  if (PyObject* real = PyNumber_Float(value.ptr())) return py::reinterpret_steal<py::object>(real);
  throw py::error_already_set();
}

// What the argument stands for, or an empty object when it stays as it is.
py::object prepared_argument(py::handle value, PyObject* function, PyObject* kwnames, Py_ssize_t nargs, Py_ssize_t i) {
  py::object result;
  if (PyIter_Check(value.ptr())) {
    check_element_count(value);
    return py::tuple(py::reinterpret_borrow<py::iterable>(value));
  }
  if (py::isinstance<py::array>(value) && py::reinterpret_borrow<py::array>(value).ndim() == 0) {
    result = value.attr("item")();
    value = result;
  }
  if (is_complex_scalar(value)) {
    const double imaginary = py::float_(value.attr("imag"));
    if (imaginary != 0.0 || std::isnan(imaginary)) {
      const std::string method = function_name(function);
      throw py::type_error(method + "(): " + argument_name(kwnames, nargs, i) + " is the complex number " +
                           std::string(py::repr(value)) + "; no form of " + method +
                           " takes a complex scalar (give complex values as a list or "
                           "an array).");
    }
    return py::float_(value.attr("real"));
  }
  if (py::object number = plain_number(value)) return number;
  return result;
}

// The parameter texts ("name: type") of one signature line of a docstring.
std::vector<std::string> parameters_of(const std::string& line) {
  std::vector<std::string> parameters;
  const std::size_t open = line.find('(');
  if (open == std::string::npos) return parameters;
  int depth = 0;
  std::string current;
  for (std::size_t i = open + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (depth == 0 && (c == ',' || c == ')')) {
      const std::size_t start = current.find_first_not_of(' ');
      parameters.push_back(start == std::string::npos ? "" : current.substr(start));
      current.clear();
      if (c == ')') break;
      continue;
    }
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') --depth;
    current += c;
  }
  return parameters;
}

// The types the overloads take for one argument (by position or by keyword).
std::string expected_types(py::handle function, Py_ssize_t position, const std::string& keyword) {
  const std::string doc = py::str(function.attr("__doc__"));
  const std::string name = function_name(function);
  std::vector<std::string> types;
  std::size_t begin = 0;
  while (begin < doc.size()) {
    std::size_t end = doc.find('\n', begin);
    if (end == std::string::npos) end = doc.size();
    std::string line = doc.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t at = line.find(name + "(self");
    if (at == std::string::npos) continue;
    const std::vector<std::string> parameters = parameters_of(line.substr(at));
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      const std::string& parameter = parameters[p];
      const std::size_t colon = parameter.find(": ");
      if (colon == std::string::npos) continue;
      const bool matches =
          keyword.empty() ? static_cast<Py_ssize_t>(p) == position : parameter.compare(0, colon, keyword) == 0;
      if (!matches) continue;
      std::string type = parameter.substr(colon + 2);
      type = type.substr(0, type.find(" = "));
      bool seen = false;
      for (const std::string& t : types) seen = seen || t == type;
      if (!seen) types.push_back(type);
    }
  }
  std::string text;
  for (std::size_t i = 0; i < types.size(); ++i) text += (i == 0 ? "" : " or ") + types[i];
  return text;
}

// What makes a value one no overload could take in its place: None, or a key
// or text of a class none takes there. Empty when that cannot be told.
std::string hint_for(py::handle value, const std::string& expected) {
  if (expected.empty()) return "";
  if (value.is_none()) return expected.find("None") == std::string::npos ? "None" : "";
  if (!is_library_object(value)) return "";
  const std::string given = "korvanfhe." + std::string(py::str(py::type::handle_of(value).attr("__name__")));
  return expected.find(given) == std::string::npos ? "a " + given : "";
}

// Adds to pybind11's TypeError, when no overload matched, a last line naming
// the first argument none could have taken; leaves any other error as it is.
void add_argument_hint(PyObject* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  py::error_already_set error;
  const std::string message = py::str(error.value());
  if (message.find("incompatible function arguments") == std::string::npos) {
    error.restore();
    return;
  }
  const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  for (Py_ssize_t i = 1; i < total; ++i) {
    const std::string keyword = i < nargs ? "" : std::string(py::str(PyTuple_GET_ITEM(kwnames, i - nargs)));
    if (keyword == "self") continue;
    const std::string expected = expected_types(function, i, keyword);
    const std::string hint = hint_for(args[i], expected);
    if (hint.empty()) continue;
    PyErr_SetString(PyExc_TypeError, (message + "\n" + function_name(function) + "(): " +
                                      argument_name(kwnames, nargs, i) + " is " + hint + "; expected " + expected + ".")
                                         .c_str());
    return;
  }
  error.restore();
}

bool is_self_keyword(PyObject* kwnames, Py_ssize_t nargs, Py_ssize_t i) {
  return i >= nargs && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, i - nargs), "self") == 0;
}

// A public Engine method; `capsule` holds its overload set and name
// (wrapped below). The engine is the first positional argument, or the
// keyword `self` of an unbound call; every other argument is prepared once,
// then the overloads are tried.
PyObject* call_prepared(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const WrappedMember& member = wrapped_member(capsule);
  PyObject* function = member.function.ptr();
  if (!keyword_names_are_text(member.name.ptr(), kwnames)) return nullptr;
  const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  bool self_by_name = false;
  for (Py_ssize_t i = nargs; i < total; ++i) self_by_name = self_by_name || is_self_keyword(kwnames, nargs, i);
  try {
    std::vector<py::object> held;
    std::vector<PyObject*> prepared(args, args + total);
    for (Py_ssize_t i = self_by_name ? 0 : 1; i < total; ++i) {
      if (is_self_keyword(kwnames, nargs, i)) continue;
      py::object replacement = prepared_argument(args[i], function, kwnames, nargs, i);
      if (!replacement) continue;
      prepared[static_cast<std::size_t>(i)] = replacement.ptr();
      held.push_back(std::move(replacement));
    }
    PyObject* result = PyObject_Vectorcall(function, prepared.data(), static_cast<size_t>(nargs), kwnames);
    if (result == nullptr) add_argument_hint(function, prepared.data(), nargs, kwnames);
    return result;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (py::builtin_exception& error) {
    error.set_error();
  } catch (const std::length_error& error) {
    PyErr_SetString(PyExc_ValueError,
                    error.what());  // as pybind11 translates it
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return nullptr;
}

bool is_property(py::handle member) {
  static const py::handle property = py::object(py::module_::import("builtins").attr("property")).release();
  return py::isinstance(member, property);
}

// Any other member, called as it was once every keyword name is text.
PyObject* call_guarded(PyObject* capsule, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const WrappedMember& member = wrapped_member(capsule);
  if (!keyword_names_are_text(member.name.ptr(), kwnames)) return nullptr;
  return PyObject_Vectorcall(member.function.ptr(), args, static_cast<size_t>(nargs), kwnames);
}

using VectorCall = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// `function` behind `call`, which gets the capsule of (function, name) and
// the arguments with their keyword names; with the member's name and the
// function's docstring. `method` makes it bind to an instance as the
// function did.
py::object wrapped(const py::object& function, const std::string& name, VectorCall call, bool method) {
  // Records and texts live as long as the process, as the functions may.
  auto* definition = new PyMethodDef{};
  definition->ml_name = strdup(name.c_str());
  definition->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call));
  definition->ml_flags = METH_FASTCALL | METH_KEYWORDS;
  const py::object doc = function.attr("__doc__");
  definition->ml_doc = doc.is_none() ? nullptr : strdup(std::string(py::str(doc)).c_str());
  auto* member = new WrappedMember{function, py::str(name)};
  auto capsule = py::reinterpret_steal<py::object>(PyCapsule_New(member, kWrappedMember, &delete_wrapped_member));
  if (!capsule) {
    delete member;
    throw py::error_already_set();
  }
  auto wrapper = py::reinterpret_steal<py::object>(PyCFunction_NewEx(definition, capsule.ptr(), nullptr));
  if (!wrapper) throw py::error_already_set();
  if (!method) return wrapper;
  auto bound = py::reinterpret_steal<py::object>(PyInstanceMethod_New(wrapper.ptr()));
  if (!bound) throw py::error_already_set();
  return bound;
}

// The class's own methods and properties, each behind call_guarded.
void guard_members(py::handle cls) {
  const py::dict members = cls.attr("__dict__");
  std::vector<std::pair<std::string, py::object>> replacements;
  for (const auto& [key, member] : members) {
    const std::string name = py::str(key);
    if (is_property(member)) {
      const py::object getter = member.attr("fget");
      const py::object setter = member.attr("fset");
      const py::object property = py::module_::import("builtins").attr("property");
      replacements.emplace_back(name, property(getter.is_none() ? getter : wrapped(getter, name, &call_guarded, false),
                                               setter.is_none() ? setter : wrapped(setter, name, &call_guarded, false),
                                               py::none(), member.attr("__doc__")));
    } else if (PyInstanceMethod_Check(member.ptr())) {
      // The function itself: the class gives the instancemethod back.
      const py::object function = py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(member.ptr()));
      // The public Engine methods check their keyword names themselves.
      if (PyCFunction_Check(function.ptr()) &&
          PyCFunction_GET_FUNCTION(function.ptr()) ==
              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&call_prepared))) {
        continue;
      }
      replacements.emplace_back(name, wrapped(function, name, &call_guarded, true));
    }
  }
  for (auto& [name, replacement] : replacements) py::setattr(cls, name.c_str(), replacement);
}

}  // namespace

void prepare_engine_arguments(EngineClass& engine) {
  const py::dict members = engine.attr("__dict__");
  std::vector<std::pair<std::string, py::object>> overload_sets;
  for (const auto& [key, member] : members) {
    const std::string name = py::str(key);
    if (name.rfind('_', 0) != 0 && PyInstanceMethod_Check(member.ptr())) {
      overload_sets.emplace_back(name, py::reinterpret_borrow<py::object>(PyInstanceMethod_GET_FUNCTION(member.ptr())));
    }
  }
  for (const auto& [name, overloads] : overload_sets) {
    // In the overload set's place, which keeps the order of registration.
    py::setattr(engine, name.c_str(), wrapped(overloads, name, &call_prepared, true));
  }
}

std::vector<py::handle> module_classes(py::module_& module) {
  std::vector<py::handle> classes;
  for (const auto& [key, member] : py::dict(module.attr("__dict__"))) {
    if (PyType_Check(member.ptr()) && std::string(py::str(member.attr("__module__"))) == "korvanfhe") {
      classes.push_back(member);
    }
  }
  return classes;
}

void guard_keyword_names(py::module_& module) {
  for (const py::handle cls : module_classes(module)) guard_members(cls);
}

}  // namespace korvan::fhe::python
