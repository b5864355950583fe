#include "app/ViewMessages.h"

#include <gtest/gtest.h>

namespace quibrel::app {
namespace {

using T = ViewMessageType;
using Result = ViewMessageReader::Result;

std::string Frame(const ViewMessage& message) {
  std::optional<std::string> frame = EncodeViewMessage(message);
  EXPECT_TRUE(frame);
  return frame.value_or("");
}

std::string U32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A frame around a hand-made body.
std::string Raw(const std::string& body) { return U32(static_cast<uint32_t>(body.size())) + body; }

std::vector<ViewMessage> ReadAll(ViewMessageReader& reader, std::vector<std::string>* errors = nullptr) {
  std::vector<ViewMessage> read;
  for (;;) {
    ViewMessage message;
    std::string why;
    const Result result = reader.Next(message, why);
    if (result == Result::NeedMore || result == Result::Broken) {
      if (result == Result::Broken && errors) errors->push_back("broken: " + why);
      return read;
    }
    if (result == Result::Message) read.push_back(message);
    else if (errors) errors->push_back(why);
  }
}

TEST(ViewMessages, MessagesSurviveTheWireWhateverTheirBytesAndHowTheyAreCut) {
  const std::vector<ViewMessage> messages = {
      {T::Show, 0x3a00007u, {"1", "0", "12"}},
      {T::Navigate, 0, {"file:///tmp/q%20uibrel/page.htm?a=1&b=%C3%A9"}},
      {T::Evaluate, 0xffffffffu, {std::string("nul\0inside\xff\xfe", 12)}},
      {T::Decision, 7, {""}},
      {T::Hide, 0, {}},
      {T::Ping, 1, {}},
      {T::Decide, 42, {"mailto:someone@example.org", "1", "0", "12"}},
      {T::Evaluated, 3, {"1"}},
      {T::Pong, 1, {}},
      {T::PointerIn, 123456, {"1"}},
      {T::Evaluate, 9, {std::string(kMaxViewFrame - 10, 'x')}},  // the largest that fits
  };
  std::string wire;
  for (const ViewMessage& m : messages) wire += Frame(m);

  for (size_t piece : {wire.size(), size_t{1}, size_t{3}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    ViewMessageReader reader;
    std::vector<ViewMessage> read;
    for (size_t at = 0; at < wire.size(); at += piece) {
      reader.Feed(wire.data() + at, std::min(piece, wire.size() - at));
      for (ViewMessage& m : ReadAll(reader)) read.push_back(std::move(m));
    }
    EXPECT_EQ(read, messages);
    EXPECT_EQ(reader.Pending(), 0u);
  }
}

TEST(ViewMessages, TooLargeToSendIsRefused) {
  EXPECT_FALSE(EncodeViewMessage({T::Evaluate, 9, {std::string(kMaxViewFrame - 9, 'x')}}));
  EXPECT_FALSE(EncodeViewMessage({T::Evaluate, 9, std::vector<std::string>(256)}));
}

TEST(ViewMessages, AMalformedFrameIsReportedAndSkippedAndTheNextOneRead) {
  const std::string good = Frame({T::Pong, 5, {}});
  const std::string head = std::string(1, static_cast<char>(T::Evaluated)) + U32(2);
  const struct {
    const char* what;
    std::string frame;
  } cases[] = {
      {"empty frame", Raw("")},
      {"no text count", Raw(head)},
      {"unknown type", Raw(std::string(1, '\x07') + U32(0) + '\0')},
      {"unknown high type", Raw(std::string(1, '\xff') + U32(0) + '\0')},
      {"too few texts", Raw(head + '\0')},
      {"too many texts", Raw(head + '\x02' + U32(0) + U32(0))},
      {"text length cut", Raw(head + '\x01' + "\0\0")},
      {"text past the end", Raw(head + '\x01' + U32(5) + "abcd")},
      {"text length near 4 GB", Raw(head + '\x01' + U32(0xffffffffu) + "abcd")},
      {"bytes after the texts", Raw(head + '\x01' + U32(1) + "1" + "junk")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ViewMessageReader reader;
    const std::string wire = c.frame + good;
    reader.Feed(wire.data(), wire.size());
    std::vector<std::string> errors;
    const std::vector<ViewMessage> read = ReadAll(reader, &errors);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], (ViewMessage{T::Pong, 5, {}}));
  }
}

TEST(ViewMessages, AnOversizedFrameBreaksTheStreamWithoutBeingKept) {
  ViewMessageReader reader;
  const std::string wire = U32(kMaxViewFrame + 1) + std::string(64, 'x');
  reader.Feed(wire.data(), wire.size());
  std::vector<std::string> errors;
  EXPECT_TRUE(ReadAll(reader, &errors).empty());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("broken"), std::string::npos);
  EXPECT_EQ(reader.Pending(), 0u);

  // Nothing after it is believed, even a well-formed frame.
  const std::string good = Frame({T::Pong, 5, {}});
  reader.Feed(good.data(), good.size());
  EXPECT_TRUE(ReadAll(reader, &errors).empty());
  EXPECT_EQ(reader.Pending(), 0u);
  EXPECT_EQ(errors.size(), 2u);
}

TEST(ViewMessages, APartlyReceivedFrameWaitsForTheRest) {
  ViewMessageReader reader;
  const std::string frame = Frame({T::Navigate, 0, {"file:///a.htm"}});
  reader.Feed(frame.data(), frame.size() - 1);
  ViewMessage message;
  std::string why;
  EXPECT_EQ(reader.Next(message, why), Result::NeedMore);
  EXPECT_EQ(reader.Pending(), frame.size() - 1);
  reader.Feed(frame.data() + frame.size() - 1, 1);
  EXPECT_EQ(reader.Next(message, why), Result::Message);
  EXPECT_EQ(message.texts, std::vector<std::string>{"file:///a.htm"});
}

}  // namespace
}  // namespace quibrel::app

namespace quibrel::app {
namespace {

// Through the wire and back, as the other side reads it.
template <typename Typed, typename Read>
std::optional<Typed> RoundTrip(const Typed& message, Read read) {
  ViewMessageReader reader;
  const std::string frame = *EncodeViewMessage(message);
  reader.Feed(frame.data(), frame.size());
  ViewMessage raw;
  std::string why;
  EXPECT_EQ(reader.Next(raw, why), ViewMessageReader::Result::Message);
  std::optional<Typed> typed = read(raw, why);
  EXPECT_TRUE(typed) << why;
  return typed;
}

TEST(ViewMessages, EachTypedMessageReadsBackAsSent) {
  const std::string odd("a\0b\xff\"'\n", 7);
  const ToView to_view[] = {
      view::Show{0xffffffffu, false, true, 0xffffffffu}, view::Show{1, true, false, 0},
      view::Navigate{odd},  view::Navigate{""},
      view::Evaluate{0, odd}, view::Decision{7, true}, view::Decision{8, false},
      view::Hide{}, view::Ping{0xfffffffeu},
  };
  for (const ToView& m : to_view) EXPECT_EQ(RoundTrip(m, &ReadToView), m);
  const FromView from_view[] = {
      view::Decide{1, odd, true, false, 0xffffffffu}, view::Decide{2, "", false, true, 0},
      view::Evaluated{3, true}, view::Evaluated{0, false}, view::Pong{9},
      view::PointerIn{0xffffffffu, true}, view::PointerIn{0, false},
  };
  for (const FromView& m : from_view) EXPECT_EQ(RoundTrip(m, &ReadFromView), m);
}

TEST(ViewMessages, FramesWhoseTextsBelieTheirTypeAreRefused) {
  using T = ViewMessageType;
  const struct {
    ViewMessage message;
    bool to_view;
    const char* why;
  } cases[] = {
      {{T::Show, 1, {"yes", "1", "2"}}, true, "flag"},
      {{T::Show, 1, {"1", "", "2"}}, true, "flag"},
      {{T::Show, 1, {"1", "0", ""}}, true, "window number"},
      {{T::Show, 1, {"1", "0", "4294967296"}}, true, "window number"},
      {{T::Show, 1, {"1", "0", "+5"}}, true, "window number"},
      {{T::Decision, 1, {"Use"}}, true, "neither use nor ignore"},
      {{T::Evaluated, 1, {"1"}}, true, "only a view sends"},
      {{T::Decide, 1, {"file:///a", "1", "2", "3"}}, false, "flag"},
      {{T::Decide, 1, {"file:///a", "1", "0", "x"}}, false, "window number"},
      {{T::Evaluated, 1, {"true"}}, false, "flag"},
      {{T::PointerIn, 1, {""}}, false, "flag"},
      {{T::Ping, 1, {}}, false, "only the trainer sends"},
  };
  for (const auto& c : cases) {
    std::string why;
    const bool read = c.to_view ? ReadToView(c.message, why).has_value() : ReadFromView(c.message, why).has_value();
    EXPECT_FALSE(read) << c.why;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace quibrel::app
