// Stand-in until the spike detector exists: nobody reads frame times yet.
#include "runtime/diag_threads.h"

namespace diag {

void noteFrame() {}

}  // namespace diag
