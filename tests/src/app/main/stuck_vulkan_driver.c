// A Vulkan driver that never finishes loading, as one stuck in its start-up
// (or one that takes minutes over it) does: the loader's first call into it
// creates the file named by QV_STUCK_DRIVER_MARK, then never returns. Its
// state torn down by the process's exit (a real driver's would be freed under
// the loading thread) is said on standard error.
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

static volatile int g_loading;

int vk_icdNegotiateLoaderICDInterfaceVersion(uint32_t* version) {
  (void)version;
  g_loading = 1;
  const char* mark = getenv("QV_STUCK_DRIVER_MARK");
  if (mark != NULL) close(open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  for (;;) pause();
}

void* vk_icdGetInstanceProcAddr(void* instance, const char* name) {
  (void)instance;
  (void)name;
  return NULL;
}

__attribute__((destructor)) static void tornDown(void) {
  static const char kText[] = "stuck driver: torn down while loading\n";
  if (g_loading && write(2, kText, sizeof kText - 1) < 0) return;
}
