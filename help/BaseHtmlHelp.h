#pragma once
// The help file: one HTML page whose body holds every help topic between markers.
//
//   opening marker of topic n   <!--%INDEXn&first,second%-->   (n decimal, no leading zeros;
//                                                             first and second: digits only)
//   closing marker of topic n   <!--%/INDEXn%-->
//
// Topics are numbered 0, 1, 2, ... without gaps; the first number whose opening marker is missing
// ends the list, and one last "no topic" entry follows. Markers and tags are found ignoring case
// (UpperCyrillic: a-z and the Windows-1251 small letters, same length). The file is read once, at construction.
//
// ShowIndex(n) writes the page for topic n: the help file with its body content replaced by the
// topic. The page normally lives next to the help file ("orveltemphelp.htm"), so the file's
// relative addresses (pictures, style sheets) keep working; RedirectTempPage moves it elsewhere
// and adds a base address pointing back at the help folder instead.
//
// Failures are logged to the program's error log (source kBaseHtmlHelp) and thrown as
// ErrorMessage; the texts are part of the help viewer's user interface.

#include <cstdint>
#include <string>
#include <vector>

#include "help/IndexHelp.h"

namespace quibrel::help {

class BaseHtmlHelp {
 public:
  // Reads folder + file_name (folder ends with "/" or is empty). When that file is missing and
  // the file name holds a "_", falls back to the same name cut after its last "_" followed by
  // "English.htm" (a missing Help_French.htm falls back to Help_English.htm in the same folder).
  // Throws ErrorMessage "File <folder><file_name> was not found" when nothing can be read, and
  // "Help syntax error occured: invalid tag - <n>" for a broken marker of topic n.
  BaseHtmlHelp(const std::string& file_name, const std::string& folder);

  BaseHtmlHelp(const BaseHtmlHelp&) = delete;
  BaseHtmlHelp& operator=(const BaseHtmlHelp&) = delete;

  // Writes the page of topic `topic` (-1: the "no topic" entry, which is also the topic numbered
  // TopicCount()) to TempPagePath() and returns the entry. Throws ErrorMessage
  // "Index <topic as unsigned> was not found" for any other number outside the entries. A page
  // file that cannot be created is not an error: nothing is written.
  const IndexHelp& ShowIndex(int32_t topic);

  // The page that ShowIndex writes for an entry, without writing it.
  std::string BuildPage(const IndexHelp& entry) const;

  // The text of the file's <TITLE> element, or empty.
  const std::string& Title() const { return title_; }
  // Where ShowIndex writes: folder + "orveltemphelp.htm" unless redirected.
  const std::string& TempPagePath() const { return temp_page_path_; }
  // The help file's folder, ending in "/" (or empty).
  const std::string& Folder() const { return folder_; }
  // Topics found, the "no topic" entry not counted.
  size_t TopicCount() const { return entries_.size() - 1; }
  // Every entry: the topics in number order, then the "no topic" entry.
  const std::vector<IndexHelp>& Entries() const { return entries_; }

  // Writes pages into `folder` (ending in "/") from now on, for a help folder that cannot be
  // written. The pages then carry <base href="help folder URL"> so relative addresses resolve
  // against the help file as before.
  void RedirectTempPage(const std::string& folder);

  static constexpr char kTempPageName[] = "orveltemphelp.htm";
  static constexpr char kNoTopicText[] = "No help topic is associated with this item.";

 private:
  void ReadFile(const std::string& file_name);
  void FindTitle();
  void FindTopics();

  std::string folder_;
  std::string file_name_;
  std::string temp_page_path_;
  std::string content_;
  std::string upper_;
  std::string title_;
  std::string base_href_;  // Empty while the page lives next to the help file.
  std::vector<IndexHelp> entries_;
};

}  // namespace quibrel::help
