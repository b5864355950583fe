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
  // Bytes kept and not yet taken.
  size_t Pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace quibrel::app
