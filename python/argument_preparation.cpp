#include <Python.h>

#include <algorithm>
#include <cmath>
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
// every level. So each overload set of Engine is kept under a private name
// ("_encrypt"), and the public method prepares every argument once, whether
// given by position or by name, then calls it. When no overload matches, the
// TypeError also says which argument failed, where that can be told.
//
// Every other member of the module's classes goes through a lighter step that
// refuses keyword names that are not valid UTF-8: pybind11 writes the names of
// the keywords into the message of a call no overload takes, and a name it
// cannot encode there would end the process.

namespace korvan::fhe::python {

namespace {

// One Engine method: its name and the function that tries its overloads.
struct OverloadSet {
  std::string name;
  py::object function;
};

std::string positional_name(std::size_t i) { return "argument " + std::to_string(i); }  // 0 is the engine
std::string keyword_name(const std::string& keyword) { return "argument '" + keyword + "'"; }

// Keyword names as text; one that does not encode to UTF-8 matches no
// parameter, which is refused as Python refuses an unknown keyword.
std::vector<std::string> keyword_names(const std::string& function, const py::dict& kwargs) {
  std::vector<std::string> names;
  for (const auto& item : kwargs) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_Check(item.first.ptr()) ? PyUnicode_AsUTF8AndSize(item.first.ptr(), &size) : nullptr;
    if (text == nullptr) {
      PyErr_Clear();
      throw py::type_error(function + "() got an unexpected keyword argument " + std::string(py::repr(item.first)));
    }
    names.emplace_back(text, static_cast<std::size_t>(size));
  }
  return names;
}

bool is_complex_scalar(py::handle value) {
  if (PyComplex_Check(value.ptr())) return true;
  // Kept for the life of the process: a static object would be released after the interpreter.
  static const py::handle complex_floating = py::object(py::module_::import("numpy").attr("complexfloating")).release();
  return py::isinstance(value, complex_floating);
}

bool is_library_object(py::handle value) {
  return std::string(py::str(py::type::handle_of(value).attr("__module__"))) == "korvanfhe";
}

// A number of another type (a numpy scalar, a class with __index__ or
// __float__): an int or a float once, so no overload converts it again.
py::object plain_number(py::handle value) {
  if (PyLong_Check(value.ptr()) || PyFloat_Check(value.ptr()) || PyUnicode_Check(value.ptr()) ||
      PyBytes_Check(value.ptr()) || PyByteArray_Check(value.ptr()) || PySequence_Check(value.ptr()) ||
      py::isinstance<py::array>(value) || value.is_none() || is_library_object(value)) {
    return {};
  }
  PyNumberMethods* number = Py_TYPE(value.ptr())->tp_as_number;
  if (number == nullptr) return {};
  if (number->nb_index != nullptr) return py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (number->nb_float != nullptr) return py::reinterpret_steal<py::object>(PyNumber_Float(value.ptr()));
  return {};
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
  if (py::object number = plain_number(value)) {
    if (PyErr_Occurred()) throw py::error_already_set();
    return number;
  }
  if (PyErr_Occurred()) throw py::error_already_set();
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
std::string expected_types(const OverloadSet& set, std::size_t position, const std::string& keyword) {
  const std::string doc = py::str(set.function.attr("__doc__"));
  std::vector<std::string> types;
  std::size_t begin = 0;
  while (begin < doc.size()) {
    std::size_t end = doc.find('\n', begin);
    if (end == std::string::npos) end = doc.size();
    std::string line = doc.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t at = line.find(set.name + "(self");
    if (at == std::string::npos) continue;
    const std::vector<std::string> parameters = parameters_of(line.substr(at));
    for (std::size_t p = 0; p < parameters.size(); ++p) {
      const std::string& parameter = parameters[p];
      const std::size_t colon = parameter.find(": ");
      if (colon == std::string::npos) continue;
      const bool matches = keyword.empty() ? p == position : parameter.compare(0, colon, keyword) == 0;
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

// pybind11's TypeError when no overload matched, with a last line naming the
// first argument none could have taken; any other error as it is.
[[noreturn]] void rethrow_with_hint(py::error_already_set& error, const OverloadSet& set, const py::tuple& args,
                                    const py::dict& kwargs, const std::vector<std::string>& keywords) {
  if (!error.matches(PyExc_TypeError)) throw;
  const std::string message = py::str(error.value());
  if (message.find("incompatible function arguments") == std::string::npos) throw;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string hint = hint_for(args[i], expected_types(set, i, ""));
    if (!hint.empty()) throw py::type_error(message + "\n" + set.name + "(): " + positional_name(i) + " is " + hint + "; expected " + expected_types(set, i, "") + ".");
  }
  for (const std::string& keyword : keywords) {
    if (keyword == "self") continue;
    const std::string expected = expected_types(set, 0, keyword);
    const std::string hint = hint_for(kwargs[keyword.c_str()], expected);
    if (!hint.empty()) throw py::type_error(message + "\n" + set.name + "(): " + keyword_name(keyword) + " is " + hint + "; expected " + expected + ".");
  }
  throw;
}

py::object call_prepared(const OverloadSet& set, const py::args& args, const py::kwargs& kwargs) {
  const std::vector<std::string> keywords = keyword_names(set.name, kwargs);
  // The engine is the first positional argument, or the keyword `self` of
  // an unbound call; everything else is prepared, once.
  const bool self_by_name = kwargs.contains("self");
  py::tuple positional(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    py::object value = py::reinterpret_borrow<py::object>(args[i]);
    if (i > 0 || self_by_name) {
      if (py::object prepared = prepared_argument(value, set.name, positional_name(i))) value = std::move(prepared);
    }
    positional[i] = std::move(value);
  }
  py::dict named;
  for (const std::string& keyword : keywords) {
    py::object value = kwargs[keyword.c_str()];
    if (keyword != "self") {
      if (py::object prepared = prepared_argument(value, set.name, keyword_name(keyword))) value = std::move(prepared);
    }
    named[keyword.c_str()] = std::move(value);
  }
  try {
    return set.function(*positional, **named);
  } catch (py::error_already_set& error) {
    rethrow_with_hint(error, set, positional, named, keywords);
  }
}

// The public Engine methods made below: they check their keyword names themselves.
std::vector<PyObject*>& prepared_methods() {
  static auto* methods = new std::vector<PyObject*>();  // borrowed: the class holds them
  return *methods;
}

bool is_property(py::handle member) {
  static const py::handle property = py::object(py::module_::import("builtins").attr("property")).release();
  return py::isinstance(member, property);
}

// A method of `cls` that refuses keyword names that are not UTF-8 text, then
// calls `function` as it was called. The docstring stays the function's.
py::cpp_function guarded(const py::object& function, const std::string& name, py::handle cls) {
  const std::string doc = function.is_none() ? "" : std::string(py::str(function.attr("__doc__")));
  // Named __init__, the wrapper counts as a constructor to pybind11: it
  // checks that `self` is an instance of the class and leaves an instance
  // already made alone, as the constructors it calls do.
  return py::cpp_function(
      [function, name](const py::args& args, const py::kwargs& kwargs) -> py::object {
        keyword_names(name, kwargs);
        return function(*args, **kwargs);
      },
      py::name(name.c_str()), py::is_method(cls), py::doc(doc.c_str()));
}

// The class's own methods and properties, each behind `guarded`.
void guard_members(py::handle cls) {
  const py::dict members = cls.attr("__dict__");
  std::vector<std::pair<std::string, py::object>> replacements;
  for (const auto& [key, member] : members) {
    const std::string name = py::str(key);
    if (is_property(member)) {
      const py::object getter = member.attr("fget");
      const py::object setter = member.attr("fset");
      const py::object property = py::module_::import("builtins").attr("property");
      replacements.emplace_back(
          name, property(getter.is_none() ? getter : py::object(guarded(getter, name, cls)),
                         setter.is_none() ? setter : py::object(guarded(setter, name, cls)), py::none(),
                         member.attr("__doc__")));
    } else if (PyInstanceMethod_Check(member.ptr())) {
      const py::object function = cls.attr(key);
      const auto& prepared = prepared_methods();
      if (std::find(prepared.begin(), prepared.end(), function.ptr()) != prepared.end()) continue;
      replacements.emplace_back(name, guarded(function, name, cls));
    }
  }
  for (auto& [name, replacement] : replacements) py::setattr(cls, name.c_str(), replacement);
}

}  // namespace

void prepare_engine_arguments(EngineClass& engine) {
  // The docstrings of the public methods are those of the overload sets.
  py::options options;
  options.disable_function_signatures();
  const py::dict members = engine.attr("__dict__");
  std::vector<std::string> names;
  for (const auto& [key, member] : members) {
    const std::string name = py::str(key);
    if (name.rfind('_', 0) != 0 && PyInstanceMethod_Check(member.ptr())) names.push_back(name);
  }
  for (const std::string& name : names) {
    OverloadSet set{name, engine.attr(name.c_str())};
    py::setattr(engine, ("_" + name).c_str(), members[name.c_str()]);
    const std::string doc = py::str(set.function.attr("__doc__"));
    // Set in the overload set's place, which keeps the order of registration;
    // no sibling, so it is no further overload of it.
    py::setattr(engine, name.c_str(),
                py::cpp_function([set](const py::args& args,
                                       const py::kwargs& kwargs) { return call_prepared(set, args, kwargs); },
                                 py::name(name.c_str()), py::is_method(engine), py::doc(doc.c_str())));
    prepared_methods().push_back(py::object(engine.attr(name.c_str())).ptr());
  }
}

void guard_keyword_names(py::module_& module) {
  py::options options;
  options.disable_function_signatures();
  for (const auto& [key, member] : py::dict(module.attr("__dict__"))) {
    if (PyType_Check(member.ptr()) && std::string(py::str(member.attr("__module__"))) == "korvanfhe") {
      guard_members(member);
    }
  }
}

}  // namespace korvan::fhe::python
