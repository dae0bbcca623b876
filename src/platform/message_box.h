#pragma once
// Error message boxes. A message box blocks until someone clicks it, so tests
// and headless runs send the text to standard error instead: set
// PSQT_MESSAGE_BOX=stderr. Without a display the text goes to standard error
// too.
//
// A box is shown by a process of its own (this program, started with a
// switch of its own), so nothing holds the program for good: a quit request
// (SIGTERM, SIGINT) while it is up ends the box and reaches the program; a
// display that breaks ends the box, and the program as a break of its own
// connection would (endForLostDisplay), after the box's text on standard
// error; the program's end, even a kill, ends it; and that process's end,
// even a kill, takes the box SDL draws with it. Its text is broken into lines
// that keep the box within the screen it appears on.
#include <string>

namespace platform {

// Shows an error box with the title and text, and returns once it is closed.
// Main thread only (the windowing system's rule).
void showErrorMessage(const std::string& title, const std::string& text);
// Asks a Yes/No question with the information icon; true for Yes. Where the
// text goes to standard error, the answer is No, and `unaskedNote` (how to
// answer Yes there) follows on the same line.
bool askYesNo(const std::string& title, const std::string& text, const std::string& unaskedNote = {});
// Whether message boxes and dialogs reach the player (else: standard error).
// No longer once a quit request came while a box was up.
bool dialogsShown();

// Whether this process was started to show one box. main asks first, and
// then ends the process with the status of runMessageBoxProcess at once.
bool isMessageBoxProcess(int argc, char** argv);
int runMessageBoxProcess(int argc, char** argv);

}  // namespace platform
