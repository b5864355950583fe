#include "teaching/RandomNumber.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <random>

namespace quibrel {

namespace {

// A bijection on 32 bits with full avalanche: distinct inputs give distinct outputs, and every
// output bit depends on every input bit.
uint32_t Mix(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

uint32_t ProcessSeed() {
  static const uint32_t seed = [] {
    uint64_t ticks = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    uint32_t s = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(ticks) ^
                 static_cast<uint32_t>(ticks >> 32);
    try {
      std::random_device device;
      s ^= device();
    } catch (...) {
      // No entropy device: the clocks alone still vary from run to run.
    }
    return Mix(s);
  }();
  return seed;
}

std::atomic<uint32_t> call_counter{0};

}  // namespace

uint32_t RandomNumber() {
  uint32_t k = call_counter.fetch_add(1, std::memory_order_relaxed);
  // k times an odd constant is a bijection too, so consecutive counters land far apart before
  // the mix and no two calls within 2^32 share a result.
  return Mix(ProcessSeed() + k * 0x9e3779b9u);
}

}  // namespace quibrel
