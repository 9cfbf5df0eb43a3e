// The system's millisecond tick counts.
#pragma once

#include <cstdint>

// Milliseconds since an unspecified moment (the system's start), on a 32-bit counter that wraps
// to 0 about every 49.7 days. Only differences taken modulo 2^32 are meaningful.
uint32_t GetTickCount();

// Milliseconds since the system's start, time spent suspended included. Never goes back, whatever
// is done to the wall clock; only differences are meaningful.
uint64_t GetTickCount64();
