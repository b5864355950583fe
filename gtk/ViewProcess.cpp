#include "gtk/ViewProcess.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/ErrorLog.h"
#include "base/SourceIds.h"
#include "gtk/GlibHandles.h"

namespace quibrel::gtk {
namespace {

// The view process's records; the browser loader's line 300 is beside them.
constexpr uint32_t kLineStart = 320;
constexpr uint32_t kLineEnded = 321;
constexpr uint32_t kLineMalformed = 322;
constexpr uint32_t kLineTooLarge = 323;

constexpr int kChildFd = 3;
constexpr unsigned kKillAfterMs = 2000;
constexpr unsigned kExitGraceMs = 500;

// Outlives the ViewProcess: waits for a process told to leave, kills it if it stays, reaps it.
struct Reaper {
  pid_t pid;
  SourceHandle kill_timer;
  static void OnExited(GPid pid, gint, gpointer data) {
    auto* reaper = static_cast<Reaper*>(data);
    g_spawn_close_pid(pid);
    delete reaper;
  }
  static gboolean OnKill(gpointer data) {
    auto* reaper = static_cast<Reaper*>(data);
    reaper->kill_timer.reset();
    kill(reaper->pid, SIGKILL);
    return G_SOURCE_REMOVE;
  }
};

std::string ExitText(int status) {
  if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

}  // namespace

ViewProcess::ViewProcess(std::vector<std::string> argv, Events events, Timing timing)
    : events_(std::move(events)), timing_(timing) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
    RaiseMessage(source::kMainWindow, kLineStart, "View process: no socket pair: " + std::string(g_strerror(errno)));
  // The view's end blocks: it waits for the trainer's answers anyway.
  const int child_end = pair[1];
  g_unix_set_fd_nonblocking(child_end, FALSE, nullptr);

  argv.push_back(std::to_string(kChildFd));
  std::vector<char*> args;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  const gint source_fds[] = {child_end};
  const gint target_fds[] = {kChildFd};
  GPid pid = 0;
  GError* error = nullptr;
  const gboolean started = g_spawn_async_with_pipes_and_fds(
      nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, -1, -1, -1,
      source_fds, target_fds, 1, &pid, nullptr, nullptr, nullptr, &error);
  close(child_end);
  if (!started) {
    const std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    close(pair[0]);
    RaiseMessage(source::kMainWindow, kLineStart, "View process can't be started: " + why);
  }
  pid_ = pid;
  fd_ = pair[0];
  // May recurse: a message's handler can run a modal loop (a message box), and pings and other
  // answers must still be read meanwhile.
  GSource* reader = g_unix_fd_source_new(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_can_recurse(reader, TRUE);
  reader_ = SourceHandle::Adopt(reader, G_SOURCE_FUNC(&ViewProcess::OnReadable), this);
  exit_watch_ = SourceHandle::Adopt(g_child_watch_source_new(pid_), G_SOURCE_FUNC(&ViewProcess::OnExited), this);
  ping_timer_ = SourceHandle::Timeout(timing_.ping_ms, &ViewProcess::OnPingTick, this);
}

ViewProcess::~ViewProcess() {
  *alive_ = false;
  for (SourceHandle* source : {&reader_, &writer_, &ping_timer_, &end_idle_, &exit_watch_, &closed_timer_})
    source->reset();
  if (fd_ >= 0) close(fd_);  // the process reads the end of its input and leaves
  if (pid_ <= 0) return;
  if (exited_) {
    g_spawn_close_pid(pid_);
    return;
  }
  auto* reaper = new Reaper{pid_};
  reaper->kill_timer = SourceHandle::Timeout(kKillAfterMs, &Reaper::OnKill, reaper);
  g_child_watch_add(pid_, &Reaper::OnExited, reaper);
}

void ViewProcess::Send(const app::ToView& message) {
  if (ended_ || closed_) return;
  std::optional<std::string> frame = app::EncodeViewMessage(message);
  if (!frame) {
    LogErrorOrStderr(source::kMainWindow, kLineTooLarge,
                     "View process: a message of type " +
                         std::to_string(static_cast<int>(app::ToFrameMessage(message).type)) +
                         " is too large to send");
    return;
  }
  if (unsent_.size() + frame->size() > kMaxUnsent) {
    End("View process does not read what it is sent");
    return;
  }
  unsent_ += *frame;
  Flush();
}

void ViewProcess::Flush() {
  while (!unsent_.empty() && !ended_ && !closed_) {
    const ssize_t sent = send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      unsent_.erase(0, static_cast<size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!writer_.active())
        writer_ = SourceHandle::Adopt(g_unix_fd_source_new(fd_, G_IO_OUT),
                                      G_SOURCE_FUNC(&ViewProcess::OnWritable), this);
      return;
    }
    Closed("View process connection broke: " + std::string(g_strerror(errno)));
    return;
  }
}

void ViewProcess::Closed(const std::string& why) {
  if (closed_ || ended_) return;
  closed_ = true;
  closed_why_ = why;
  unsent_.clear();
  for (SourceHandle* source : {&writer_, &ping_timer_, &reader_}) source->reset();
  // A process that crashed closes its end as it dies: its exit says more, and comes soon.
  closed_timer_ = SourceHandle::Timeout(kExitGraceMs, &ViewProcess::OnClosedLong, this);
}

int ViewProcess::OnWritable(int, unsigned, void* self) {
  auto* process = static_cast<ViewProcess*>(self);
  process->writer_.reset();
  process->Flush();
  return G_SOURCE_REMOVE;
}

int ViewProcess::OnReadable(int, unsigned, void* self) {
  static_cast<ViewProcess*>(self)->Read();
  return G_SOURCE_CONTINUE;
}

void ViewProcess::Read() {
  if (ended_ || closed_) return;
  std::shared_ptr<bool> alive = alive_;
  char chunk[64 * 1024];
  const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  if (got <= 0) {
    Closed(got == 0 ? "View process closed its connection"
                    : "View process connection broke: " + std::string(g_strerror(errno)));
    return;
  }
  incoming_.Feed(chunk, static_cast<size_t>(got));
  for (;;) {
    app::FromView message;
    std::string why;
    switch (incoming_.Next(message, why)) {
      case app::ViewMessageReader::Result::NeedMore:
        return;
      case app::ViewMessageReader::Result::Broken:
        End("View process sent " + why);
        return;
      case app::ViewMessageReader::Result::Malformed:
        LogErrorOrStderr(source::kMainWindow, kLineMalformed, "View process sent " + why + "; ignored");
        continue;
      case app::ViewMessageReader::Result::Message:
        break;
    }
    if (const auto* pong = std::get_if<app::view::Pong>(&message)) {
      if (pong->id == ping_) {
        ping_ = 0;
        missed_ = 0;
      }
      continue;
    }
    if (events_.message) events_.message(message);
    // The handler may have ended the window and this object with it, or ended the process.
    if (!*alive || ended_) return;
  }
}

int ViewProcess::OnClosedLong(void* self) {
  auto* process = static_cast<ViewProcess*>(self);
  process->closed_timer_.reset();
  process->End(process->closed_why_);
  return G_SOURCE_REMOVE;
}

int ViewProcess::OnPingTick(void* self) {
  auto* process = static_cast<ViewProcess*>(self);
  if (process->ping_ && ++process->missed_ >= process->timing_.missed_pings) {
    process->ping_timer_.reset();
    process->End("View process does not answer");
    return G_SOURCE_REMOVE;
  }
  if (!process->ping_) {
    static uint32_t serial = 0;
    process->ping_ = ++serial ? serial : ++serial;
    process->Send(app::view::Ping{process->ping_});
  }
  return G_SOURCE_CONTINUE;
}

void ViewProcess::OnExited(int pid, int status, void* self) {
  auto* process = static_cast<ViewProcess*>(self);
  process->exit_watch_.reset();
  process->exited_ = true;
  process->End("View process " + ExitText(status));
}

void ViewProcess::End(const std::string& why) {
  if (ended_) return;
  ended_ = true;
  why_ = why;
  LogErrorOrStderr(source::kMainWindow, kLineEnded, why);
  if (!exited_) kill(pid_, SIGKILL);
  for (SourceHandle* source : {&ping_timer_, &closed_timer_, &writer_, &reader_}) source->reset();
  // Never from inside Send or a message's handler: the owner may destroy this object.
  end_idle_ = SourceHandle::Idle(&ViewProcess::OnEndLater, this);
}

int ViewProcess::OnEndLater(void* self) {
  auto* process = static_cast<ViewProcess*>(self);
  process->end_idle_.reset();
  if (process->events_.ended) process->events_.ended(process->why_);
  return G_SOURCE_REMOVE;
}

}  // namespace quibrel::gtk
