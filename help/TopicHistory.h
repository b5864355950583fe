#pragma once
// The help viewer's back/next history of topic numbers.
//
// Invariant while not empty: 0 <= Position() < Entries().size(). Back is possible exactly when
// Position() > 0, Next exactly when Position() < size - 1. Following a topic (a link or the
// Content command) drops every entry after the current one, so going back and then following a
// link forgets the topics that were ahead.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quibrel::help {

class TopicHistory {
 public:
  // The history holds `topic` alone.
  void Start(int32_t topic);
  // Records `topic` after the current entry, dropping the entries ahead. Starts the history when
  // it is empty.
  void Follow(int32_t topic);
  // Move one step and return the topic now current. Only when CanGoBack() / CanGoNext().
  int32_t Back();
  int32_t Next();

  bool CanGoBack() const { return !entries_.empty() && position_ > 0; }
  bool CanGoNext() const { return !entries_.empty() && position_ + 1 < entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  // The topic on screen; only when !Empty().
  int32_t Current() const { return entries_.at(position_); }
  size_t Position() const { return position_; }
  const std::vector<int32_t>& Entries() const { return entries_; }

 private:
  std::vector<int32_t> entries_;
  size_t position_ = 0;
};

}  // namespace quibrel::help
