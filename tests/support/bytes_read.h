#pragma once
// Bytes this process has read from files so far (all threads), from the
// kernel's count: a test bounds how much a load reads without timing it.
#include <cstdint>
#include <fstream>
#include <string>

namespace qvtest {

inline uint64_t process_bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string field;
  uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return 0;
}

}  // namespace qvtest
