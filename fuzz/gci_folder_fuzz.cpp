// Files a player may put into a GCI folder, mounted and then used the way the
// card service uses saves. The input gives up to four files, each a name
// (the canonical one of its own header, or bytes of the input) and content;
// every save the mount accepts is opened, read, written, given a status,
// committed, renamed and deleted.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kestrel/card/card_gci_folder.h"
#include "kestrel/card/gci_name.h"
#include "kestrel/log.h"
#include "tests/support/temp_dir.h"
#include "util/file_util.h"

using namespace kestrel::card;
namespace fs = std::filesystem;

namespace {

std::string own_name(std::span<const uint8_t> bytes) {
  if (bytes.size() < 40) return {};
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), 40);
  std::string_view name = head.substr(8, kFileNameLength);
  return gci_file_name(head.substr(0, 4), head.substr(4, 2), name.substr(0, name.find('\0')));
}

// A file name the folder can hold: no separators, no NUL, not "." or "..".
std::string name_from(std::span<const uint8_t> bytes) {
  std::string name(bytes.begin(), bytes.end());
  std::replace_if(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; }, '_');
  return name.empty() || name == "." || name == ".." ? "x.gci" : name;
}

void use_save(CardGciFolder& card, int32_t fileNo, FuzzInput& in) {
  const CardDirEntry identity = card.entries()[fileNo].entry;
  const std::string game(reinterpret_cast<const char*>(identity.gameName), 4);
  const std::string maker(reinterpret_cast<const char*>(identity.company), 2);
  card.set_identity(game.c_str(), maker.c_str());
  FileHandle h;
  if (card.open_file_by_index(fileNo, &h) != CARD_RESULT_READY) return;
  uint8_t buffer[64];
  card.seek(&h, in.take<uint16_t>(), in.take<uint8_t>() % 3);
  card.read(&h, buffer, in.take<uint8_t>() % sizeof buffer);
  card.write(&h, buffer, in.take<uint8_t>() % sizeof buffer);
  CARDStat stat;
  if (card.get_status_by_handle(&h, &stat) == CARD_RESULT_READY) {
    stat.commentAddr = in.take<uint32_t>();
    card.set_status_by_handle(&h, &stat);
  }
  card.commit();
  card.close_file(&h);
  std::string name(identity.fileName, kFileNameLength);
  name = name.substr(0, name.find('\0'));
  const auto newName = in.take_bytes(in.take<uint8_t>() % 40);
  card.rename_file(name.c_str(), std::string(newName.begin(), newName.end()).c_str());
  if (in.take<uint8_t>() & 1) card.delete_file_by_index(fileNo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrel::log_config().logLevel = 4;
  static const qvtest::TempDir dir;
  const fs::path folder = dir / "Card A";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);

  FuzzInput in(data, size);
  const uint32_t files = 1 + in.take<uint8_t>() % 4;
  for (uint32_t i = 0; i < files; ++i) {
    const uint8_t nameKind = in.take<uint8_t>();
    const auto foreignName = in.take_bytes(nameKind >> 2);
    const auto content = in.take_bytes(in.take<uint16_t>());
    std::string name = nameKind & 1 ? own_name(content) : name_from(foreignName);
    if (name.empty()) name = name_from(foreignName);
    write_file(folder / path_from_utf8(name), content);
  }

  CardGciFolder card;
  card.set_identity("GAME", "01");
  if (!card.open(folder)) return 0;
  const int32_t saves = static_cast<int32_t>(card.entries().size());
  for (int32_t fileNo = 0; fileNo < saves; ++fileNo) use_save(card, fileNo, in);
  FileHandle h;
  card.create_file("new", 8192, &h);
  return 0;
}
