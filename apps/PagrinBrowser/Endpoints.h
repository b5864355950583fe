#pragma once
// Where the viewer's support links lead. Kept in one place so an installation can change them.

namespace quibrel::viewer {

inline constexpr char kSiteUrl[] = "https://quibrel.example.org/";
inline constexpr char kSupportMail[] = "support@quibrel.example.org";
inline constexpr char kSupportMailUrl[] = "mailto:support@quibrel.example.org";
inline constexpr char kForumUrl[] = "https://quibrel.example.org/forum/";
inline constexpr char kOtherProductsUrl[] = "https://quibrel.example.org/products/";
inline constexpr char kMakerName[] = "The Quibrel Project";

}  // namespace quibrel::viewer
