// Voices rendered by the mixer against the python reference model's output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "hle/ax_mixer.h"
#include "tests/src/hle/ax_guest_image.h"

namespace {

using namespace axtest;

// The reference files come from the ax_reference_model CTest; without them
// (the test program run on its own) there is nothing to compare against.
std::string goldenBase() {
  const char* base = std::getenv("QV_AX_GOLDEN");
  return base ? base : "";
}

// The model's filter table, 64 x 128 x 32 little-endian s32.
bool readModelTable(const std::string& base, ax::SincTable& table) {
  std::ifstream in(base + ".bin", std::ios::binary);
  for (auto& set : table)
    for (auto& row : set)
      for (int32_t& tap : row) {
        uint8_t le[4];
        if (!in.read(reinterpret_cast<char*>(le), 4)) return false;
        tap = static_cast<int32_t>(uint32_t{le[0]} | uint32_t{le[1]} << 8 | uint32_t{le[2]} << 16 |
                                   uint32_t{le[3]} << 24);
      }
  return true;
}

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Bus outputs of every format, loop mode, resampler (odd ratios included, so
// every filter phase is used), envelope and ramp, and the block's exported
// state, all exactly as the model gives them when both use the model's filter
// table: catches decoder, loop, resampler, rounding, ramp and write-back faults.
TEST(AxGolden, VoicesMatchReference) {
  const std::string base = goldenBase();
  if (base.empty()) GTEST_SKIP() << "QV_AX_GOLDEN not set; run through ctest (ax_golden_voices)";
  std::ifstream in(base + ".json");
  ASSERT_TRUE(in) << base << ".json";
  const auto golden = nlohmann::json::parse(in);
  ASSERT_FALSE(golden["cases"].empty());
  // The mixer builds its own table on its first list; the model's replaces it.
  resetImage();
  CommandList().end().place();
  ax::runCommandList(kListAddress);
  ASSERT_TRUE(readModelTable(base, ax::sincTable)) << base << ".bin";
  ax::splitSincTable();

  for (const auto& c : golden["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    resetImage();
    placeAram(c["aram_offset"].get<uint32_t>(), fromHex(c["aram"].get<std::string>()));
    VoiceBlock voice;
    for (uint32_t i = 0; i < ax::kParamBlockWords; ++i) voice.b.word[i] = c["block"][i].get<uint16_t>();
    voice.place(kFirstBlock);
    const uint32_t zeros[9] = {};
    const int16_t flat[9] = {};
    placeSetupTable(kSetupTable, zeros, flat);
    CommandList().mixAndStoreAll(kFirstBlock).place();

    const auto& lists = c["expected_buses"];
    for (size_t list = 0; list < lists.size(); ++list) {
      ax::runCommandList(kListAddress);
      const uint32_t outs[3] = {kMainOut, kAuxAOut, kAuxBOut};
      int mismatches = 0;
      for (uint32_t group = 0; group < 3; ++group) {
        const auto triple = readTriple(outs[group]);
        for (uint32_t n = 0; n < 3; ++n)
          for (uint32_t j = 0; j < ax::kSamplesPerFrame; ++j) {
            const int64_t want = lists[list][3 * group + n][j].get<int64_t>();
            if (triple[n][j] != want && mismatches++ < 5)
              ADD_FAILURE() << "list " << list << " bus " << 3 * group + n << " sample " << j
                            << ": got " << triple[n][j] << ", want " << want;
          }
      }
      ASSERT_EQ(mismatches, 0) << "list " << list;
    }
    const ax::ParamBlock after = readBlock(kFirstBlock);
    for (uint32_t i = 0; i < ax::kParamBlockWords; ++i)
      EXPECT_EQ(after.word[i], c["expected_block"][i].get<uint16_t>()) << "block word " << i;
  }
}

// The filter table against the model's: catches window, cutoff, phase and
// rounding faults; every row must also sum to exactly 1.0 in Q23.
TEST(AxGolden, FilterTableMatchesReference) {
  const std::string base = goldenBase();
  if (base.empty()) GTEST_SKIP() << "QV_AX_GOLDEN not set; run through ctest (ax_golden_voices)";
  static ax::SincTable model;
  ASSERT_TRUE(readModelTable(base, model)) << base << ".bin";
  ax::buildSincTable();
  int mismatches = 0;
  for (uint32_t b = 0; b < ax::kFilterSets; ++b)
    for (uint32_t p = 0; p < ax::kFilterPhases; ++p) {
      int64_t sum = 0;
      for (uint32_t t = 0; t < ax::kFilterTaps; ++t) {
        const int32_t got = ax::sincTable[b][p][t];
        sum += got;
        if (got != model[b][p][t] && mismatches++ < 5)
          ADD_FAILURE() << "set " << b << " phase " << p << " tap " << t << ": " << got << " vs " << model[b][p][t];
      }
      ASSERT_EQ(sum, 8388608) << "set " << b << " phase " << p;
    }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
