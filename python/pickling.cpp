#include <Python.h>

#include <string>

#include "python/module_parts.h"

// Keys, texts and engines are saved with the engine's serialize_* and write_*
// methods. Python's own reduction would make an instance outside pybind11
// under protocols 0 and 1 (which ends the process) and fail under the others;
// each class refuses every protocol, and copy.copy and copy.deepcopy, alike.

namespace korvan::fhe::python {

namespace {

PyObject* refuse_reduction(PyObject* self, PyObject* const*, Py_ssize_t, PyObject*) {
  PyErr_SetString(PyExc_TypeError, ("cannot pickle '" + std::string(Py_TYPE(self)->tp_name) + "' object").c_str());
  return nullptr;
}

}  // namespace

void refuse_pickling(py::module_& module) {
  // Lives as long as the process, as the classes may.
  static PyMethodDef definition{"__reduce_ex__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
                                                     &refuse_reduction)),
                                METH_FASTCALL | METH_KEYWORDS, nullptr};
  for (const py::handle cls : module_classes(module)) {
    auto method =
        py::reinterpret_steal<py::object>(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &definition));
    if (!method) throw py::error_already_set();
    py::setattr(cls, "__reduce_ex__", method);
  }
}

}  // namespace korvan::fhe::python
