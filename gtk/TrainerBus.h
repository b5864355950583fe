#pragma once
// The running trainer's own name on the session bus, "org.quibrel.Trainer", through which a
// second start asks it to open its Knowledge Manager instead of starting again.
//
// TrainerBus is the running side: it owns the name for its life and answers Activate at once;
// the request itself runs afterwards from an idle callback of the main loop. AskRunningTrainer is
// the second start's side. Main thread only.

#include <functional>
#include <memory>

namespace quibrel::gtk {

inline constexpr char kTrainerBusName[] = "org.quibrel.Trainer";

class TrainerBus {
 public:
  explicit TrainerBus(std::function<void()> on_activate);
  ~TrainerBus();
  TrainerBus(const TrainerBus&) = delete;
  TrainerBus& operator=(const TrainerBus&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Asks the running trainer to show itself. While it is still starting (the name has no owner
// yet) the question is repeated for up to `patience_ms`. False, with a log record, when no
// trainer answered.
bool AskRunningTrainer(int patience_ms);

}  // namespace quibrel::gtk
