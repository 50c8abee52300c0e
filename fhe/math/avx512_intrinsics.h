#pragma once

// <immintrin.h> for the AVX-512 files, which hold vector code only. GCC 12's
// intrinsic headers build "undefined" vectors by self-initialisation, which
// -Wuninitialized reports at every shift and product: those warnings are off
// for the rest of the including file.

#pragma GCC diagnostic ignored "-Wuninitialized"
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
