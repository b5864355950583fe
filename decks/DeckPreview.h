#pragma once
// What an import is about to do, as text for the preview box and `quibrel-store import
// --dry-run`: each tree with its number of units and first rows, then what is dropped.

#include <cstddef>
#include <initializer_list>
#include <string>

#include "decks/DeckImport.h"

namespace quibrel::decks {

// The preview's words in one language: "%1", "%2" and "%3" stand for the names and numbers put
// in. The "_one" form is for a count of 1, the "_many" form for any other. The defaults are the
// English words, which the command-line tool prints.
struct PreviewTexts {
  std::string tree = "Tree \"%1\": %2";
  std::string units_one = "%1 unit";
  std::string units_many = "%1 units";
  std::string more = "... and %1 more";
  // %1: the kinds dropped, each counted, joined by `list_separator`.
  std::string dropped = "Dropped: %1";
  std::string list_separator = ", ";
  std::string dropped_nothing = "Dropped: nothing";
  std::string media_one = "%1 media reference";
  std::string media_many = "%1 media references";
  std::string empty_one = "%1 empty note";
  std::string empty_many = "%1 empty notes";
  std::string duplicates_one = "%1 duplicate";
  std::string duplicates_many = "%1 duplicates";
  std::string empty_decks_one = "%1 empty deck";
  std::string empty_decks_many = "%1 empty decks";
  std::string empty_questions_one = "%1 unit with an empty question";
  std::string empty_questions_many = "%1 units with an empty question";
  std::string images_one = "%1 image";
  std::string images_many = "%1 images";
  std::string sounds_one = "%1 sound";
  std::string sounds_many = "%1 sounds";
  std::string choices_one = "%1 multiple-choice option";
  std::string choices_many = "%1 multiple-choice options";
  std::string examples_one = "%1 example";
  std::string examples_many = "%1 examples";
  std::string conjugations_one = "%1 conjugation";
  std::string conjugations_many = "%1 conjugations";
  std::string comparisons_one = "%1 comparison";
  std::string comparisons_many = "%1 comparisons";
  // Vocabulary files with more than two languages: %1 the languages numbered, %2 and %3 the
  // numbers asking and answering.
  std::string languages = "Languages: %1; asking %2, answering %3";
  // Tables only: what the reader found out and decided.
  std::string encoding = "Text encoding: %1";
  std::string header_left_out = "First row left out as a header: %1";
  std::string header_kept = "First row imported as a unit: %1";
  std::string header_kept_detected = "First row imported as a unit, although it looks like a header: %1";
  std::string html = "Fields read as HTML: tags dropped, entities decoded";
  std::string html_not_used = "Fields read as plain text, although most look like HTML";
};

// One block per tree:
//   Tree "Name": 120 units
//     question | answer | count      (the first `first_rows` units; line breaks shown as " / ",
//     ...                             long texts cut with "...")
//     ... and 117 more
// for a table, its encoding, what became of its first row and whether fields were read as HTML,
// and a last line naming each kind dropped at least once, "Dropped: 2 media references, 1 empty
// note" (or "Dropped: nothing"), in the words of `texts`.
std::string DescribeImport(const DeckImport& deck, size_t first_rows, const PreviewTexts& texts);

// `pattern` with each "%1".."%9" replaced by that argument, in one pass: a "%2" inside an
// argument stays as it is. A number past the arguments, and any other "%", stays as written.
std::string FillIn(const std::string& pattern, std::initializer_list<std::string> arguments);

}  // namespace quibrel::decks
