#pragma once
// Pages opened in the desktop's web browser.
#include <string>

namespace platform {

// Opens `url` in the browser the desktop is set to, through xdg-open found in
// an absolute folder of PATH, started as this program's other helpers are (an
// argument vector, the default signal handling) and handed over
// (startHandedOver): nothing waits for the browser, which runs in a session
// of its own, without this program's output streams and without LD_PRELOAD.
// SDL_OpenURL would pass on this program's SIGPIPE ignored, so a browser
// whose reader has gone would run on. False with why in `error` when it could
// not be started. Any thread.
bool openInBrowser(const std::string& url, std::string* error);

}  // namespace platform
