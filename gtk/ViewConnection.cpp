#include "gtk/ViewConnection.h"

#include <glib-unix.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <variant>

namespace quibrel::gtk {

namespace view = app::view;

void ViewConnection::Watch() {
  watch_ = SourceHandle::Adopt(g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)),
                               G_SOURCE_FUNC(&ViewConnection::OnReadable), this);
}

int ViewConnection::OnReadable(int fd, unsigned, void* self) {
  auto* connection = static_cast<ViewConnection*>(self);
  char chunk[64 * 1024];
  const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
  if (got < 0 && errno == EINTR) return G_SOURCE_CONTINUE;
  if (got <= 0) {
    // The trainer closed the window for good, or has gone.
    connection->closed_ = true;
    connection->handler_.Closed(0);
    return G_SOURCE_REMOVE;
  }
  connection->Received(chunk, static_cast<size_t>(got));
  return connection->closed_ ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void ViewConnection::Received(const char* data, size_t size) {
  if (closed_) return;
  reader_.Feed(data, size);
  for (;;) {
    app::ToView message;
    std::string why;
    switch (reader_.Next(message, why)) {
      case app::ViewMessageReader::Result::NeedMore:
        return;
      case app::ViewMessageReader::Result::Broken:
        std::fprintf(stderr, "QuibrelView: the trainer sent %s\n", why.c_str());
        closed_ = true;
        handler_.Closed(1);
        return;
      case app::ViewMessageReader::Result::Malformed:
        std::fprintf(stderr, "QuibrelView: the trainer sent %s; ignored\n", why.c_str());
        continue;
      case app::ViewMessageReader::Result::Message:
        break;
    }
    Handle(message);
    if (closed_) return;
  }
}

void ViewConnection::Handle(const app::ToView& message) {
  if (const auto* show = std::get_if<view::Show>(&message)) {
    window_ = show->window;
    handler_.Show(*show);
  } else if (const auto* navigate = std::get_if<view::Navigate>(&message)) {
    handler_.Navigate(navigate->uri);
  } else if (const auto* evaluate = std::get_if<view::Evaluate>(&message)) {
    handler_.Evaluate(evaluate->answer, evaluate->script);
  } else if (const auto* decision = std::get_if<view::Decision>(&message)) {
    // A decision on a question refused already (the view left its window) comes too late.
    if (asked_.erase(decision->question)) handler_.Decided(decision->question, decision->use);
  } else if (std::holds_alternative<view::Hide>(message)) {
    window_ = 0;  // no window: whatever the page still asks is refused
    const std::set<uint32_t> waiting = std::move(asked_);
    asked_.clear();
    for (uint32_t question : waiting) handler_.Decided(question, false);
    handler_.Hide();
  } else if (const auto* ping = std::get_if<view::Ping>(&message)) {
    Send(view::Pong{ping->id});
  }
}

uint32_t ViewConnection::Ask(const std::string& uri, bool followed, bool new_window) {
  const uint32_t id = ++next_question_ ? next_question_ : ++next_question_;
  if (!Send(view::Decide{id, uri, followed, new_window, window_})) return 0;
  asked_.insert(id);
  return id;
}

void ViewConnection::Answered(uint32_t answer, bool taken) { Send(view::Evaluated{answer, taken}); }

void ViewConnection::PointerIn(uint32_t time, bool press) { Send(view::PointerIn{time, press}); }

bool ViewConnection::Send(const app::FromView& message) {
  if (closed_) return true;
  std::optional<std::string> frame = app::EncodeViewMessage(message);
  if (!frame) return false;
  size_t done = 0;
  while (done < frame->size()) {
    const ssize_t sent = send(fd_, frame->data() + done, frame->size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      closed_ = true;
      watch_.reset();
      handler_.Closed(0);  // the trainer has gone
      return true;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace quibrel::gtk
