/*
 * Holds the process's single configuration, zeroed on first use until filled.
 */
#include "kestrel/config.h"

namespace kestrel {

KestrelConfig& library_config() {
  static KestrelConfig config{};
  return config;
}

}  // namespace kestrel
