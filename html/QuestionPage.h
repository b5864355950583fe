#pragma once
// QuestionPage: the question window's page, one unit's name (the question) and description
// (the answer material).
//
// Template question.htm of the "question" folder ("name", "description"); run.htm and
// source.htm are copied. Stateless.

#include <string>

#include "html/PageFiles.h"

namespace quibrel::html {

class HtmlParserW;

class QuestionPage {
 public:
  // `name` and `description` as stored.
  static void Build(HtmlParserW& engine, const PageFiles& files, const std::u16string& name,
                    const std::u16string& description);
};

}  // namespace quibrel::html
