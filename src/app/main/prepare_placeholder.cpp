// Stand-in until the preparation mode exists: it reports so and fails.
#include <cstdio>

#include "app/main/prepare.h"

int runPrepare(int, char**, const std::string&) {
  std::fputs("error: the preparation mode is not available in this build\n", stdout);
  return 1;
}
