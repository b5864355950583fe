#include "app/TeachingLocks.h"

#include "teaching/TeachingFlags.h"

namespace quibrel::app {

void RetireTeaching(TeachingFlags& flags, TeachingLocks& locks) {
  flags.set_teaching_enabled(false);
  // In the documented order; never given back.
  for (std::recursive_mutex* lock : {&locks.teaching, &locks.menu, &locks.restart})
    static_cast<void>(lock->try_lock());
}

}  // namespace quibrel::app
