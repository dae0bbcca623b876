#pragma once
// The bridge's environment switches (PSQT_GX_* and friends), read once on
// first use. Most are debugging aids; PSQT_GX_LOCKSTEP, PSQT_DRAWS_ASYNC and
// PSQT_HQ_EFFECTS change what players see.
//
// Threads: read by the game thread; written only by the first read (and by
// tests before any guest command).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace gxbridge {

struct XfAnd {
  uint32_t address, mask;
};
struct BpReplacement {
  uint32_t reg, old, value;
};
// PSQT_GX_DRAWBP: BP writes around draw `number` (or draws of `number` TEV stages).
struct DrawBpRule {
  bool byStages = false;
  uint32_t number = 0;
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // register, value
};

struct Switches {
  // Command rewriting.
  std::optional<std::string> drop;  // PSQT_GX_DROP: tags cpXX, xfXXXX, bpXX
  std::vector<XfAnd> xfAnd;         // PSQT_GX_XFAND
  bool interpVerify = false;        // PSQT_INTERP_VERIFY
  bool lockstep = false;            // PSQT_GX_LOCKSTEP
  bool hudLog = false;              // PSQT_HUD_LOG
  uint32_t hudLogEvery = 1;         // PSQT_HUD_LOG "N[,M]": frames that are multiples of N
  uint32_t hudLogFrom = 0;          //   from frame M on
  bool hazard = false;              // PSQT_GX_HAZARD
  // BP handling.
  std::optional<std::string> logBp;  // PSQT_GX_LOGBP: registers as %02x anywhere in the value
  bool logBpUnique = false;          // PSQT_GX_LOGBP_UNIQUE
  int32_t texfAb = 0;                // PSQT_TEXF_AB
  std::vector<BpReplacement> bpRepl; // PSQT_GX_BPREPL
  bool zfreezeOff = false;           // PSQT_ZFREEZE read as the integer 0
  bool dispLog = false;              // PSQT_GX_DISPLOG
  bool noCopy = false;               // PSQT_GX_NOCOPY
  std::optional<bool> hqEffects;     // PSQT_HQ_EFFECTS begins with "1"; unset: the setting decides
  bool copyLog = false;              // PSQT_GX_COPYLOG
  bool preloadLog = false;           // PSQT_GX_PRELOADLOG
  // Draw handling.
  bool noSkip = false;                    // PSQT_GX_NOSKIP
  bool dropLog = false;                   // PSQT_GX_DROPLOG
  std::optional<uint32_t> skipBlend;      // PSQT_GX_SKIPBLEND (hex)
  std::optional<std::string> skipFmt;     // PSQT_GX_SKIPFMT, with a comma added at each end
  bool noTex = false;                     // PSQT_GX_NOTEX
  bool noPreload = false;                 // PSQT_GX_NOPRELOAD
  bool blendLog = false;                  // PSQT_BLEND_LOG
  bool nrmStats = false;                  // PSQT_GX_NRMSTATS
  std::optional<uint32_t> posLog;         // PSQT_GX_POSLOG: minimum TEV stages
  std::optional<uint32_t> posLogN;        // PSQT_GX_POSLOG_N
  bool forceDirty = false;                // PSQT_GX_FORCEDIRTY
  std::optional<std::string> drawStack;   // PSQT_GX_DRAWSTACK, with a comma added at each end
  std::optional<std::string> paint;       // PSQT_GX_PAINT, with a comma added at each end
  std::optional<DrawBpRule> drawBp;       // PSQT_GX_DRAWBP
  // Widescreen and HUD.
  bool wsFixes = true;       // PSQT_WS_FIXES read as an integer, 0 off
  bool wsCapture = true;     // PSQT_WS_CAPTURE read as an integer, 0 off
  bool fsDebug = false;      // PSQT_GX_FSDEBUG
  bool hudLegacy = false;    // PSQT_HUD_LEGACY
  float hudGap = 0.006f;     // PSQT_HUD_GAP
  float hudDead = 0.3f;      // PSQT_HUD_DEAD
  float hudRamp = 0.3f;      // PSQT_HUD_RAMP
  float hudWide = 1.6f;      // PSQT_HUD_WIDE
  float hudTall = 1.2f;      // PSQT_HUD_TALL
  // End of frame and arrays.
  bool drawsAsync = false;  // PSQT_DRAWS_ASYNC
  bool perf = false;        // PSQT_PERF
  bool fullCheck = false;   // PSQT_GX_FULLCHECK
  bool arrayLog = false;    // PSQT_GX_DUMP set: array log text kept
  // Frame dumps.
  std::optional<std::string> dump;  // PSQT_GX_DUMP: "start,count,step"
  int32_t ring = 0;                 // PSQT_GX_RING: frames kept for the trigger file; below 1 off
};

// Parses the switches from an environment lookup (null = unset).
Switches readSwitches(const std::function<const char*(const char*)>& getenv);
// The process's switches, read from the environment on first use.
const Switches& switches();
// Tests only: replaces the process's switches.
void setSwitches(const Switches& replacement);

}  // namespace gxbridge
