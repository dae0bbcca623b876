#pragma once
// This process and the programs it starts.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

int64_t currentProcessId();
// The resident size of this process in bytes; 0 when it cannot be read.
uint64_t workingSetBytes();

// Starts `program` with `arguments` as its argument vector (arguments[0] is the
// program's own name) in `workingFolder`, inheriting the environment but no
// open files beyond standard input, output and error. The child is not waited
// for. False with the system's message in `error` when it could not start.
// Any thread.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workingFolder, std::string* error);

}  // namespace platform
