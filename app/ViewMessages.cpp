#include "app/ViewMessages.h"

namespace quibrel::app {
namespace {

constexpr size_t kHeader = 4;
constexpr size_t kBodyHead = 1 + 4 + 1;

void PutU32(std::string& out, uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>(value >> 16);
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value);
}

uint32_t GetU32(const char* at) {
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

const char* Flag(bool on) { return on ? "1" : "0"; }

// A text that must be "1" or "0".
bool ReadFlag(const std::string& text, bool& out, std::string& why) {
  if (text != "1" && text != "0") {
    why = "a flag that is neither 1 nor 0";
    return false;
  }
  out = text == "1";
  return true;
}

// A window's number in decimal, as Show and Decide carry it.
bool ReadNumber(const std::string& text, uint32_t& out, std::string& why) {
  uint64_t value = 0;
  bool ok = !text.empty() && text.size() <= 10;
  for (char c : text) {
    if (!ok || c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!ok || value > UINT32_MAX) {
    why = "a window number that is not one";
    return false;
  }
  out = static_cast<uint32_t>(value);
  return true;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

ViewMessage ToFrameMessage(const ToView& message) {
  using T = ViewMessageType;
  return std::visit(
      Overloaded{
          [](const view::Show& m) {
            return ViewMessage{T::Show, m.socket, {Flag(m.images), Flag(m.scripts), std::to_string(m.window)}};
          },
          [](const view::Navigate& m) { return ViewMessage{T::Navigate, 0, {m.uri}}; },
          [](const view::Evaluate& m) { return ViewMessage{T::Evaluate, m.answer, {m.script}}; },
          [](const view::Decision& m) { return ViewMessage{T::Decision, m.question, {m.use ? "use" : "ignore"}}; },
          [](const view::Hide&) { return ViewMessage{T::Hide, 0, {}}; },
          [](const view::Ping& m) { return ViewMessage{T::Ping, m.id, {}}; },
      },
      message);
}

ViewMessage ToFrameMessage(const FromView& message) {
  using T = ViewMessageType;
  return std::visit(
      Overloaded{
          [](const view::Decide& m) {
            return ViewMessage{T::Decide, m.question,
                               {m.uri, Flag(m.followed), Flag(m.new_window), std::to_string(m.window)}};
          },
          [](const view::Evaluated& m) { return ViewMessage{T::Evaluated, m.answer, {Flag(m.taken)}}; },
          [](const view::Pong& m) { return ViewMessage{T::Pong, m.id, {}}; },
          [](const view::PointerIn& m) { return ViewMessage{T::PointerIn, m.time, {Flag(m.press)}}; },
      },
      message);
}

// The reader has checked the number of texts against the type already.
std::optional<ToView> ReadToView(const ViewMessage& m, std::string& why) {
  const std::vector<std::string>& t = m.texts;
  switch (m.type) {
    case ViewMessageType::Show: {
      view::Show show{m.id};
      if (!ReadFlag(t[0], show.images, why) || !ReadFlag(t[1], show.scripts, why) ||
          !ReadNumber(t[2], show.window, why))
        return std::nullopt;
      return show;
    }
    case ViewMessageType::Navigate: return view::Navigate{t[0]};
    case ViewMessageType::Evaluate: return view::Evaluate{m.id, t[0]};
    case ViewMessageType::Decision:
      if (t[0] != "use" && t[0] != "ignore") {
        why = "a decision that is neither use nor ignore";
        return std::nullopt;
      }
      return view::Decision{m.id, t[0] == "use"};
    case ViewMessageType::Hide: return view::Hide{};
    case ViewMessageType::Ping: return view::Ping{m.id};
    default:
      why = "a message of type " + std::to_string(static_cast<unsigned>(m.type)) + " that only a view sends";
      return std::nullopt;
  }
}

std::optional<FromView> ReadFromView(const ViewMessage& m, std::string& why) {
  const std::vector<std::string>& t = m.texts;
  switch (m.type) {
    case ViewMessageType::Decide: {
      view::Decide decide{m.id, t[0]};
      if (!ReadFlag(t[1], decide.followed, why) || !ReadFlag(t[2], decide.new_window, why) ||
          !ReadNumber(t[3], decide.window, why))
        return std::nullopt;
      return decide;
    }
    case ViewMessageType::Evaluated: {
      view::Evaluated evaluated{m.id};
      if (!ReadFlag(t[0], evaluated.taken, why)) return std::nullopt;
      return evaluated;
    }
    case ViewMessageType::Pong: return view::Pong{m.id};
    case ViewMessageType::PointerIn: {
      view::PointerIn in{m.id};
      if (!ReadFlag(t[0], in.press, why)) return std::nullopt;
      return in;
    }
    default:
      why = "a message of type " + std::to_string(static_cast<unsigned>(m.type)) + " that only the trainer sends";
      return std::nullopt;
  }
}

std::optional<size_t> ViewMessageTexts(ViewMessageType type) {
  switch (type) {
    case ViewMessageType::Show: return 3;
    case ViewMessageType::Navigate: return 1;
    case ViewMessageType::Evaluate: return 1;
    case ViewMessageType::Decision: return 1;
    case ViewMessageType::Hide: return 0;
    case ViewMessageType::Ping: return 0;
    case ViewMessageType::Decide: return 4;
    case ViewMessageType::Evaluated: return 1;
    case ViewMessageType::Pong: return 0;
    case ViewMessageType::PointerIn: return 1;
  }
  return std::nullopt;
}

std::optional<std::string> EncodeViewMessage(const ViewMessage& message) {
  if (message.texts.size() > 255) return std::nullopt;
  size_t body = kBodyHead;
  for (const std::string& text : message.texts) {
    body += 4 + text.size();
    if (body > kMaxViewFrame) return std::nullopt;
  }
  std::string out;
  out.reserve(kHeader + body);
  PutU32(out, static_cast<uint32_t>(body));
  out += static_cast<char>(message.type);
  PutU32(out, message.id);
  out += static_cast<char>(message.texts.size());
  for (const std::string& text : message.texts) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out += text;
  }
  return out;
}

void ViewMessageReader::Feed(const char* data, size_t size) {
  if (broken_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kMaxViewFrame) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(data, size);
}

namespace {

template <typename Typed>
ViewMessageReader::Result NextTyped(ViewMessageReader& reader, Typed& out, std::string& why,
                                    std::optional<Typed> (*read)(const ViewMessage&, std::string&)) {
  ViewMessage message;
  const ViewMessageReader::Result result = reader.Next(message, why);
  if (result != ViewMessageReader::Result::Message) return result;
  std::optional<Typed> typed = read(message, why);
  if (!typed) return ViewMessageReader::Result::Malformed;
  out = std::move(*typed);
  return result;
}

}  // namespace

ViewMessageReader::Result ViewMessageReader::Next(ToView& out, std::string& why) {
  return NextTyped(*this, out, why, &ReadToView);
}

ViewMessageReader::Result ViewMessageReader::Next(FromView& out, std::string& why) {
  return NextTyped(*this, out, why, &ReadFromView);
}

ViewMessageReader::Result ViewMessageReader::Next(ViewMessage& out, std::string& why) {
  if (broken_) {
    why = "the stream was broken before";
    return Result::Broken;
  }
  if (Pending() < kHeader) return Result::NeedMore;
  const size_t length = GetU32(buffer_.data() + start_);
  if (length > kMaxViewFrame) {
    broken_ = true;
    buffer_.clear();
    start_ = 0;
    why = "a frame of " + std::to_string(length) + " bytes";
    return Result::Broken;
  }
  if (Pending() - kHeader < length) return Result::NeedMore;
  const char* body = buffer_.data() + start_ + kHeader;
  start_ += kHeader + length;

  if (length < kBodyHead) {
    why = "a frame too short for a message";
    return Result::Malformed;
  }
  const auto type = static_cast<ViewMessageType>(static_cast<unsigned char>(body[0]));
  const std::optional<size_t> expected = ViewMessageTexts(type);
  if (!expected) {
    why = "an unknown message type " + std::to_string(static_cast<unsigned>(type));
    return Result::Malformed;
  }
  const size_t count = static_cast<unsigned char>(body[5]);
  if (count != *expected) {
    why = "message type " + std::to_string(static_cast<unsigned>(type)) + " with " +
          std::to_string(count) + " texts";
    return Result::Malformed;
  }
  ViewMessage message;
  message.type = type;
  message.id = GetU32(body + 1);
  size_t at = kBodyHead;
  for (size_t i = 0; i < count; ++i) {
    if (length - at < 4) {
      why = "a text length past the frame's end";
      return Result::Malformed;
    }
    const size_t size = GetU32(body + at);
    at += 4;
    if (length - at < size) {
      why = "a text past the frame's end";
      return Result::Malformed;
    }
    message.texts.emplace_back(body + at, size);
    at += size;
  }
  if (at != length) {
    why = "bytes after the last text";
    return Result::Malformed;
  }
  out = std::move(message);
  return Result::Message;
}

}  // namespace quibrel::app
