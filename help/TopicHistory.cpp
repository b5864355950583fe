/*
 * Keeps topic numbers in entries_, with position_ marking the topic on screen.
 */
#include "help/TopicHistory.h"

namespace quibrel::help {

void TopicHistory::Start(int32_t topic) {
  entries_.assign(1, topic);
  position_ = 0;
}

void TopicHistory::Follow(int32_t topic) {
  if (entries_.empty()) {
    Start(topic);
    return;
  }
  // With {5, 8, 9} at position 0, following 7 leaves {5, 7} at position 1.
  ++position_;
  entries_.resize(position_);
  entries_.push_back(topic);
}

int32_t TopicHistory::Back() {
  if (CanGoBack()) --position_;
  return Current();
}

int32_t TopicHistory::Next() {
  if (CanGoNext()) ++position_;
  return Current();
}

}  // namespace quibrel::help
