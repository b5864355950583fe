#pragma once
// RandomNumber: the one random source of the teaching cycle. The chooser draws its table
// position with it and the worker picks a list position with it.
//
// Every call takes the next value of a process-wide call counter, so two calls never return
// the same number within 2^32 calls, even in the same millisecond; the counter is combined with
// a seed taken from the clocks at the first call and passed through an avalanche mix, so every
// bit of the result is usable, the lowest ones included (callers take it modulo small sizes).
// Safe to call from any thread.

#include <cstdint>

namespace quibrel {

uint32_t RandomNumber();

}  // namespace quibrel
