// `suppression_probe copy`: the project writes a buffer while the stand-in
// driver copies it (a race that must be reported); `suppression_probe destroy`:
// the driver's own destroy pattern (which the suppressions drop).
#include <pthread.h>
#include <unistd.h>

#include <cstring>

extern "C" pthread_t fake_driver_start_copy(void* source);
extern "C" void fake_driver_join(pthread_t thread);
extern "C" void fake_driver_destroy_after_signal();

namespace {
char g_buffer[4096];
}

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "destroy") == 0) {
    fake_driver_destroy_after_signal();
    return 0;
  }
  const pthread_t copier = fake_driver_start_copy(g_buffer);
  for (int i = 0; i < 100; ++i) {
    for (char& c : g_buffer) c = static_cast<char>(i);
    usleep(1000);
  }
  fake_driver_join(copier);
  return 0;
}
