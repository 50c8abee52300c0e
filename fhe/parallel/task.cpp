/*
 * Instantiates the conversion-task bases and the long stop task once here, matching the header's
 * extern declarations so other translation units do not instantiate them.
 */
#include "fhe/parallel/task.h"

namespace korvan::fhe {

template class TypeConversionTask<long, long>;
template class TypeConversionTask<double, double>;
template class TypeConversionTask<std::complex<double>, std::complex<double>>;
template class TypeConversionTask<long, double>;
template class TypeConversionTask<double, long>;
template class TypeConversionTask<double, long*>;
template class TypeConversionTask<long*, double>;
template class TypeConversionTask<std::complex<double>, double>;
template class TypeConversionTask<double, std::complex<double>>;
template class StopTask<long>;

}  // namespace korvan::fhe
