#pragma once
// QuestionPage: the question window's page, one unit's name (the question) and description
// (the answer material), how its answer keys record an answer, and a line of the studying's
// progress for its corner.
//
// Template question.htm of the "question" folder ("name", "description", "answers",
// "progress"); run.htm and source.htm are copied. Stateless.

#include <string>

#include "html/PageFiles.h"

namespace quibrel::html {

class HtmlParserW;

class QuestionPage {
 public:
  // What the page's answers do: Confirmed sends the answer for a Yes/No box, after which the
  // window closes (or, for "didn't know", the program rebuilds the page to show the answer);
  // OneKey records it at once, then offers Undo for a few seconds before it goes
  // on to close the window. The "answers" tag gets "confirm" or "one-key".
  enum class Answers { Confirmed, OneKey };

  // `name` and `description` as stored; `corner` is the program's own text (escaped here).
  // `missed_recorded`: a confirmed "didn't know" was just recorded, so the page opens with the
  // answer in view and Undo offered before it closes ("given-no" added to the "answers" tag).
  static void Build(HtmlParserW& engine, const PageFiles& files, const std::u16string& name,
                    const std::u16string& description, Answers answers = Answers::Confirmed,
                    const std::u16string& corner = {}, bool missed_recorded = false);
};

}  // namespace quibrel::html
