// Stand-in for boot's allocator of the reserved guest window while boot is
// not linked in. Weak: boot's definition replaces it without a change here;
// delete this file once boot exists. Without boot there is no window, so
// every block starts at guest address 0, as boot's allocator gives before
// its window is set.
#include <cstdint>

namespace guest {

__attribute__((weak)) uint32_t allocReserved(uint32_t size) { return 0; }

}  // namespace guest
