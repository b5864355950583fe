#pragma once
// TeachingState: what the knowledge database owns for teaching and the worker reads.
//
//   study_list   ids of unfinished units; a unit with `remaining` k stands k times
//   review_list  ids of finished units, each once
//   picker       chooses between the lists: option 1 = review_list, option 2 = study_list
//   period       studying period in seconds between questions (<= 0: none)
//
// Ownership: held by std::shared_ptr. The database keeps one for its whole life and hands it to
// every worker it starts; a worker keeps its own reference until its Run returns, so a worker
// abandoned while blocked in its question call still reads valid (emptied) lists.
//
// Locking contract (main thread <-> worker):
//   - lists_lock guards study_list, review_list and picker. The worker holds it only while it
//     checks a list, draws from the picker or draws a position and reads the id, and it checks
//     its stop request under it first: after the owner has requested the stop, no worker reads
//     a list. Never hold it across anything that waits for the worker or for the main thread.
//   - The main thread takes it for every change of the lists or the picker while a worker may
//     exist (start, answers, stop). To stop teaching: request the worker's stop (or destroy it),
//     then empty the lists under the lock.
//   - period is read afresh by the worker every second; write it any time, no lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/VectorXP.h"
#include "teaching/ObyOnePercents.h"

namespace quibrel {

struct TeachingState {
  std::mutex lists_lock;
  VectorXP<int32_t> study_list;   // guarded by lists_lock
  VectorXP<int32_t> review_list;  // guarded by lists_lock
  ObyOnePercents picker;          // guarded by lists_lock
  std::atomic<int32_t> period{0};
};

}  // namespace quibrel
