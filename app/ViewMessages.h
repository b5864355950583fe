#pragma once
// The messages between the trainer and its view process: the process that runs the web engine for
// one browser window, so the engine's memory goes with it when the window closes.
//
// The trainer keeps every decision: the view process asks it about each navigation and waits for
// the answer; the trainer tells the view what to load, which scripts to run, and where to embed.
//
// On the wire a message is one frame: its length (4 bytes, big-endian) and that many bytes of
// body; the body is the type (1 byte), the id (4 bytes, big-endian), the number of texts (1 byte)
// and each text as its length (4 bytes, big-endian) and its bytes. A frame longer than kMaxFrame
// is refused before anything of it is kept, so a peer can never make the reader allocate more.
// Toolkit-free; one reader per connection, main thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quibrel::app {

enum class ViewMessageType : uint8_t {
  // Trainer to view process.
  Show = 1,      // id: the window to embed into; texts: images shown, scripts allowed ("1"/"0"),
                 // the window's number, which the view's Decide messages carry from then on
  Navigate = 2,  // texts: the address
  Evaluate = 3,  // id: answered with Evaluated when not 0; texts: the script
  Decision = 4,  // id: of the Decide it answers; texts: "use" or "ignore"
  Hide = 5,      // out of the window (which is about to go) and onto a blank page, kept running
  Ping = 6,      // id: echoed by Pong
  // View process to trainer.
  Decide = 64,      // id: for the Decision; texts: address, followed by the user ("1"/"0"),
                    // new window ("1"/"0"), the number of the window the view was shown in
  Evaluated = 65,   // id: of the Evaluate; texts: "1" when the script gave true
  Pong = 66,        // id: of the Ping
  PointerIn = 67,   // id: the event's time; texts: "1" when a button was pressed in the view, "0"
                    // when the pointer entered it
};

struct ViewMessage {
  ViewMessageType type = ViewMessageType::Ping;
  uint32_t id = 0;
  std::vector<std::string> texts;
  bool operator==(const ViewMessage&) const = default;
};

// Largest frame either side sends or accepts (addresses and scripts are far smaller).
inline constexpr size_t kMaxViewFrame = 1 << 20;

// The frame for `message`; nullopt when it would exceed kMaxViewFrame or has more than 255 texts.
std::optional<std::string> EncodeViewMessage(const ViewMessage& message);

// The number of texts a message of `type` carries; nullopt for a type that does not exist.
std::optional<size_t> ViewMessageTexts(ViewMessageType type);

// The messages as the two sides use them: one struct each, turned into frames and read back only
// by the functions below, which refuse a frame whose texts are not what its type says (a flag
// other than "1"/"0", a decision other than "use"/"ignore", a window number that is not one).
namespace view {
// Trainer to view process.
struct Show {
  uint32_t socket = 0;   // the window to embed into
  bool images = true;    // shown
  bool scripts = true;   // allowed
  uint32_t window = 0;   // the trainer's number of the window; the view's Decide carries it
  bool operator==(const Show&) const = default;
};
struct Navigate {
  std::string uri;
  bool operator==(const Navigate&) const = default;
};
struct Evaluate {
  uint32_t answer = 0;  // answered with Evaluated when not 0
  std::string script;
  bool operator==(const Evaluate&) const = default;
};
struct Decision {
  uint32_t question = 0;  // of the Decide it answers
  bool use = false;
  bool operator==(const Decision&) const = default;
};
// Out of the window (which is about to go) and onto a blank page, kept running.
struct Hide {
  bool operator==(const Hide&) const = default;
};
struct Ping {
  uint32_t id = 0;  // echoed by Pong
  bool operator==(const Ping&) const = default;
};
// View process to trainer.
struct Decide {
  uint32_t question = 0;  // for the Decision
  std::string uri;
  bool followed = false;    // the user clicked a link or sent a form
  bool new_window = false;  // the page wants a window of its own
  uint32_t window = 0;      // the Show the view was last in, 0 after Hide
  bool operator==(const Decide&) const = default;
};
struct Evaluated {
  uint32_t answer = 0;  // of the Evaluate
  bool taken = false;   // the script gave true
  bool operator==(const Evaluated&) const = default;
};
struct Pong {
  uint32_t id = 0;
  bool operator==(const Pong&) const = default;
};
struct PointerIn {
  uint32_t time = 0;   // the event's
  bool press = false;  // a button pressed in the view; otherwise the pointer entered it
  bool operator==(const PointerIn&) const = default;
};
}  // namespace view

using ToView = std::variant<view::Show, view::Navigate, view::Evaluate, view::Decision, view::Hide, view::Ping>;
using FromView = std::variant<view::Decide, view::Evaluated, view::Pong, view::PointerIn>;

ViewMessage ToFrameMessage(const ToView& message);
ViewMessage ToFrameMessage(const FromView& message);
// The frame for a typed message; nullopt when it would exceed kMaxViewFrame.
inline std::optional<std::string> EncodeViewMessage(const ToView& m) { return EncodeViewMessage(ToFrameMessage(m)); }
inline std::optional<std::string> EncodeViewMessage(const FromView& m) { return EncodeViewMessage(ToFrameMessage(m)); }
// The typed message a frame read carries; nullopt with `why` for one the other side never sends.
std::optional<ToView> ReadToView(const ViewMessage& message, std::string& why);
std::optional<FromView> ReadFromView(const ViewMessage& message, std::string& why);

class ViewMessageReader {
 public:
  enum class Result {
    Message,   // `out` holds the next message
    NeedMore,  // no whole frame yet: feed more bytes
    Malformed, // a frame whose body does not parse (skipped; the next frame may be read), see why
    Broken,    // a frame longer than kMaxViewFrame: the stream cannot be trusted any further
  };

  // Keeps `size` received bytes. Call Next until NeedMore before feeding again, so no more than
  // one frame and the bytes of one feed are ever held.
  void Feed(const char* data, size_t size);
  // Takes the next frame off the bytes kept.
  Result Next(ViewMessage& out, std::string& why);
  // The same, read as the message a side receives: a frame whose texts belie its type is
  // Malformed too, with its reason.
  Result Next(ToView& out, std::string& why);
  Result Next(FromView& out, std::string& why);
  // Bytes kept and not yet taken.
  size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace quibrel::app
