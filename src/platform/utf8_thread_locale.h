#pragma once
// The calling thread's character encoding set to UTF-8 while an object
// lives, whatever the process's locale, which stays as it is. For libraries
// that convert names to the locale's encoding (libarchive): in the C locale
// the program runs in they refuse every name outside ASCII. Without a UTF-8
// locale on the system nothing changes. The calling thread only; objects
// end in the reverse order of their start.
namespace platform {

class Utf8ThreadLocale {
public:
  Utf8ThreadLocale();
  ~Utf8ThreadLocale();
  Utf8ThreadLocale(const Utf8ThreadLocale&) = delete;
  Utf8ThreadLocale& operator=(const Utf8ThreadLocale&) = delete;

private:
  void* utf8_ = nullptr;      // the locale this thread uses meanwhile
  void* previous_ = nullptr;  // the one it used before
};

} // namespace platform
