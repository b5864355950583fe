#include "app/TeachingWorkers.h"

namespace quibrel::app {

DBTeacher::WorkerFactory TeachingWorkers::Factory(TeachingLink link) {
  return [this, link](std::shared_ptr<TeachingState> state) -> std::unique_ptr<OrvelThread> {
    auto worker = std::make_unique<TeachingThread>(std::move(state), link);
    worker_ = worker.get();
    return worker;
  };
}

void TeachingWorkers::StopTeaching() {
  database_.StopTeaching();
  worker_ = nullptr;
}

void TeachingWorkers::RestartWorker() {
  if (worker_ && database_.worker_running()) worker_->Restart();
}

}  // namespace quibrel::app
