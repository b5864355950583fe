// A stand-in for the view process in the ViewProcess tests: speaks the view messages on the
// descriptor named by its last argument, and misbehaves as its first argument says.
//   answer   answers pings, and every Evaluate with Evaluated "1"
//   garbage  sends a malformed frame, two that a view never sends and a good Evaluated (id 7)
//            first, then answers
//   crash    aborts at once
//   hang     never reads nor answers
//   close    closes the connection and stays
//   huge     announces a frame of 4 GB, then stays
//   spam     sends Evaluated messages without end, never reading

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/ViewMessages.h"

using quibrel::app::ViewMessage;
using quibrel::app::ViewMessageReader;
using quibrel::app::ViewMessageType;

namespace {

int fd = -1;

void Put(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) std::exit(0);
    done += static_cast<size_t>(sent);
  }
}

void Send(const ViewMessage& m) { Put(*quibrel::app::EncodeViewMessage(m)); }

void Stay() {
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string mode = argv[1];
  fd = std::atoi(argv[2]);
  if (mode == "crash") std::abort();
  if (mode == "hang") Stay();
  if (mode == "close") {
    close(fd);
    Stay();
  }
  if (mode == "huge") {
    Put(std::string("\xff\xff\xff\xff", 4));
    Stay();
  }
  if (mode == "spam") {
    for (;;) Send({ViewMessageType::Evaluated, 1, {"1"}});
  }
  if (mode == "garbage") {
    Put(std::string("\0\0\0\x06\x07\0\0\0\0\0", 10));
    // Well framed, but not what a view says.
    Send({ViewMessageType::Evaluated, 8, {"yes"}});
    Send({ViewMessageType::Navigate, 0, {"file:///x.htm"}});
    Send({ViewMessageType::Evaluated, 7, {"1"}});
  }
  ViewMessageReader reader;
  char chunk[4096];
  for (;;) {
    const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return 0;  // the trainer closed: leave, as the real view does
    reader.Feed(chunk, static_cast<size_t>(got));
    ViewMessage m;
    std::string why;
    while (reader.Next(m, why) != ViewMessageReader::Result::NeedMore) {
      if (m.type == ViewMessageType::Ping) Send({ViewMessageType::Pong, m.id, {}});
      if (m.type == ViewMessageType::Evaluate) Send({ViewMessageType::Evaluated, m.id, {"1"}});
      m = {};
    }
  }
}
