#include "teaching/TeachingFlags.h"

namespace quibrel {

const std::shared_ptr<TeachingFlags>& TeachingFlags::Process() {
  // Leaked on purpose: a worker abandoned at exit may still read the flags while statics die.
  static const auto* flags = new std::shared_ptr<TeachingFlags>(std::make_shared<TeachingFlags>());
  return *flags;
}

}  // namespace quibrel
