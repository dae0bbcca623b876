#pragma once
// The program's connections to the X server: Xlib ends the process with exit()
// when the server goes away (it ended or was killed) or refuses a request, and
// exit()'s static destructors would run under the program's threads.

namespace platform {

// From now on a broken connection calls `onLost`, on the thread that found it,
// which ends the process itself (Xlib's state after the break is not safe to
// call into again); a refused request is passed to `onRefused` as a line of
// text and the program goes on. Called before the first connection, it
// covers the window's bring-up too. False when there is no X library: there
// is nothing to watch.
bool watchDisplayConnections(void (*onLost)(), void (*onRefused)(const char* text));
// Another process of the program's lost its connection to the display (the
// process that shows a message box): ends this one as a break of its own
// connection would, through `onLost`. Returns, doing nothing, when no watch
// was installed.
void endForLostDisplay();
// The status `onLost` is to end the program with: 0 (a lost display is no
// failure of the program's) until set. A start that has failed sets its
// failure's status, which a display lost under the box that tells why, or
// later, keeps.
void setLostDisplayStatus(int status);
int lostDisplayStatus();

}  // namespace platform
