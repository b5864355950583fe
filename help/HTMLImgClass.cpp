#include "help/HTMLImgClass.h"

#include "base/TextMatching.h"

namespace quibrel::help {

namespace {

// Answers "does this position lie inside a comment or a script?" for positions asked in
// non-decreasing order. Each marker is searched forward only once overall, so a whole pass over
// the text stays linear even when every candidate tag sits inside a comment.
class Sweep {
 public:
  explicit Sweep(std::string_view upper) : comment_(upper, "<!--", "-->"), script_(upper, "<SCRIPT", "</SCRIPT") {}

  bool Hidden(size_t pos) { return comment_.Inside(pos) || script_.Inside(pos); }

 private:
  // One kind of region: an opener and a closer.
  class Region {
   public:
    Region(std::string_view text, std::string_view open, std::string_view close)
        : open_(text, open), close_(text, close) {}
    bool Inside(size_t pos) {
      const int64_t opened = open_.LastAtOrBefore(pos);
      if (opened < 0) return false;
      // A closer that starts at the opener or later and before pos ends the region.
      const int64_t closed = close_.LastBefore(pos);
      return closed < opened;
    }

   private:
    // Occurrences of one pattern, walked forward.
    class Marker {
     public:
      Marker(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {
        next_ = text_.find(pattern_);
      }
      int64_t LastAtOrBefore(size_t pos) { return Advance(pos + 1); }
      int64_t LastBefore(size_t pos) { return Advance(pos); }

     private:
      // Last occurrence starting before `limit`.
      int64_t Advance(size_t limit) {
        while (next_ != std::string_view::npos && next_ < limit) {
          last_ = static_cast<int64_t>(next_);
          next_ = text_.find(pattern_, next_ + 1);
        }
        return last_;
      }
      std::string_view text_;
      std::string_view pattern_;
      size_t next_;
      int64_t last_ = -1;
    };
    Marker open_;
    Marker close_;
  };

  Region comment_;
  Region script_;
};

}  // namespace

HTMLImgClass::HTMLImgClass(std::string_view text) : text_(text), upper_(UpperCyrillic(text)) {}

int64_t HTMLImgClass::BodyContentStart() const {
  Sweep sweep(upper_);
  const std::string_view upper(upper_);
  size_t tag = upper.find("<BODY");
  while (tag != std::string_view::npos && sweep.Hidden(tag)) tag = upper.find("<BODY", tag + 1);
  if (tag == std::string_view::npos) return -1;
  size_t close = upper.find('>', tag);
  while (close != std::string_view::npos && sweep.Hidden(close)) close = upper.find('>', close + 1);
  if (close == std::string_view::npos) return -1;
  return static_cast<int64_t>(close) + 1;
}

int64_t HTMLImgClass::BodyContentEnd() const {
  Sweep sweep(upper_);
  const std::string_view upper(upper_);
  int64_t last = -1;
  for (size_t tag = upper.find("</BODY"); tag != std::string_view::npos;
       tag = upper.find("</BODY", tag + 1)) {
    if (!sweep.Hidden(tag)) last = static_cast<int64_t>(tag);
  }
  return last;
}

bool HTMLImgClass::HasBody() const {
  const int64_t start = BodyContentStart();
  const int64_t end = BodyContentEnd();
  return start >= 0 && end >= 0 && start <= end;
}

std::string_view HTMLImgClass::BodyContent() const {
  const int64_t start = BodyContentStart();
  const int64_t end = BodyContentEnd();
  if (start < 0 || end < 0 || start > end) return {};
  return text_.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

}  // namespace quibrel::help
