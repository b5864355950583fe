#include "app/TeachingLocks.h"

namespace quibrel::app {

TeachingLocks& ProcessTeachingLocks() {
  // Leaked on purpose: a crash path or a late callback may still take them while statics die.
  static TeachingLocks* locks = new TeachingLocks;
  return *locks;
}

}  // namespace quibrel::app
