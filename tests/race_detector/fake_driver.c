// Stands in for lavapipe under the name the suppressions use: the two things
// its library does with project memory and with its own locks.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char g_copy[4096];

static void* copier(void* source) {
  for (int i = 0; i < 100; ++i) {
    volatile size_t n = sizeof g_copy;  // a real call, not an inlined copy
    memcpy(g_copy, source, n);
    usleep(1000);
  }
  return NULL;
}

// Copies `source` on a thread of its own, as the driver reads a mapped buffer.
pthread_t fake_driver_start_copy(void* source) {
  pthread_t thread;
  pthread_create(&thread, NULL, copier, source);
  return thread;
}

void fake_driver_join(pthread_t thread) { pthread_join(thread, NULL); }

static pthread_mutex_t* g_mutex;
static pthread_cond_t* g_cond;

static void* signaller(void* unused) {
  (void)unused;
  pthread_mutex_lock(g_mutex);
  pthread_cond_broadcast(g_cond);
  pthread_mutex_unlock(g_mutex);
  return NULL;
}

// The driver's own pattern: one thread signals under a mutex, another then
// destroys both with nothing ordering the two.
void fake_driver_destroy_after_signal(void) {
  g_mutex = malloc(sizeof *g_mutex);
  g_cond = malloc(sizeof *g_cond);
  pthread_mutex_init(g_mutex, NULL);
  pthread_cond_init(g_cond, NULL);
  pthread_t thread;
  pthread_create(&thread, NULL, signaller, NULL);
  usleep(50000);
  pthread_cond_destroy(g_cond);
  pthread_mutex_destroy(g_mutex);
  pthread_detach(thread);
}
