// Frame interpolation: the camera's motion between two consecutive frames is
// what most recorded matrix loads agree on (static scenery moves only with
// the camera); objects that moved on their own are found again by their draw
// keys. An in-between present rewrites the new frame's matrix and projection
// words in place, part of the way back towards the previous frame.
#include "gx/frame_interpolation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "runtime/log.h"
#include "runtime/number_switches.h"

namespace {

constexpr float kPi = 3.14159f;
constexpr float kFovCut = 0.15f;
constexpr double kSingular = 1e-12;
constexpr size_t kMaxConsensusCandidates = 48;
// The candidate also agrees with itself, so six means five other pairs besides it.
constexpr int kMinAgreeing = 6;
constexpr float kCutAngle = 0.43633232f;     // 25 degrees
constexpr float kCutDistance = 0.35f;        // of the median depth
constexpr float kObjectAngle = 0.20943952f;  // 12 degrees
constexpr float kObjectDistance = 0.15f;     // of the object's own distance
constexpr size_t kObjectLookups = 256;
constexpr uint32_t kInterpolatedMatrixRows = 30;
constexpr uint8_t kXfLoad = 0x10;
constexpr uint32_t kProjectionHeader = 0x00061020;
constexpr size_t kMatrixBytes = 48, kProjectionBytes = 28;

struct InterpSwitches {
  int statsLevel = 0;  // PSQT_INTERP_STATS: 0 off, 1 rejections, 2 every analysis
  float rotTol = getenvTolerance("PSQT_INTERP_ROTTOL");
  float trTol = getenvTolerance("PSQT_INTERP_TRTOL");
  InterpSwitches() {
    // Once the switch reads as a number the level is at least 1, so a value of 0 or -5 still logs
    // rejections; 0 remains only when nothing was read.
    if (const std::optional<int64_t> stats = integerSwitch("PSQT_INTERP_STATS", INT32_MIN, INT32_MAX).asRead())
      statsLevel = std::max(1, static_cast<int>(*stats));
  }
};
const InterpSwitches& interpSwitches() {
  // Built on the first call and kept, so a switch changed later in the run has no effect.
  static const InterpSwitches s;
  return s;
}

using Affine = std::array<float, 12>;
const Affine kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

Affine product(const float* a, const float* b) {
  Affine out;
  multiplyAffine(a, b, out.data());
  return out;
}
float translationLength(const float* m) { return std::sqrt(m[3] * m[3] + m[7] * m[7] + m[11] * m[11]); }
// Column c is entries c, 4 + c and 8 + c; its length is the scale along that axis.
float columnNorm(const float* m, int c) { return std::sqrt(m[c] * m[c] + m[4 + c] * m[4 + c] + m[8 + c] * m[8 + c]); }

// Drawn only in perspective and only to the main target: a load an offscreen
// pass draws with is seen by that pass's own camera, which this frame's
// camera motion says nothing about.
bool isCandidate(const MatrixLoad& load) {
  // All three bits are masked but only one may be set, so a load used both in perspective and
  // offscreen fails, as does one with none of them.
  return (load.flags & (kUsedInPerspective | kUsedInOrthographic | kUsedInOffscreenPass)) == kUsedInPerspective;
}

// Hash-to-load tables, sorted by hash then load index, so walks are deterministic.
struct KeyEntry {
  uint64_t hash;
  int32_t index;
  // The tie-break on index also lets a search for {hash, INT32_MIN} land on the first entry of
  // that hash.
  bool operator<(const KeyEntry& o) const { return hash != o.hash ? hash < o.hash : index < o.index; }
};
using KeyTable = std::vector<KeyEntry>;

// The member pointer picks which hash is the key. Indices refer to meta.matrixLoads, so they hold
// only while that list is unchanged.
KeyTable keyTable(const FrameMeta& meta, uint64_t MatrixLoad::*key) {
  KeyTable table;
  for (size_t i = 0; i < meta.matrixLoads.size(); ++i)
    if (isCandidate(meta.matrixLoads[i])) table.push_back({meta.matrixLoads[i].*key, static_cast<int32_t>(i)});
  std::sort(table.begin(), table.end());
  return table;
}

// One entry per hash; a hash drawn by more than one load maps to -1.
KeyTable uniqueKeys(const FrameMeta& meta) {
  KeyTable all = keyTable(meta, &MatrixLoad::drawHash), unique;
  for (const KeyEntry& e : all) {
    // Equal hashes are adjacent after the sort, so comparing with the last entry is enough: 5, 5,
    // 9 becomes {5, -1}, {9, i}, and a third 5 would leave the -1 in place.
    if (!unique.empty() && unique.back().hash == e.hash) {
      unique.back().index = -1;
    } else {
      unique.push_back(e);
    }
  }
  return unique;
}

// Gives -1 both for an absent hash and for an ambiguous one; callers treat the two alike.
int32_t lookUp(const KeyTable& unique, uint64_t hash) {
  const auto at = std::lower_bound(unique.begin(), unique.end(), KeyEntry{hash, INT32_MIN});
  return at != unique.end() && at->hash == hash ? at->index : -1;
}

struct Pair {
  int32_t current, previous;
  Affine motion;  // maps the current placement back to the previous one
};

// The motion is previous placement times inverse of current. For static scenery both placements
// are a camera matrix times the same object matrix, which cancels out, so all such pairs yield the
// same motion however the objects stand. Only keys unique in both frames are used, since a
// repeated key can't say which load became which.
std::vector<Pair> matchPairs(const FrameMeta& prev, const FrameMeta& cur) {
  const KeyTable prevKeys = uniqueKeys(prev);
  std::vector<Pair> pairs;
  for (const KeyEntry& e : uniqueKeys(cur)) {
    if (e.index < 0) continue;
    const int32_t j = lookUp(prevKeys, e.hash);
    Affine inverse;
    // The order matters: j must be known valid before the pair is built, and a placement without
    // an inverse has no motion to offer.
    if (j < 0 || !invertAffine(cur.matrixLoads[e.index].current, inverse.data())) continue;
    pairs.push_back({e.index, j, product(prev.matrixLoads[j].current, inverse.data())});
  }
  return pairs;
}

// Gives 0 with a count of 0 when there are no candidates, which the caller tests before using the
// depth.
float medianDepth(const FrameMeta& cur, size_t* count) {
  std::vector<float> depths;
  for (const MatrixLoad& load : cur.matrixLoads)
    if (isCandidate(load)) depths.push_back(translationLength(load.current));
  *count = depths.size();
  if (depths.empty()) return 0;
  // Only the middle element has to be in place, so a full sort is spared. An even count takes the
  // upper middle: of 1, 2, 3, 4 it is 3.
  std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
  return depths[depths.size() / 2];
}

bool agrees(const Affine& k, const Affine& p, float depth, const InterpSwitches& s) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (std::fabs(k[4 * r + c] - p[4 * r + c]) > s.rotTol) return false;
  const float dx = k[3] - p[3], dy = k[7] - p[7], dz = k[11] - p[11];
  // The allowance grows with the candidate's own motion and the scene's depth: a translation of 2
  // at depth 100 with tolerance 0.002 allows (2 + 1 + 5) * 0.002 = 0.016. The 1 keeps it above
  // zero for a still camera. It uses k's length alone, so swapping k and p can change the answer.
  return std::sqrt(dx * dx + dy * dy + dz * dz) <= (translationLength(k.data()) + 1 + 0.05f * depth) * s.trTol;
}

// The pair most others agree with; ties go to the earlier candidate.
int consensus(const std::vector<Pair>& pairs, float depth, size_t* winner) {
  const size_t n = pairs.size(), c = std::min(n, kMaxConsensusCandidates);
  int best = 0;
  for (size_t j = 0; j < c; ++j) {
    // Spreads the candidates over the whole list instead of taking its head: with 100 pairs and 48
    // candidates, j = 1 tests pair 2 and j = 47 tests pair 97. With 48 pairs or fewer each one is
    // tested. An empty list never reaches this division.
    const size_t k = n * j / c;
    int agreeing = 0;
    for (const Pair& p : pairs) agreeing += agrees(pairs[k].motion, p.motion, depth, interpSwitches());
    if (agreeing > best) {
      best = agreeing;
      *winner = k;
    }
  }
  return best;
}

// The angle between two placements' 3x3 parts, column by column.
float placementAngle(const float* a, const float* b) {
  // The summed dot products of the normalised columns are the trace of the relative rotation, and
  // its angle is acos((trace - 1) / 2): a quarter turn sums to 1 and gives acos(0), 90 degrees.
  // Scale drops out through the norms.
  float sum = 0;
  for (int c = 0; c < 3; ++c) {
    const float na = columnNorm(a, c), nb = columnNorm(b, c);
    // A collapsed column has no direction; the half turn returned here is far above kObjectAngle,
    // so such a match is refused.
    if (na <= 0 || nb <= 0) return kPi;
    sum += (a[c] * b[c] + a[4 + c] * b[4 + c] + a[8 + c] * b[8 + c]) / (na * nb);
  }
  // Rounding can push the cosine just past 1, where acos would give NaN.
  return std::acos(std::clamp((sum - 1) / 2, -1.0f, 1.0f));
}

// Objects: the previous frame's load under the same key that lies nearest to
// where the camera alone would have put this one.
class ObjectMatcher {
 public:
  // Holds a reference to the previous frame and indices into its loads, so that frame must outlive
  // the matcher and stay unchanged. One matcher serves a whole frame, as used_ carries claims from
  // load to load.
  explicit ObjectMatcher(const FrameMeta& prev)
      : prev_(prev),
        byHash_(keyTable(prev, &MatrixLoad::drawHash)),
        byHash2_(keyTable(prev, &MatrixLoad::drawHash2)),
        used_(prev.matrixLoads.size(), false) {}

  // Expects the load to carry the camera's motion and status 2 already; it overwrites them only on
  // an accepted match, and otherwise leaves the load moving with the camera.
  void match(MatrixLoad& load, const Affine& camera) {
    const Affine predicted = product(camera.data(), load.current);
    for (const auto& [table, key] : {std::pair{&byHash_, load.drawHash}, std::pair{&byHash2_, load.drawHash2}}) {
      float angle = 0, distance = 0;
      const int32_t best = nearest(*table, key, predicted, translationLength(load.current), &angle, &distance);
      // The second hash is tried only when the first has no unclaimed entry left.
      if (best < 0) continue;
      Affine inverse;
      if (angle <= kObjectAngle && distance <= kObjectDistance && invertAffine(load.current, inverse.data())) {
        // Claims the previous load, so that two objects with the same key can't both be traced
        // back to it.
        used_[best] = true;
        const Affine motion = product(prev_.matrixLoads[best].current, inverse.data());
        std::copy(motion.begin(), motion.end(), load.aux);
        load.interpStatus = 1;
      }
      // Also reached when the nearest load was too far off: the key was known, so the second hash
      // is not consulted.
      return;
    }
  }

 private:
  // Scores each unclaimed load by angle in radians plus offset as a fraction of reach, and returns
  // the lowest, the earlier on a tie. The two out values are set only when the result is not -1.
  int32_t nearest(const KeyTable& table, uint64_t key, const Affine& predicted, float reach, float* angle,
                  float* distance) const {
    auto it = std::lower_bound(table.begin(), table.end(), KeyEntry{key, INT32_MIN});
    int32_t best = -1;
    float bestSum = 1e30f;
    // Claimed entries count towards the limit too, which bounds the work when a key is shared by
    // very many loads.
    for (size_t looked = 0; it != table.end() && it->hash == key && looked < kObjectLookups; ++it, ++looked) {
      if (used_[it->index]) continue;
      const float* m = prev_.matrixLoads[it->index].current;
      const float a = placementAngle(m, predicted.data());
      const float dx = m[3] - predicted[3], dy = m[7] - predicted[7], dz = m[11] - predicted[11];
      // An offset of 5 on an object 50 away scores 0.1, within kObjectDistance. The floor avoids a
      // division by zero for an object at the camera itself.
      const float s = std::sqrt(dx * dx + dy * dy + dz * dz) / std::max(0.001f, reach);
      if (a + s < bestSum) {
        bestSum = a + s;
        best = it->index;
        *angle = a;
        *distance = s;
      }
    }
    return best;
  }

  const FrameMeta& prev_;
  KeyTable byHash_, byHash2_;
  std::vector<bool> used_;
};

// The main camera's projection: the first the main target's perspective
// draws were drawn under. Not a pass's own, nor the bridge's re-load of the
// last frame's at a pass's start.
const ProjectionLoad* mainCamera(const FrameMeta& meta) {
  // The pointer returned leads into meta's own list and is good only until that list changes; null
  // means no such load, which makes the frame ineligible.
  for (const ProjectionLoad& p : meta.projectionLoads)
    if (p.words[6] == 0 && (p.use & kDrawnToMainTarget)) return &p;
  return nullptr;
}

float asFloat(uint32_t word) { return std::bit_cast<float>(word); }

// A projection word part of the way (alpha) from the previous frame's value.
float blendWord(float previous, float current, float alpha) { return (current - previous) * alpha + previous; }

void markProjections(const ProjectionLoad& pp, const ProjectionLoad& cp, FrameMeta& cur) {
  // With the six numbers identical there is nothing to blend, so no load is marked and none is put
  // in the restore tail.
  if (std::equal(pp.words, pp.words + 6, cp.words)) return;
  for (ProjectionLoad& p : cur.projectionLoads) {
    // The same projection may be loaded several times in a frame; all seven words must equal the
    // main camera's, so each repeat is blended alike and other cameras are left alone.
    if ((p.use & kInOffscreenPass) || !std::equal(p.words, p.words + 7, cp.words)) continue;
    p.interpolate = 1;
    for (int i = 0; i < 6; ++i) p.aux[i] = asFloat(pp.words[i]);
  }
}

// XF loads of the true rows and projection, for after an interpolated present.
void buildRestoreTail(FrameMeta& cur) {
  // Works row by row because a later load may have replaced only some rows of an earlier one. Must
  // run after the loads are marked, as it emits only rows and a projection that an in-between
  // present alters.
  for (uint32_t row = 0; row < kInterpolatedMatrixRows; ++row) {
    const int16_t index = cur.matrixRowLoad[row];
    if (index < 0 || static_cast<size_t>(index) >= cur.matrixLoads.size()) continue;
    if (cur.matrixLoads[index].interpStatus == 0) continue;
    const MatrixLoad& load = cur.matrixLoads[index];
    cur.restoreTail.push_back(kXfLoad);
    cur.pushRestoreWord(0x00030000 | 4 * row);
    // slot is the load's first row: row 5 of a load at slot 3 takes words 8 to 11.
    for (uint32_t k = 0; k < 4; ++k) cur.pushRestoreWord(load.words[4 * (row - load.slot) + k]);
  }
  if (cur.lastProjectionLoad < 0 || static_cast<size_t>(cur.lastProjectionLoad) >= cur.projectionLoads.size()) return;
  const ProjectionLoad& last = cur.projectionLoads[cur.lastProjectionLoad];
  if (!last.interpolate) return;
  cur.restoreTail.push_back(kXfLoad);
  cur.pushRestoreWord(kProjectionHeader);
  for (uint32_t word : last.words) cur.pushRestoreWord(word);
}

// Clears what an earlier analysis left, so a frame that is then refused has no marks and prepared
// at 0, which turns applying and restoring into no-ops.
void resetMarks(FrameMeta& cur) {
  cur.prepared = 0;
  cur.restoreTail.clear();
  for (MatrixLoad& load : cur.matrixLoads) load.interpStatus = 0;
  for (ProjectionLoad& load : cur.projectionLoads) load.interpolate = 0;
}

void logReason(const FrameMeta& cur, const char* reason, double a, double b) {
  if (interpSwitches().statsLevel >= 1)
    logMessage(kLogInfo, "interp frame %u: %s (%.3f, %.3f)", cur.frameNumber, reason, a, b);
}

// The analysis proper; the caller counts frames and time.
bool analyze(const FrameMeta& prev, FrameMeta& cur, bool objects, InterpolationStats* stats) {
  // Gives the counters somewhere to go when the caller passes null, so the code below needn't test
  // for it.
  InterpolationStats ignored;
  InterpolationStats& counts = stats ? *stats : ignored;
  const ProjectionLoad* pp = mainCamera(prev);
  const ProjectionLoad* cp = mainCamera(cur);
  // Frame numbers must be consecutive: motion from frame 5 to frame 7 is refused even if both are
  // eligible.
  if (prev.eligible != 1 || cur.eligible != 1 || cur.frameNumber != prev.frameNumber + 1 || !pp || !cp) {
    ++counts.ineligible;
    return false;
  }
  // A word that is no number (NaN fails every comparison) would otherwise
  // pass as no zoom and be blended into every in-between present; so would
  // finite words whose blend overflows (3e38 to -3e38). Every in-between
  // lies between the previous word and the blend's far end, so a finite far
  // end keeps them all finite.
  for (int i = 0; i < 6; ++i) {
    const float e = asFloat(pp->words[i]), f = asFloat(cp->words[i]);
    // The near-zero test comes first because the ratio divides by f.
    const bool zoom = (i == 0 || i == 2) && (std::fabs(f) <= 1e-6f || std::fabs(e / f - 1) > kFovCut);
    if (zoom || !std::isfinite(e) || !std::isfinite(f) || !std::isfinite(blendWord(e, f, 1))) {
      logReason(cur, "cut: projection", e, f);
      ++counts.cuts;
      return false;
    }
  }

  const std::vector<Pair> pairs = matchPairs(prev, cur);
  size_t candidates = 0;
  const float depth = medianDepth(cur, &candidates);
  if (candidates == 0) {
    ++counts.ineligible;
    return false;
  }
  size_t winner = 0;
  const int best = consensus(pairs, depth, &winner);
  const int n = static_cast<int>(pairs.size());
  if (interpSwitches().statsLevel >= 2)
    logMessage(kLogInfo, "interp frame %u: %zu loads, %d unique pairs, best consensus %d, median depth %.1f",
               cur.frameNumber, cur.matrixLoads.size(), n, best, depth);
  // Small scenes need 6 agreeing pairs, larger ones a quarter: 20 pairs need 6, 100 need 25. Fewer
  // than 6 pairs can't pass.
  if (n == 0 || best < std::max(kMinAgreeing, n / 4)) {
    logReason(cur, "no camera consensus (agreeing, pairs)", best, n);
    ++counts.noConsensus;
    return false;
  }
  const Affine& camera = pairs[winner].motion;
  const float angle = rotationAngle(camera.data()), distance = translationLength(camera.data());
  // The distance limit scales with the scene: at a median depth of 200, a move of more than 70 is
  // taken as a cut to another view.
  if (angle > kCutAngle || distance > kCutDistance * depth) {
    logReason(cur, "cut: camera jump (degrees, distance / depth)", angle * 57.2958, distance / depth);
    ++counts.cuts;
    return false;
  }

  // Left empty unless objects are wanted, so its key tables are not built for nothing.
  std::optional<ObjectMatcher> matcher;
  if (objects) matcher.emplace(prev);
  for (MatrixLoad& load : cur.matrixLoads) {
    if (!isCandidate(load)) continue;
    // The camera's motion is the default for each candidate; the matcher runs after it, since its
    // own result must win.
    load.interpStatus = 2;
    std::copy(camera.begin(), camera.end(), load.aux);
    if (matcher) matcher->match(load, camera);
  }
  markProjections(*pp, *cp, cur);
  buildRestoreTail(cur);
  cur.prepared = 1;
  ++counts.interpolated;
  for (const MatrixLoad& load : cur.matrixLoads) {
    counts.matchedLoads += load.interpStatus == 1;
    counts.cameraLoads += load.interpStatus == 2;
    counts.untouchedLoads += load.interpStatus == 0;
  }
  counts.unkeyedDraws += cur.unkeyedDraws;
  return true;
}

// Big-endian, at any alignment. There is no bounds check here; callers test that the whole load
// fits first.
void writeWord(FrameStream& stream, size_t at, uint32_t word) {
  stream[at] = static_cast<uint8_t>(word >> 24);
  stream[at + 1] = static_cast<uint8_t>(word >> 16);
  stream[at + 2] = static_cast<uint8_t>(word >> 8);
  stream[at + 3] = static_cast<uint8_t>(word);
}
uint32_t readWord(const FrameStream& stream, size_t at) {
  return uint32_t{stream[at]} << 24 | uint32_t{stream[at + 1]} << 16 | uint32_t{stream[at + 2]} << 8 | stream[at + 3];
}

// A rotation's unit quaternion (x, y, z, w), from its columns.
std::array<double, 4> toQuaternion(const double (&r)[3][3]) {  // r[row][column]
  const double trace = r[0][0] + r[1][1] + r[2][2];
  std::array<double, 4> q;
  // Each branch divides by a component that can't be tiny for that rotation. A half turn about x
  // has trace -1 and takes the second branch: s = 4 and q = (1, 0, 0, 0).
  if (trace > 0) {
    const double s = std::sqrt(trace + 1) * 2;
    q = {(r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25 * s};
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2;
    q = {0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s};
  } else if (r[1][1] > r[2][2]) {
    const double s = std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2;
    q = {(r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s};
  } else {
    const double s = std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2;
    q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s};
  }
  return q;
}

// Correct only for a unit quaternion, so the caller normalises first.
void fromQuaternion(const std::array<double, 4>& q, double (&r)[3][3]) {
  const auto [x, y, z, w] = q;
  r[0][0] = 1 - 2 * (y * y + z * z), r[0][1] = 2 * (x * y - z * w), r[0][2] = 2 * (x * z + y * w);
  r[1][0] = 2 * (x * y + z * w), r[1][1] = 1 - 2 * (x * x + z * z), r[1][2] = 2 * (y * z - x * w);
  r[2][0] = 2 * (x * z - y * w), r[2][1] = 2 * (y * z + x * w), r[2][2] = 1 - 2 * (x * x + y * y);
}

// The motion `d` taken a fraction g of the way from the identity: a rigid
// motion (with scales) through its rotation's quaternion, anything else
// entry by entry.
Affine towardIdentity(const float* d, float g) {
  double s[3], r[3][3];
  bool rigid = true;
  for (int c = 0; c < 3; ++c) {
    s[c] = columnNorm(d, c);
    rigid = rigid && s[c] > 1e-6;
    // Stops as soon as a column is too short, which avoids dividing by zero; r is then incomplete
    // and must not be read, as the fallback below doesn't.
    for (int row = 0; row < 3 && rigid; ++row) r[row][c] = d[4 * row + c] / s[c];
  }
  if (rigid) {
    const auto dot = [&](int a, int b) { return r[0][a] * r[0][b] + r[1][a] * r[1][b] + r[2][a] * r[2][b]; };
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    // A negative determinant means a mirror image, and columns that are not perpendicular mean
    // shear; a quaternion can express neither.
    rigid = det > 0 && std::fabs(dot(0, 1)) < 0.001 && std::fabs(dot(0, 2)) < 0.001 && std::fabs(dot(1, 2)) < 0.001;
  }
  Affine out;
  if (!rigid) {
    for (int i = 0; i < 12; ++i) out[i] = kIdentity[i] + (d[i] - kIdentity[i]) * g;
    return out;
  }
  std::array<double, 4> q = toQuaternion(r);
  // q and -q are the same rotation; a non-negative w makes the blend take the shorter way round.
  if (q[3] < 0)
    for (double& v : q) v = -v;
  // Blends linearly from the identity (0, 0, 0, 1), then normalises. A 60 degree turn about z is
  // (0, 0, 0.5, 0.866); at g = 0.5 it becomes (0, 0, 0.25, 0.933), which is 30 degrees.
  q = {g * q[0], g * q[1], g * q[2], (q[3] - 1) * g + 1};
  const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (double& v : q) v /= length;
  fromQuaternion(q, r);
  for (int c = 0; c < 3; ++c) {
    // Scales were divided out before the quaternion and are blended separately: 1.2 at g = 0.5
    // gives 1.1.
    const double scale = (s[c] - 1) * g + 1;
    for (int row = 0; row < 3; ++row) out[4 * row + c] = static_cast<float>(r[row][c] * scale);
  }
  for (int row = 0; row < 3; ++row) out[4 * row + 3] = d[4 * row + 3] * g;
  return out;
}

bool matrixFits(const FrameStream& stream, const MatrixLoad& load) {
  return load.streamOffset + kMatrixBytes <= stream.size();
}
bool projectionFits(const FrameStream& stream, const ProjectionLoad& load) {
  return load.streamOffset + kProjectionBytes <= stream.size();
}

}  // namespace

bool analyzeInterpolation(const FrameMeta& previous, FrameMeta& current, bool objects, InterpolationStats* stats) {
  const auto start = std::chrono::steady_clock::now();
  // Done before the analysis can refuse the frame, so old marks never survive a refusal.
  resetMarks(current);
  const bool prepared = analyze(previous, current, objects, stats);
  if (stats) {
    ++stats->frames;
    stats->prepareMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  return prepared;
}

void applyInterpolation(FrameStream& stream, const FrameMeta& current, float alpha) {
  if (current.prepared != 1) return;
  // The stored motions lead back in time, so g is how much to undo: alpha 1 undoes nothing, and
  // alpha 0 applies the full motion back to the previous placement.
  const float g = 1 - alpha;
  for (const MatrixLoad& load : current.matrixLoads) {
    if (load.interpStatus == 0 || !matrixFits(stream, load)) continue;
    // Copies the recorded words instead of computing them, so the result is bit for bit the true
    // matrix.
    if (alpha >= 1) {
      for (uint32_t i = 0; i < 12; ++i) writeWord(stream, load.streamOffset + 4 * i, load.words[i]);
      continue;
    }
    const Affine blended = towardIdentity(load.aux, g);
    // Starts from the recorded placement, not from the stream, so applying again with another
    // alpha doesn't pile up on the last one.
    const Affine placed = product(blended.data(), load.current);
    for (uint32_t i = 0; i < 12; ++i) writeWord(stream, load.streamOffset + 4 * i, std::bit_cast<uint32_t>(placed[i]));
  }
  for (const ProjectionLoad& load : current.projectionLoads) {
    if (!load.interpolate || !projectionFits(stream, load)) continue;
    // The seventh word stays as it is; only the first six are blended.
    for (uint32_t i = 0; i < 6; ++i) {
      const float value = blendWord(load.aux[i], asFloat(load.words[i]), alpha);
      writeWord(stream, load.streamOffset + 4 * i, alpha >= 1 ? load.words[i] : std::bit_cast<uint32_t>(value));
    }
  }
}

// Tests the same marks and bounds as applyInterpolation, so it covers exactly the words that one
// may have written. A change to one condition needs the same change in the other.
void restoreInterpolation(FrameStream& stream, const FrameMeta& current) {
  if (current.prepared != 1) return;
  for (const MatrixLoad& load : current.matrixLoads)
    if (load.interpStatus != 0 && matrixFits(stream, load))
      for (uint32_t i = 0; i < 12; ++i) writeWord(stream, load.streamOffset + 4 * i, load.words[i]);
  for (const ProjectionLoad& load : current.projectionLoads)
    if (load.interpolate && projectionFits(stream, load))
      for (uint32_t i = 0; i < 6; ++i) writeWord(stream, load.streamOffset + 4 * i, load.words[i]);
}

uint32_t countInterpolationMismatches(const FrameStream& stream, const FrameMeta& current) {
  const auto sound = [&](uint32_t offset, size_t bytes, uint32_t header, const uint32_t* words) {
    // The offset points at the first data word, after one command byte and a four-byte header, so
    // anything below 5 leaves no room for them.
    if (offset < 5 || offset + bytes > stream.size() || stream[offset - 5] != kXfLoad) return false;
    if (readWord(stream, offset - 4) != header) return false;
    for (size_t i = 0; i < bytes / 4; ++i)
      if (readWord(stream, offset + 4 * i) != words[i]) return false;
    return true;
  };
  uint32_t mismatches = 0;
  // Checks every load, marked or not, so it is meaningful only while the stream holds the true
  // words. The header expected for slot 3 is 0x000B000C.
  for (const MatrixLoad& load : current.matrixLoads)
    mismatches += !sound(load.streamOffset, kMatrixBytes, 0x000B0000 + 4u * load.slot, load.words);
  for (const ProjectionLoad& load : current.projectionLoads)
    mismatches += !sound(load.streamOffset, kProjectionBytes, kProjectionHeader, load.words);
  return mismatches;
}

// Inverts the 3x3 part through its cofactors and takes the new translation as minus that inverse
// times the old one. Works in doubles to limit rounding, and reads all of m before writing, so out
// may be m.
bool invertAffine(const float* m, float* out) {
  const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
  const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  // The determinant scales with the cube of a uniform scale, so an object scaled by 0.00005
  // (1.25e-13) already counts as singular.
  if (std::fabs(det) <= kSingular) return false;
  const double inv[9] = {c00 / det, (c * h - b * i) / det, (b * f - c * e) / det,
                         c01 / det, (a * i - c * g) / det, (c * d - a * f) / det,
                         c02 / det, (b * g - a * h) / det, (a * e - b * d) / det};
  const double t[3] = {m[3], m[7], m[11]};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) out[4 * r + k] = static_cast<float>(inv[3 * r + k]);
    out[4 * r + 3] = static_cast<float>(-(inv[3 * r] * t[0] + inv[3 * r + 1] * t[1] + inv[3 * r + 2] * t[2]));
  }
  return true;
}

float rotationAngle(const float* m) {
  const float n0 = columnNorm(m, 0), n1 = columnNorm(m, 1), n2 = columnNorm(m, 2);
  if (n0 <= 0 || n1 <= 0 || n2 <= 0) return kPi;
  // Only the diagonal is needed, since the trace fixes the angle.
  const float c = (m[0] / n0 + m[5] / n1 + m[10] / n2 - 1) * 0.5f;
  return std::acos(std::clamp(c, -1.0f, 1.0f));
}

void multiplyAffine(const float* a, const float* b, float* out) {
  // Collected apart from out, so out may be the same array as a or b.
  float result[12];
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) {
      float v = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c];
      // The implied bottom row 0 0 0 1 adds a's translation to the last column only.
      if (c == 3) v += a[4 * r + 3];
      result[4 * r + c] = v;
    }
  }
  std::copy(result, result + 12, out);
}

float getenvTolerance(const char* name) {
  constexpr float kDefault = 0.002f;
  // A negative tolerance would let no two motions agree, so no frame would find a consensus.
  return static_cast<float>(decimalSwitch(name, -kMaxSwitchFloat, kMaxSwitchFloat).asRead().value_or(kDefault));
}
