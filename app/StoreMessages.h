#pragma once
// What the trainer tells the user when the store or a file refuses: in the trainer's language,
// what is wrong, what to do about it (repair, restore, free space, try again) and the system's
// reason when there is one. The English texts the store raised (and its Russian codes) stay in
// the error log, where the store wrote them.
//
// Texts: the keys in RefusalKeys(); an empty text (texts not loaded) falls back to English.

#include <exception>
#include <string>
#include <vector>

namespace quibrel::app {

class Texts;

// The text keys this module reads.
const std::vector<std::string>& RefusalKeys();

// Whether `e` is a refusal of the store or of a file the user named: a Refusal, or one of the
// store's codes. Other errors (a broken template, a lost settings file) are not this module's.
bool IsStoreRefusal(const std::exception& e);

// The user's text for `e`. A refusal of unknown kind is given as it was raised.
std::string RefusalText(const std::exception& e, const Texts& texts);

}  // namespace quibrel::app
