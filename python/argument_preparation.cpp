#include <Python.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/module_parts.h"

// Arguments of Engine methods, made ready before pybind11 tries the overloads.
//
// pybind11 tries every overload of a name with the same Python objects. A
// one-shot iterable (a generator, iter([...])) is consumed by the first
// overload that converts it, and an overload tried after that one sees it
// empty: encrypt((v for v in values), secret_key) would encrypt zeros. Scalars
// that numpy can make into arrays (a 0-d array, a complex number) would match
// an array overload as one value and zero every other slot. So each Engine
// method runs through one step that turns such arguments into what they stand
// for, then hands the call to pybind11's own dispatcher. When no overload
// matches, the TypeError also says which argument failed, where that can be
// told.

namespace korvan::fhe::python {

namespace {

using Dispatcher = PyObject* (*)(PyObject*, PyObject* const*, size_t, PyObject*);

struct MethodEntry {
  std::string name;
  py::object function;  // for the overload signatures of its docstring
};

Dispatcher pybind11_dispatcher = nullptr;
std::unordered_map<PyObject*, MethodEntry>& methods() {
  static auto* entries = new std::unordered_map<PyObject*, MethodEntry>();  // lives as long as the module
  return *entries;
}

std::string argument_name(PyObject* kwnames, Py_ssize_t nargs, Py_ssize_t i) {
  if (i < nargs) return "argument " + std::to_string(i);  // args[0] is the engine
  return "argument '" + std::string(py::str(PyTuple_GET_ITEM(kwnames, i - nargs))) + "'";
}

bool is_complex_scalar(py::handle value) {
  if (PyComplex_Check(value.ptr())) return true;
  // Kept for the life of the process: a static object would be released after the interpreter.
  static const py::handle complex_floating = py::object(py::module_::import("numpy").attr("complexfloating")).release();
  return py::isinstance(value, complex_floating);
}

// What the argument stands for, or an empty object when it stays as it is.
py::object prepared_argument(py::handle value, const std::string& method, const std::string& argument) {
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
      throw py::type_error(method + "(): " + argument + " is the complex number " + std::string(py::repr(value)) +
                           "; no form of " + method + " takes a complex scalar (give complex values as a list or "
                           "an array).");
    }
    return py::float_(value.attr("real"));
  }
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
std::string expected_types(const MethodEntry& entry, Py_ssize_t position, const std::string& keyword) {
  const std::string doc = py::str(entry.function.attr("__doc__"));
  std::vector<std::string> types;
  std::size_t begin = 0;
  while (begin < doc.size()) {
    std::size_t end = doc.find('\n', begin);
    if (end == std::string::npos) end = doc.size();
    std::string line = doc.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t at = line.find(entry.name + "(self");
    if (at == std::string::npos) continue;
    const std::vector<std::string> parameters = parameters_of(line.substr(at));
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      const std::string& parameter = parameters[p];
      const std::size_t colon = parameter.find(": ");
      if (colon == std::string::npos) continue;
      const bool matches = keyword.empty() ? static_cast<Py_ssize_t>(p) == position
                                           : parameter.compare(0, colon, keyword) == 0;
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

bool is_library_object(py::handle value) {
  return std::string(py::str(py::type::handle_of(value).attr("__module__"))) == "korvanfhe";
}

// Names the first argument that no overload could have taken: a None, or a
// key or text of a class no overload takes in that place.
void add_argument_hint(const MethodEntry& entry, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  py::error_already_set error;
  const std::string message = py::str(error.value());
  if (message.find("incompatible function arguments") == std::string::npos) {
    error.restore();
    return;
  }
  const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  for (Py_ssize_t i = 1; i < total; ++i) {
    const py::handle value(args[i]);
    const std::string keyword = i < nargs ? "" : std::string(py::str(PyTuple_GET_ITEM(kwnames, i - nargs)));
    const std::string expected = expected_types(entry, i, keyword);
    if (expected.empty()) continue;
    std::string hint;
    if (value.is_none() && expected.find("None") == std::string::npos) {
      hint = "None";
    } else if (!value.is_none() && is_library_object(value)) {
      const std::string given = "korvanfhe." + std::string(py::str(py::type::handle_of(value).attr("__name__")));
      if (expected.find(given) == std::string::npos) hint = "a " + given;
    }
    if (hint.empty()) continue;
    PyErr_SetString(PyExc_TypeError, (message + "\n" + entry.name + "(): " + argument_name(kwnames, nargs, i) +
                                      " is " + hint + "; expected " + expected + ".")
                                         .c_str());
    return;
  }
  error.restore();
}

PyObject* prepared_call(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  const Py_ssize_t total = nargs + (kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0);
  const auto entry = methods().find(self);
  if (entry == methods().end()) return pybind11_dispatcher(self, args, nargsf, kwnames);
  try {
    std::vector<py::object> held;
    std::vector<PyObject*> prepared(args, args + total);
    for (Py_ssize_t i = 1; i < total; ++i) {
      py::object replacement = prepared_argument(args[i], entry->second.name, argument_name(kwnames, nargs, i));
      if (!replacement) continue;
      prepared[static_cast<std::size_t>(i)] = replacement.ptr();
      held.push_back(std::move(replacement));
    }
    PyObject* result = pybind11_dispatcher(self, prepared.data(), static_cast<size_t>(nargs), kwnames);
    if (result == nullptr) add_argument_hint(entry->second, prepared.data(), nargs, kwnames);
    return result;
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (py::builtin_exception& error) {
    error.set_error();
  } catch (const std::length_error& error) {
    PyErr_SetString(PyExc_ValueError, error.what());  // as pybind11 translates it
  }
  return nullptr;
}

}  // namespace

void prepare_engine_arguments(EngineClass& engine) {
  const py::dict members = engine.attr("__dict__");
  for (const auto& [key, member] : members) {
    if (!PyInstanceMethod_Check(member.ptr())) continue;
    PyObject* function = PyInstanceMethod_GET_FUNCTION(member.ptr());
    if (!PyCFunction_Check(function)) continue;
    PyMethodDef* definition = reinterpret_cast<PyCFunctionObject*>(function)->m_ml;
    if (definition->ml_flags != (METH_FASTCALL | METH_KEYWORDS)) {
      throw std::runtime_error("Engine method with an unexpected calling convention");
    }
    const auto dispatcher = reinterpret_cast<Dispatcher>(reinterpret_cast<void*>(definition->ml_meth));
    if (dispatcher == &prepared_call) continue;
    if (pybind11_dispatcher == nullptr) pybind11_dispatcher = dispatcher;
    if (dispatcher != pybind11_dispatcher) throw std::runtime_error("Engine method with an unexpected dispatcher");
    methods()[PyCFunction_GET_SELF(function)] =
        MethodEntry{std::string(py::str(key)), py::reinterpret_borrow<py::object>(function)};
    definition->ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void*>(&prepared_call));
  }
}

}  // namespace korvan::fhe::python
