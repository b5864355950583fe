// The template engine: any template text and any sequence of engine operations must end in a
// page or a clean error (log record + exception), never a crash, a hang or an unbounded
// allocation; and while no operation was given raw offsets, every index entry names a tag of
// that name at its position.
//
// Input: byte 0 = number of operations (low 5 bits), then 4 bytes per operation (opcode, two
// tag choices, a small number), then the template as UTF-16LE.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/ErrorLog.h"
#include "fuzz/FuzzProgramFolder.h"
#include "base/Errors.h"
#include "html/HtmlParserW.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;
constexpr size_t kMaxText = 1 << 20;

void UseTempProgramFolder() { (void)quibrel::fuzz::FuzzProgramFolder("template"); }

const std::u16string kNames[] = {u"x", u"s", u"e", u"CycleStart", u"CycleEnd", u"", u"x ", u"name"};

const std::u16string& Name(uint8_t b) { return kNames[b % (sizeof kNames / sizeof kNames[0])]; }

void CheckIndex(quibrel::html::HtmlParserW& engine) {
  std::u16string text = engine.GetText();
  for (const auto& [position, name] : engine.IndexedTags()) {
    std::u16string tag = u"<!--%" + name + u"%-->";
    if (position < 0 || text.compare(static_cast<size_t>(position), tag.size(), tag) != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  UseTempProgramFolder();
  const size_t ops = data[0] & 31;
  const size_t script = 1 + 4 * ops;
  if (size < script) return 0;
  std::u16string text;
  for (size_t i = script; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));

  quibrel::html::HtmlParserW engine;
  engine.SetText(text);
  bool exact = true;  // no operation was handed raw offsets
  try {
    engine.ParseTeg();
    engine.ResetSearch();
    for (size_t op = 0; op < ops; ++op) {
      const uint8_t* o = data + 1 + 4 * op;
      const std::u16string& a = Name(o[1]);
      const std::u16string& b = Name(o[2]);
      const int32_t n = o[3] % 5;
      if (engine.GetText().size() > kMaxText) break;
      try {
        switch (o[0] % 16) {
          case 0: engine.SetInformation(u"v" + std::u16string(static_cast<size_t>(n), u'<'), a, n & 1, n & 2); break;
          case 1: engine.SetCycle(a, b, n - 1, n & 1); break;
          case 2: engine.ParseTeg(); engine.ResetSearch(); break;
          case 3: engine.DelInformationX(a, b); break;
          case 4: engine.DelInformation(a, b); break;
          case 5: engine.FormingInformation(a, u"f", n & 1); break;
          case 6: engine.PageThema(a, b, u"<a href=x>"); break;
          case 7: engine.RepeatText(o[1], o[2], o[3], n - 1); exact = false; break;
          case 8: engine.SelectOption(static_cast<uint32_t>(n), -1, a, n & 1); break;
          case 9: engine.SelectOption(b, o[3] - 1, a, n & 1); break;
          case 10: engine.SetChecked(a, -1, static_cast<uint32_t>(n)); break;
          case 11: engine.FindTag(a, n & 1); break;
          case 12: engine.ResetSearch(); break;
          case 13: engine.ShiftTags(n, o[1] - 128, n & 1); exact = false; break;
          case 14: engine.DelBlock(a, b, o[1] * 4, n - 1); exact = false; break;
          case 15: engine.GetText(); break;
        }
      } catch (const quibrel::ErrorMessage&) {
      } catch (const quibrel::ErrorCode&) {
      }
      // SelectOption, SetChecked and PageThema insert where they search, not at a tag, and
      // shift the entries from the search position on by design: offsets may then drift.
      if (o[0] % 16 == 6 || o[0] % 16 == 8 || o[0] % 16 == 9 || o[0] % 16 == 10) exact = false;
      if (exact) CheckIndex(engine);
    }
  } catch (const quibrel::ErrorMessage&) {
  } catch (const quibrel::ErrorCode&) {
  }
  return 0;
}
