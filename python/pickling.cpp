#include <Python.h>

#include <string>

#include "python/module_parts.h"

// Keys, texts and engines are saved with the engine's serialize_* and write_*
// methods. Python's own reduction would make an instance outside pybind11
// under protocols 0 and 1 (which ends the process) and fail under the others;
// each class refuses every protocol, __reduce__, copy.copy and copy.deepcopy
// alike. Calls that name object's own reduction, copyreg._reduce_ex or
// pybind11's shared base type are pybind11's and left as they are.

namespace korvan::fhe::python {

namespace {

PyObject* refuse_reduction(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_TypeError, ("cannot pickle '" + std::string(Py_TYPE(self)->tp_name) + "' object").c_str());
  return nullptr;
}

}  // namespace

void refuse_pickling(py::module_& module) {
  const auto refuse = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&refuse_reduction));
  // Live as long as the process, as the classes may.
  static PyMethodDef definitions[] = {{"__reduce_ex__", refuse, METH_FASTCALL | METH_KEYWORDS, nullptr},
                                      {"__reduce__", refuse, METH_FASTCALL | METH_KEYWORDS, nullptr}};
  for (const py::handle cls : module_classes(module)) {
    for (PyMethodDef& definition : definitions) {
      auto method = py::reinterpret_steal<py::object>(
          PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &definition));
      if (!method) throw py::error_already_set();
      py::setattr(cls, definition.ml_name, method);
    }
  }
}

}  // namespace korvan::fhe::python
