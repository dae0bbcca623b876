#pragma once
// The card API's state: one instance for the process, without a lock (the
// API's callers serialise every call). Members are destroyed in reverse
// order: slot B's back end, slot A's, then the paths.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "kestrel/card/card_api.h"
#include "kestrel/card/icard.h"

namespace kestrel::card {

struct CardLibrary {
  std::filesystem::path paths[2];
  std::unique_ptr<ICard> slots[2];
  bool initialised = false;
  int32_t kindSetting = kBackendGciFolder;
  // The region source of CARDSetBasePath and CARDDetectDolphin; nothing in
  // this program sets it, so those leave the slot paths to CARDInit.
  std::string preInitGameCode;
  bool modeFlag = false;
};

CardLibrary& card_library();
// 1 for the GCI-folder setting, 2 otherwise.
int32_t public_kind();
// The configuration path of the library, else the current folder; empty when
// neither can be had.
std::filesystem::path base_folder();

}  // namespace kestrel::card
