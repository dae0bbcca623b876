#pragma once
// Error message boxes. A message box blocks until someone clicks it (under
// Xvfb even a signal does not end it), so tests and headless runs send the
// text to standard error instead: set PSQT_MESSAGE_BOX=stderr. Without a
// display the text goes to standard error too.
#include <string>

namespace platform {

// Shows an error box with the title and text, and returns once it is closed.
// Main thread only (the windowing system's rule).
void showErrorMessage(const std::string& title, const std::string& text);
// Asks a Yes/No question with the information icon; true for Yes. Where the
// text goes to standard error, the answer is No.
bool askYesNo(const std::string& title, const std::string& text);
// Whether message boxes and dialogs reach the player (else: standard error).
bool dialogsShown();

}  // namespace platform
