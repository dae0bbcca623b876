/*
 * Turns kernel text files and system calls into typed facts about processors, memory and the
 * system, with nullopt or an empty list where nothing could be read. For a cache entry, cpuCaches
 * reads small files through readFirstLine and passes the text to parseNumber, parseCacheType and
 * parseCpuList, which trim it first. Nothing is kept between calls, so a repeated call reads the
 * system afresh.
 */
#include "platform/cpu_info.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <fstream>

namespace platform {

namespace {

std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

std::string_view trim(std::string_view s) {
  const auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
  while (!s.empty() && !notSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && !notSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The whole trimmed text must be digits that fit 32 bits: "12K" leaves a rest, "-1" has a sign and
// "4294967296" overflows, so each gives nullopt.
std::optional<uint32_t> parseNumber(std::string_view s) {
  s = trim(s);
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

CacheType parseCacheType(std::string_view s) {
  s = trim(s);
  if (s == "Data") return CacheType::Data;
  if (s == "Instruction") return CacheType::Instruction;
  if (s == "Unified") return CacheType::Unified;
  return CacheType::Other;
}

}  // namespace

std::optional<std::vector<uint32_t>> parseCpuList(std::string_view text) {
  text = trim(text);
  std::vector<uint32_t> cpus;
  if (text.empty()) return cpus;
  // A malformed or absurd range must not make us allocate gigabytes.
  constexpr uint32_t kMaxCpus = 1u << 16;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    const size_t dash = item.find('-');
    const auto first = parseNumber(item.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parseNumber(item.substr(dash + 1));
    // Checked before the range is expanded: "3-1" runs backwards and a last number of 65536 is too
    // large. The bound also keeps ++cpu from wrapping.
    if (!first || !last || *last < *first || *last >= kMaxCpus) return std::nullopt;
    for (uint32_t cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
  }
  // Items may overlap: "0-3,2-5" ends as 0 to 5, once each and ascending.
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::vector<CacheInfo> cpuCaches(uint32_t cpu, const std::string& sysfsRoot) {
  std::vector<CacheInfo> caches;
  const std::string base = sysfsRoot + "/cpu" + std::to_string(cpu) + "/cache/index";
  // sysfs numbers the cache entries densely from index0.
  for (int index = 0;; ++index) {
    const std::string dir = base + std::to_string(index);
    const auto level = readFirstLine(dir + "/level");
    // An unreadable level file ends the search, whereas an entry that has one but fails to parse
    // is skipped below.
    if (!level) break;
    const auto type = readFirstLine(dir + "/type");
    const auto shared = readFirstLine(dir + "/shared_cpu_list");
    const auto levelNumber = parseNumber(*level);
    auto cpus = shared ? parseCpuList(*shared) : std::nullopt;
    if (!levelNumber || !type || !cpus) continue;
    caches.push_back({*levelNumber, parseCacheType(*type), std::move(*cpus)});
  }
  return caches;
}

std::optional<std::string> cpuModelName(const std::string& cpuinfoPath) {
  std::ifstream in(cpuinfoPath);
  if (!in) return std::nullopt;
  std::string model;
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first colon, so a later colon stays in the value.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "model name") {
      continue;
    }
    model = std::string(trim(std::string_view(line).substr(colon + 1)));
  }
  return model;
}

std::optional<uint64_t> totalMemoryBytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return std::nullopt;
  // totalram counts units of mem_unit bytes; widening it first keeps the product from overflowing
  // where unsigned long has 32 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

std::optional<OsInfo> osInfo() {
  struct utsname name {};
  if (uname(&name) != 0) return std::nullopt;
  return OsInfo{name.sysname, name.release, name.version, name.machine};
}

}  // namespace platform
