// The game-code build's output as the tool set prints it: any bytes. Every
// line must reach the build log whole (a carriage return before its line end
// dropped), and the progress must stay between its start and the link stage
// and never go back, however the lines come (counts out of order, more files
// than announced, NUL bytes).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/main/build_progress.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/memory_file.h"

namespace {

constexpr float kStart = 0.02f, kLinking = 0.97f;

// The lines of the output as the splitter must hand them over, each with its
// line feed: one carriage return before a line feed dropped, an unended last
// line kept as it is.
std::vector<std::string> expectedLines(const std::string& output) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t length = end - start;
    if (length > 0 && output[end - 1] == '\r') --length;
    lines.push_back(output.substr(start, length));
  }
  if (start < output.size()) lines.push_back(output.substr(start));
  return lines;
}

// Feeds the output to the splitter in blocks of `block` bytes; the log must
// hold every line whole.
void checkLog(const std::string& output, size_t block, const std::vector<std::string>& lines) {
  qvtest::MemoryFile out, log;
  BuildProgress state;
  state.out = out.file();
  state.log = log.file();
  BuildOutputLines splitter(state);
  for (size_t at = 0; at < output.size(); at += block)
    splitter.add(output.data() + at, std::min(block, output.size() - at));
  splitter.finish();
  std::string expected;
  for (const std::string& line : lines) expected += line + '\n';
  if (log.text() != expected) std::abort();
}

// Line by line, the progress stays within its bounds and never goes back.
void checkProgress(const std::vector<std::string>& lines) {
  qvtest::MemoryFile out;
  BuildProgress state;
  state.out = out.file();
  float last = state.progress;
  for (const std::string& line : lines) {
    parseBuildLine(state, line);
    if (!(state.progress >= kStart && state.progress <= kLinking) || state.progress < last) std::abort();
    last = state.progress;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const size_t block = input.take<uint8_t>() % 64 + 1;
  const auto rest = input.rest();
  const std::string output(rest.begin(), rest.end());
  const std::vector<std::string> lines = expectedLines(output);
  checkLog(output, block, lines);
  checkProgress(lines);
  return 0;
}
