#pragma once

// Attributes of the vector paths' functions. An instruction-set file defines
// KORVAN_LANES_TARGET, the GCC target string, before including a lanes header:
// only the functions marked here carry it, so the program's shared inline
// functions stay generic and run on any x86-64.

#ifndef KORVAN_LANES_TARGET
#error "KORVAN_LANES_TARGET must name the instruction set before a lanes header is included"
#endif

#define KORVAN_LANES_FN __attribute__((target(KORVAN_LANES_TARGET)))
#define KORVAN_LANES_INLINE __attribute__((target(KORVAN_LANES_TARGET), always_inline)) inline
