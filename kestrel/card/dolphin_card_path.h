#pragma once
// Finds the memory card of an installed Dolphin emulator, so a player can keep
// using the saves it holds.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kestrel::card {

// slot 0 = A, any other = B; region such as "USA". The GCI folder
// "<user>/GC/<region>/Card A" or the image "<user>/GC/MemoryCardA.<region>.raw";
// empty (after an error log) when there is none.
std::filesystem::path find_dolphin_card_path(int32_t slot, std::string_view region, bool gciFolder);

}  // namespace kestrel::card
