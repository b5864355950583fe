#pragma once
// The maker's notice shown by the trainer. The addresses live in the settings file
// (base/ContactPoints.h), so an installation sets them without a rebuild.

namespace quibrel::app {

inline constexpr char kLegalNotice[] =
    "Quibrel, a self-study trainer.\nCopyright (C) Norvale. All rights reserved.";

}  // namespace quibrel::app
