/*
 * Turns environment variables into one Switches value. readSwitches takes the lookup as a
 * function, so the parsing does not depend on the real environment, and small helpers give the
 * rules for plain presence, text, numbers and lists. processSwitches holds the process's single
 * instance, built by the first call; switches() hands it out read-only and setSwitches assigns
 * over it. Text that does not parse gives the default or drops the list item, with no error for
 * the caller to handle.
 */
#include "gx/bridge_switches.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "runtime/number_switches.h"

namespace gxbridge {
namespace {

using Getenv = std::function<const char*(const char*)>;

// A variable set to nothing gives an empty string, not nullopt, so callers can tell it from an
// unset one.
std::optional<std::string> text(const Getenv& getenv, const char* name) {
  if (const char* v = getenv(name)) return std::string(v);
  return std::nullopt;
}

// A comma at each end, so ",%u," finds the first and the last item too.
std::optional<std::string> list(const Getenv& getenv, const char* name) {
  // "3,15" becomes ",3,15,": a search for ",3," matches, while one for ",5," does not match inside
  // 15.
  if (const char* v = getenv(name)) return "," + std::string(v) + ",";
  return std::nullopt;
}

// A refused number leaves the switch as if unset.
SwitchNumber<int64_t> integer(const Getenv& getenv, const char* name, int64_t min = INT64_MIN,
                              int64_t max = INT64_MAX, int base = 10) {
  const char* v = getenv(name);
  return v ? readSwitchInteger(name, v, min, max, base) : SwitchNumber<int64_t>{};
}

// The range passed on is that of uint32_t, so narrowing the 64-bit result loses nothing.
std::optional<uint32_t> number(const Getenv& getenv, const char* name, int base) {
  return integer(getenv, name, 0, UINT32_MAX, base).value;
}

float decimal(const Getenv& getenv, const char* name, float fallback) {
  const char* v = getenv(name);
  const SwitchNumber<double> n =
      v ? readSwitchDecimal(name, v, -kMaxSwitchFloat, kMaxSwitchFloat) : SwitchNumber<double>{};
  return static_cast<float>(n.asRead().value_or(fallback));
}

// Read as an integer: on unless it is 0.
bool onUnlessZero(const Getenv& getenv, const char* name) {
  // The fallback of 1 makes an unset variable count as on.
  return integer(getenv, name).asRead().value_or(1) != 0;
}

// Empty items in the middle are kept and a trailing separator adds none: "a,,b," gives "a", "" and
// "b". An empty value gives no items.
std::vector<std::string> split(const std::string& value, char separator) {
  std::vector<std::string> items;
  std::stringstream in(value);
  for (std::string item; std::getline(in, item, separator);) items.push_back(item);
  return items;
}

std::vector<XfAnd> xfAndPairs(const char* value) {
  std::vector<XfAnd> pairs;
  if (!value) return pairs;
  for (const std::string& item : split(value, ',')) {
    XfAnd p{};
    // Both numbers are hex, so "1000:ff" gives address 0x1000 and mask 0xFF. An item without both
    // is dropped and the rest still count.
    if (std::sscanf(item.c_str(), "%x:%x", &p.address, &p.mask) == 2) pairs.push_back(p);
  }
  return pairs;
}

std::vector<BpReplacement> bpReplacements(const char* value) {
  std::vector<BpReplacement> entries;
  if (!value) return entries;
  for (const std::string& item : split(value, ',')) {
    BpReplacement r{};
    if (std::sscanf(item.c_str(), "%x:%x:%x", &r.reg, &r.old, &r.value) == 3) entries.push_back(r);
  }
  return entries;
}

// "N:reg=value;..." or "sN:reg=value;...".
std::optional<DrawBpRule> drawBpRule(const char* value) {
  if (!value) return std::nullopt;
  DrawBpRule rule;
  const char* p = value;
  if (*p == 's') {
    rule.byStages = true;
    ++p;
  }
  const SwitchNumber<int64_t> number = readSwitchInteger("PSQT_GX_DRAWBP", p, 0, UINT32_MAX);
  // A refused number drops the whole rule; falling through would aim its writes at number 0.
  if (number.refused) return std::nullopt;
  rule.number = static_cast<uint32_t>(number.value.value_or(0));
  const char* colon = std::strchr(p, ':');
  if (colon) {
    // Registers and values are hex: "41=0;42=1f" gives the writes (0x41, 0) and (0x42, 0x1F), in
    // that order. Without a colon the rule is still returned, with no writes.
    for (const std::string& item : split(colon + 1, ';')) {
      uint32_t reg = 0, v = 0;
      if (std::sscanf(item.c_str(), "%x=%x", &reg, &v) == 2) rule.writes.emplace_back(reg, v);
    }
  }
  return rule;
}

Switches& processSwitches() {
  // Initialised once, by whichever of switches() or setSwitches() is called first; later changes
  // to the environment have no effect.
  static Switches s = readSwitches([](const char* name) { return std::getenv(name); });
  return s;
}

}  // namespace

Switches readSwitches(const Getenv& getenv) {
  // Presence alone counts: a variable set to "0" or to nothing still turns such a switch on.
  const auto set = [&](const char* name) { return getenv(name) != nullptr; };
  Switches s;
  s.drop = text(getenv, "PSQT_GX_DROP");
  s.xfAnd = xfAndPairs(getenv("PSQT_GX_XFAND"));
  s.interpVerify = set("PSQT_INTERP_VERIFY");
  s.lockstep = set("PSQT_GX_LOCKSTEP");
  s.hudLog = set("PSQT_HUD_LOG");
  if (const char* v = getenv("PSQT_HUD_LOG")) {
    const std::vector<std::string_view> fields = switchFields(v);
    const SwitchNumber<int64_t> every = readSwitchInteger("PSQT_HUD_LOG", fields[0], 0, UINT32_MAX);
    SwitchNumber<int64_t> from;
    if (fields.size() > 1) from = readSwitchInteger("PSQT_HUD_LOG", fields[1], 0, UINT32_MAX);
    // "60,600" logs multiples of 60 from frame 600 on. If either number is refused, logging goes
    // off although the variable is set.
    s.hudLog = !every.refused && !from.refused;
    // At least 1, so the interval can serve as a divisor.
    s.hudLogEvery = std::max<uint32_t>(1, static_cast<uint32_t>(every.value.value_or(0)));
    s.hudLogFrom = static_cast<uint32_t>(from.value.value_or(0));
  }
  s.hazard = set("PSQT_GX_HAZARD");
  s.logBp = text(getenv, "PSQT_GX_LOGBP");
  s.logBpUnique = set("PSQT_GX_LOGBP_UNIQUE");
  s.texfAb = static_cast<int32_t>(integer(getenv, "PSQT_TEXF_AB", INT32_MIN, INT32_MAX).value.value_or(0));
  s.bpRepl = bpReplacements(getenv("PSQT_GX_BPREPL"));
  if (const std::optional<int64_t> z = integer(getenv, "PSQT_ZFREEZE").asRead()) s.zfreezeOff = *z == 0;
  s.dispLog = set("PSQT_GX_DISPLOG");
  s.noCopy = set("PSQT_GX_NOCOPY");
  // Three states: unset leaves the optional empty, a leading '1' gives true, and other text, even
  // empty, gives false.
  if (const char* v = getenv("PSQT_HQ_EFFECTS")) s.hqEffects = v[0] == '1';
  s.copyLog = set("PSQT_GX_COPYLOG");
  s.preloadLog = set("PSQT_GX_PRELOADLOG");
  s.noSkip = set("PSQT_GX_NOSKIP");
  s.dropLog = set("PSQT_GX_DROPLOG");
  // Base 16 here but 10 for the two POSLOG numbers: "10" means 16 here and ten there.
  s.skipBlend = number(getenv, "PSQT_GX_SKIPBLEND", 16);
  s.skipFmt = list(getenv, "PSQT_GX_SKIPFMT");
  s.noTex = set("PSQT_GX_NOTEX");
  s.noPreload = set("PSQT_GX_NOPRELOAD");
  s.blendLog = set("PSQT_BLEND_LOG");
  s.nrmStats = set("PSQT_GX_NRMSTATS");
  s.posLog = number(getenv, "PSQT_GX_POSLOG", 10);
  s.posLogN = number(getenv, "PSQT_GX_POSLOG_N", 10);
  s.forceDirty = set("PSQT_GX_FORCEDIRTY");
  s.drawStack = list(getenv, "PSQT_GX_DRAWSTACK");
  s.paint = list(getenv, "PSQT_GX_PAINT");
  s.drawBp = drawBpRule(getenv("PSQT_GX_DRAWBP"));
  s.wsFixes = onUnlessZero(getenv, "PSQT_WS_FIXES");
  s.wsCapture = onUnlessZero(getenv, "PSQT_WS_CAPTURE");
  s.fsDebug = set("PSQT_GX_FSDEBUG");
  s.hudLegacy = set("PSQT_HUD_LEGACY");
  // The field's own initial value is the fallback, so the defaults live in the struct alone.
  s.hudGap = decimal(getenv, "PSQT_HUD_GAP", s.hudGap);
  s.hudDead = decimal(getenv, "PSQT_HUD_DEAD", s.hudDead);
  s.hudRamp = decimal(getenv, "PSQT_HUD_RAMP", s.hudRamp);
  s.hudWide = decimal(getenv, "PSQT_HUD_WIDE", s.hudWide);
  s.hudTall = decimal(getenv, "PSQT_HUD_TALL", s.hudTall);
  s.drawsAsync = set("PSQT_DRAWS_ASYNC");
  s.perf = set("PSQT_PERF");
  s.fullCheck = set("PSQT_GX_FULLCHECK");
  s.arrayLog = set("PSQT_GX_DUMP");
  s.dump = text(getenv, "PSQT_GX_DUMP");
  s.ring = static_cast<int32_t>(integer(getenv, "PSQT_GX_RING", INT32_MIN, INT32_MAX).value.value_or(0));
  return s;
}

const Switches& switches() { return processSwitches(); }

// Assigns in place, so references already obtained from switches() see the new values.
void setSwitches(const Switches& replacement) { processSwitches() = replacement; }

}  // namespace gxbridge
