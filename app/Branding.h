#pragma once
// The maker's addresses and notices shown by the trainer. One place, so a release can change them.

namespace quibrel::app {

inline constexpr char kSupportMail[] = "support@norvale.example";
inline constexpr char kWebSite[] = "https://norvale.example/quibrel";
inline constexpr char kErrorReportMail[] = "quibrel-errors@norvale.example";
inline constexpr char kLegalNotice[] =
    "Quibrel, a self-study trainer.\nCopyright (C) Norvale. All rights reserved.";

}  // namespace quibrel::app
