#pragma once
// Reads the game-code build's output as it arrives and turns its stage and
// "compiled" lines into the launcher's progress lines (and the first start's
// progress window). Progress stays within 0 to 0.97 and never goes back.
#include <cstdio>
#include <string>

struct BuildProgress {
  int total = 0;     // from "# Compiling N files"; 0 until then
  int compiled = 0;  // "compiled " lines seen so far
  int lastPercent = -1;
  float progress = 0.02f;
  std::string stage = "Starting";
  std::string text = "Starting";  // of the last progress line
  std::FILE* log = nullptr;  // the build log, or none
  std::FILE* out = stdout;   // where the echo and the progress lines go
};

// Writes `line` whole (NUL bytes included) and a line end, and flushes.
void writeLine(std::FILE* file, const std::string& line);
// Writes "progress %.2f <text>" as one line and flushes.
void printProgress(std::FILE* out, float fraction, const std::string& text);
// Logs, echoes and interprets one line of build output (no line end).
void parseBuildLine(BuildProgress& state, const std::string& line);

// Splits the output blocks into lines for parseBuildLine: one carriage return
// before each line feed is dropped; finish() hands over an unended last line.
class BuildOutputLines {
public:
  explicit BuildOutputLines(BuildProgress& state) : state_(state) {}
  void add(const char* data, size_t size);
  void finish();

private:
  BuildProgress& state_;
  std::string pending_;
};
