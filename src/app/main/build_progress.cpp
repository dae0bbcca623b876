/*
 * Turns raw blocks of build output into echoed lines and progress lines. BuildOutputLines cuts the
 * blocks at line feeds, parseBuildLine logs and echoes each line, and headerLine or compiledLine
 * then moves the shared BuildProgress on through report. Call finish after the last block, or an
 * unended last line is lost.
 */
#include "app/main/build_progress.h"

#include <algorithm>
#include <cstdio>

void writeLine(std::FILE* file, const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

void printProgress(std::FILE* out, float fraction, const std::string& text) {
  std::fprintf(out, "progress %.2f %s\n", fraction, text.c_str());
  std::fflush(out);
}

namespace {

// The counted lines fill the compile stage up to here; linking follows.
constexpr float kCompiledEnd = 0.95f;

// A stage reached again (a second count, a late "compiled" line) never takes
// the progress back.
void report(BuildProgress& state, float progress, const std::string& text) {
  state.progress = std::max(state.progress, progress);
  state.text = text;
  printProgress(state.out, state.progress, text);
}

void headerLine(BuildProgress& state, const std::string& line) {
  state.stage = line.substr(2);
  int total = 0, end = 0;
  // sscanf returns 1 as soon as the number is read, so `end` decides whether the rest matched: it
  // stays 0 when " files" is missing and falls short of the size when text follows. "# Compiling
  // 12 files" needs an end of 20.
  if (std::sscanf(line.c_str(), "# Compiling %d files%n", &total, &end) == 1 && end == static_cast<int>(line.size())) {
    state.total = total;
    state.stage = "Compiling the game code";
    report(state, 0.10f, state.stage);
  } else if (state.stage == "Linking") {
    state.stage = "Linking the game code";
    report(state, 0.97f, state.stage);
  } else {
    // Other headers before the count move the bar a little, from 0.02 in steps of 0.02, and stop
    // near where compiling begins.
    report(state, state.progress < 0.08f ? state.progress + 0.02f : state.progress, state.stage);
  }
}

void compiledLine(BuildProgress& state) {
  ++state.compiled;
  // Compiling spans 0.10 to 0.95: file 100 of 200 gives 0.525. parseBuildLine lets no line through
  // while the total is below 1, which keeps both divisions valid.
  const float progress = static_cast<float>(state.compiled) * 0.85f / static_cast<float>(state.total) + 0.10f;
  const int percent = static_cast<int>(static_cast<long long>(state.compiled) * 100 / state.total);
  // At most one report per percent step: of 400 files the first reports 0 percent, the next two
  // nothing, the fourth 1 percent.
  if (percent == state.lastPercent) return;
  state.lastPercent = percent;
  char text[96];
  std::snprintf(text, sizeof text, "Compiling the game code (%d of %d)", state.compiled, state.total);
  report(state, std::min(progress, kCompiledEnd), text);
}

}  // namespace

void parseBuildLine(BuildProgress& state, const std::string& line) {
  if (state.log) writeLine(state.log, line);
  writeLine(state.out, line);
  if (line.size() < 2) return;
  if (line.compare(0, 2, "# ") == 0) {
    headerLine(state, line);
  } else if (line.size() >= 9 && line.compare(0, 9, "compiled ") == 0 && state.total >= 1) {
    compiledLine(state);
  }
}

void BuildOutputLines::add(const char* data, size_t size) {
  pending_.append(data, size);
  size_t start = 0;
  for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    size_t length = end - start;
    // Looks in pending_ and not in the new block, so a carriage return that ended the previous
    // block is dropped too.
    if (length > 0 && pending_[end - 1] == '\r') --length;
    parseBuildLine(state_, pending_.substr(start, length));
  }
  pending_.erase(0, start);
}

void BuildOutputLines::finish() {
  if (!pending_.empty()) parseBuildLine(state_, pending_);
  pending_.clear();
}
