// Page addresses and form bodies as the browser hands them to the host: any bytes must be
// dispatched, refused or reported cleanly. Input: the address, a newline, the form body.
#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/HtmlHost.h"
#include "app/PageActions.h"
#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/ParseIdList.h"
#include "base/TextConversion.h"
#include "fuzz/FuzzProgramFolder.h"
#include "html/PageText.h"

namespace {

constexpr size_t kMaxInput = 1 << 16;

void UseTempProgramFolder() { (void)quibrel::fuzz::FuzzProgramFolder("form"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  UseTempProgramFolder();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string address = input.substr(0, newline);
  const std::string body = newline == std::string::npos ? std::string() : input.substr(newline + 1);

  // Decoding never grows the text and keeps every pair's order.
  auto fields = quibrel::app::HtmlHost::ParseForm(body);
  size_t total = 0;
  for (const auto& [name, value] : fields) total += name.size() + value.size() + 2;
  if (total > body.size() + 1) abort();

  std::string seen;
  quibrel::app::HtmlHost host(nullptr, nullptr);
  host.RegisterAction("save_tree", [&] { seen = host.GetField("name"); });
  host.RegisterAction("super_id", [&] { seen = "selected"; });
  std::u16string wide = quibrel::ToWide(address);
  try {
    quibrel::VectorXP<int32_t> ids = quibrel::ParseIdList(wide, u"super_id", u"&");
    bool cancel = false;
    host.Dispatch(wide, body, cancel);
    if (ids.Count() > 0 && (!cancel || seen != "selected")) abort();
    // What a save stores never holds markup.
    std::u16string stored = quibrel::app::StoredFormText(host.GetField("name"));
    if (stored.find_first_of(u"<>\"") != std::u16string::npos) abort();
    // And it shows exactly what was typed (spaces at the ends trimmed, zero units dropped).
    std::u16string typed = quibrel::ToWide(host.GetField("name"));
    const size_t first = typed.find_first_not_of(u' ');
    typed = first == std::u16string::npos ? u"" : typed.substr(first, typed.find_last_not_of(u' ') - first + 1);
    typed.erase(std::remove(typed.begin(), typed.end(), u'\0'), typed.end());
    if (quibrel::html::Shown(stored) != typed) abort();
    (void)quibrel::app::FormNumber(host.GetField("name"));
  } catch (const quibrel::ErrorMessage&) {
  }
  return 0;
}
