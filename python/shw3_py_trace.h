// shw3_py_trace.h: the binding of shw3.trace.
#pragma once

#include <pybind11/pybind11.h>

namespace shw3py {

void bindTrace(pybind11::module_& m);

}  // namespace shw3py
