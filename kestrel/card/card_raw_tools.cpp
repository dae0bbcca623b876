// Tools that work on a raw card image directly, each through a raw-image back
// end of its own that lives for the one call (never a slot's).
#include <cstring>

#include "kestrel/card/card_api.h"
#include "kestrel/card/card_raw_file.h"
#include "platform/path_status.h"
#include "util/file_util.h"

namespace kestrel::card {

namespace {

// Opens the image with the identity; true when it is usable.
bool open_image(CardRawFile& card, const char* imagePath, const char* gameCode, const char* makerCode) {
  card.set_identity(gameCode, makerCode);
  return card.open(path_from_utf8(imagePath)) && card.status() == CARD_RESULT_READY;
}

}  // namespace

bool CARDRawListFiles(const char* imagePath, const char* gameCode, const char* makerCode,
                      CARDListCallback callback, void* userData) {
  if (!imagePath || !has_length(gameCode, 4) || !has_length(makerCode, 2) || !callback) return false;
  CardRawFile card;
  if (!open_image(card, imagePath, gameCode, makerCode)) return false;
  for (FileHandle h = card.first_file(); h.fileNo != -1; h = card.next_file(h)) {
    char name[kFileNameLength + 1] = {};
    std::memcpy(name, card.file_name(h), kFileNameLength);
    callback(name, userData);
  }
  return true;
}

uint32_t CARDRawExportGci(const char* imagePath, const char* gameCode, const char* makerCode,
                          const char* fileName, uint8_t* buffer, uint32_t bufferSize) {
  if (!imagePath || !gameCode || !makerCode || !fileName) return 0;
  CardRawFile card;
  if (!open_image(card, imagePath, gameCode, makerCode)) return 0;
  return card.export_gci(fileName, buffer, bufferSize);
}

// A missing image is made (128 Mbit) so that a first import has a card to go to.
bool CARDRawImportGci(const char* imagePath, const uint8_t* gci, uint32_t size, bool replace) {
  if (!imagePath) return false;
  CardRawFile card;
  bool open = card.open(path_from_utf8(imagePath));
  if (!open && platform::queryPathStatus(imagePath, nullptr) == platform::PathStatus::Absent) {
    card.format(0, 128, 0);
    card.close();
    open = card.open(path_from_utf8(imagePath));
  }
  if (!open || card.status() != CARD_RESULT_READY) return false;
  return card.import_gci(gci, size, replace);
}

bool CARDRawDeleteFile(const char* imagePath, const char* gameCode, const char* makerCode,
                       const char* fileName) {
  if (!imagePath || !gameCode || !makerCode || !fileName) return false;
  CardRawFile card;
  return open_image(card, imagePath, gameCode, makerCode) && card.delete_file(fileName) == 0 &&
         card.commit() == 0;
}

}  // namespace kestrel::card
