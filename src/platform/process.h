#pragma once
// This process and the programs it starts.
#include <cstdint>
#include <functional>
#include <optional>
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

// Starts `program` as spawnDetached does, with standard input, output and
// error inherited; the caller waits for it with waitForExit. The process id,
// or 0 with the system's message in `error`.
int64_t startProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& workingFolder, std::string* error);
// Waits for a started process; its exit status, 1 when it did not exit normally.
int waitForExit(int64_t pid);

// Starts `program` as startProcess does, as the leader of a process group of
// its own: it and whatever it starts end together (endProcessGroup). Any
// thread.
int64_t startProcessGroup(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& workingFolder, std::string* error);
// The exit status of a started process that has ended (1 when it did not exit
// normally), which is then reaped; nothing while it runs. Never blocks.
std::optional<int> exitStatusIfEnded(int64_t pid);
// Kills every process of the group a startProcessGroup process leads and
// reaps the leader.
void endProcessGroup(int64_t leader);

// Runs `program` with standard input from the null device and its standard
// output and error merged into one pipe, handing each block it reads to
// `onOutput` as it arrives; returns the exit status once the process ended
// (1 when it did not exit normally), or -1 with `error` set when it could not
// start. The calling thread does the reading.
int runWithOutput(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& workingFolder, const std::function<void(const char*, size_t)>& onOutput,
                  std::string* error);

}  // namespace platform
