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

}  // namespace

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
