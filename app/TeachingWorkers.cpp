/*
 * Turns a TeachingLink into a worker factory; each call makes a fresh TeachingThread with the link
 * captured by value.
 */
#include "app/TeachingWorkers.h"

namespace quibrel::app {

DBTeacher::WorkerFactory TeachingWorkers::Factory(TeachingLink link) {
  return [link](std::shared_ptr<TeachingState> state) -> std::unique_ptr<OrvelThread> {
    return std::make_unique<TeachingThread>(std::move(state), link);
  };
}

}  // namespace quibrel::app
