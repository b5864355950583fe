#include "app/TeachingLocks.h"

#include "teaching/TeachingFlags.h"

namespace quibrel::app {

TeachingLocks& ProcessTeachingLocks() {
  // Leaked on purpose: a crash path or a late callback may still take them while statics die.
  static TeachingLocks* locks = new TeachingLocks;
  return *locks;
}

void RetireTeaching(TeachingFlags& flags, TeachingLocks& locks) {
  flags.set_teaching_enabled(false);
  // In the documented order; never given back.
  for (std::recursive_mutex* lock : {&locks.teaching, &locks.menu, &locks.restart})
    static_cast<void>(lock->try_lock());
}

}  // namespace quibrel::app
