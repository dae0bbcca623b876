#include "online/update_install.h"

#include "online/install_journal.h"
#include "online/package_unpack.h"
#include "tests/src/online/package_builder.h"
#include "tests/support/capture_log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvtest::readText;
using qvtest::snapshot;
using qvtest::TempDir;
using qvtest::writeText;

// Catches packages that write outside the unpack folder: by name, by a link
// or hard link pointing out, through a link written earlier, or with an entry
// that is no file, folder or link; packages that leave a link leading out
// through their other links, written before or after it; and a refused
// entry's clean-up deleting what its path reaches outside through links.
TEST(PackageUnpack, RefusesEntriesThatLeaveTheFolder) {
  const struct {
    const char* package;
    std::vector<std::string> entries;
  } cases[] = {
      {"dotdot.zip", {"file\t../evil\tx"}},
      {"deep-dotdot.zip", {"file\ta/../../evil\tx"}},
      {"absolute.zip", {"file\t/tmp/qv-evil-absolute\tx"}},
      {"link-out.zip", {"link\tl\t../evil"}},
      {"link-absolute.zip", {"link\tl\t/etc/passwd"}},
      {"link-deep.zip", {"link\ta/b/l\t../../../evil"}},
      {"through-link.tar", {"dir\td", "link\tl\td", "file\tl/x\tx"}},
      {"via-link.zip", {"dir\tsub", "link\tsub/up\t..", "file\tsub/up/up2/evil\tx"}},
      {"link-chain.tar", {"dir\tp/q/r/c/b", "link\tp/q/r/c/b/L\t../../../..", "link\tM\tp/q/r/c/b/L/../../../.."}},
      {"link-later.tar", {"dir\td", "link\td/A\tx/../..", "link\td/x\t.."}},
      {"through-later-link.tar", {"dir\td", "link\td/A\tx/..", "link\td/x\t..", "file\td/A/kept\tx"}},
      {"hard-out.tar", {"hard\th\t../evil"}},
      {"fifo.tar", {"fifo\tpipe"}},
  };
  TempDir packages;
  qvtest::PackageList list;
  for (const auto& c : cases) list.push_back({packages / c.package, c.entries});
  ASSERT_TRUE(qvtest::makePackages(list));
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directory(out);
    writeText(dir / "kept", "not the package's");
    std::string error;
    EXPECT_FALSE(update::extractPackage(packages / c.package, out, error)) << c.package;
    EXPECT_EQ(error.rfind("the package could not be unpacked (", 0), 0u) << error;
    EXPECT_EQ(readText(dir / "kept"), "not the package's") << c.package;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "evil"))) << c.package;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path().parent_path() / "evil"))) << c.package;
  }
  EXPECT_FALSE(fs::exists("/tmp/qv-evil-absolute"));
}

// Catches lost modes, links resolved into copies, nested folders missed, and
// a folder reached through a link taken for an escape.
TEST(PackageUnpack, UnpacksFilesFoldersAndInnerLinks) {
  TempDir dir;
  ASSERT_TRUE(qvtest::makePackages({{dir / "p.zip", {"file\tQuillonVesper\t#!/bin/sh\\n\t755", "dir\ttools",
                                                    "file\ttools/a.sh\tA", "link\ttools/b.sh\ta.sh",
                                                    "link\tup\ttools/../tools/a.sh"}}}));
  fs::create_directory(dir / "out");
  fs::create_directory_symlink("out", dir / "linked");
  std::string error;
  ASSERT_TRUE(update::extractPackage(dir / "p.zip", dir / "linked", error)) << error;
  EXPECT_EQ(snapshot(dir / "out"), (std::map<std::string, std::string>{
                                       {"QuillonVesper", "file x #!/bin/sh\n"},
                                       {"tools", "dir"},
                                       {"tools/a.sh", "file - A"},
                                       {"tools/b.sh", "link a.sh"},
                                       {"up", "link tools/../tools/a.sh"},
                                   }));
  EXPECT_FALSE(update::extractPackage(dir / "missing.zip", dir / "out", error));
  EXPECT_EQ(error.rfind("the package could not be unpacked (", 0), 0u) << error;
}

// Catches unpacking without bounds: too many bytes in all, counted as the
// entries declare them (a sparse entry's holes included) and refused before
// the entry that would pass the limit is written; too many entries; and an
// entry whose data breaks off, falls short of its declared size or does not
// match its checksum taken, or left behind padded to its declared size.
TEST(PackageUnpack, StopsAtItsLimits) {
  TempDir dir;
  ASSERT_TRUE(qvtest::makePackages({
      {dir / "bytes.zip", {"zeros\ta\t600000", "zeros\tb\t600000"}},
      {dir / "bytes.tar", {"zeros\ta\t600000", "zeros\tb\t600000"}},
      {dir / "sparse.tar", {"sparse\ta\t600000", "sparse\tb\t600000"}},
      {dir / "claims.zip", {"claim\ta\t600000", "claim\tb\t600000"}},
      {dir / "broken-off.tar", {"file\ta\tx", "claim\tb\t600000"}},
      {dir / "bad-crc.zip", {"file\ta\tx", "badcrc\tb\tthe new program"}},
      {dir / "entries.zip", {"dir\td", "file\td/a\t1", "file\td/b\t2", "link\td/c\ta", "file\te\t3"}},
      {dir / "fits.zip", {"zeros\ta\t600000", "dir\td", "file\td/a\t1", "link\td/c\ta"}},
      {dir / "fits.tar", {"sparse\ta\t600000", "zeros\tc\t400000"}},
  }));
  const update::UnpackLimits limits{1 << 20, 4};
  const struct {
    const char* package;
    const char* refusal;  // its start; nullptr: unpacks
  } cases[] = {
      {"bytes.zip", "it unpacks to more than 1 MiB)"},
      {"bytes.tar", "it unpacks to more than 1 MiB)"},
      {"sparse.tar", "it unpacks to more than 1 MiB)"},
      {"claims.zip", "ZIP uncompressed data is wrong size"},
      {"broken-off.tar", ""},
      {"bad-crc.zip", "ZIP bad CRC"},
      {"entries.zip", "it holds more than 4 entries)"},
      {"fits.zip", nullptr},
      {"fits.tar", nullptr},
  };
  for (const auto& c : cases) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    std::string error;
    const bool unpacked = update::extractPackage(dir / c.package, out, error, limits);
    EXPECT_EQ(unpacked, !c.refusal) << c.package << ": " << error;
    if (c.refusal) {
      EXPECT_EQ(error.rfind(std::string("the package could not be unpacked (") + c.refusal, 0), 0u)
          << c.package << ": " << error;
    }
    EXPECT_FALSE(fs::exists(out / "b")) << c.package;
    EXPECT_FALSE(fs::exists(out / "e")) << c.package;
  }
  // A sparse file that fits keeps its size and its data.
  const std::string sparse = readText(dir / "out/a");
  EXPECT_EQ(sparse.size(), 600000u);
  EXPECT_EQ(sparse.find_first_not_of('\0'), 599999u);
}

// Catches a package cut short being unpacked in part: a zip without its
// central directory read from its local headers (no modes, no link types), a
// zip cut inside its central directory, or in the zeros after the end record
// of the uncompressed, padded zip among its last files, read as that zip
// (which holds a program of its own), a tar cut at an entry boundary (one
// after a file ending in zeros too), after a pax global header or inside its
// end-of-archive marker taken as whole. Every cut must be refused or unpack
// the whole release, whoever packed it, a padded one too.
TEST(PackageUnpack, EveryCutIsRefusedOrUnpacksWhole) {
  TempDir dir;
  const std::vector<std::string> release = {"file\tQuillonVesper\t#!/bin/sh\t755",
                                            "file\ttools/make.sh\tt\t755",
                                            "file\t\u00e9t\u00e9.txt\t\u00e9",
                                            "file\td\tx",
                                            "zeros\tblank\t2048",  // never a tar's last (GNU tar packs by name)
                                            "link\tcurrent\ttools/make.sh",
                                            "stored\ttools/plugins.zip\t" + (dir / "inner.zip").string(),
                                            "zeros\ttools/zeros\t256"};  // in python's zip, right after the zip's zeros
  const struct {
    const char* name;
    const char* writer;
    const char* last;  // an entry after the release's, or empty
  } packages[] = {{"p.zip", "", ""},
                  {"p.tar", "", "global\tcomment\tpacked by a script"},
                  {"info.zip", "zip", ""},
                  {"info64.zip", "zip64", ""},
                  {"bsdtar.zip", "bsdtar", ""},
                  {"gnu.tar", "tar", ""}};
  qvtest::PackageList list = {
      {dir / "inner.zip", {"file\tQuillonVesper\tnot the release's\t755", "padding\t100"}}};
  for (const auto& p : packages) {
    list.push_back({dir / p.name, release, p.writer});
    if (*p.last) list.back().entries.push_back(p.last);
  }
  ASSERT_TRUE(qvtest::makePackages(list));
  const std::map<std::string, std::string> whole = {{"QuillonVesper", "file x #!/bin/sh"},
                                                    {"tools", "dir"},
                                                    {"tools/make.sh", "file x t"},
                                                    {"tools/plugins.zip", "file - " + readText(dir / "inner.zip")},
                                                    {"\u00e9t\u00e9.txt", "file - \u00e9"},
                                                    {"d", "file - x"},
                                                    {"blank", "file - " + std::string(2048, '\0')},
                                                    {"tools/zeros", "file - " + std::string(256, '\0')},
                                                    {"current", "link tools/make.sh"}};
  const fs::path out = dir / "out";
  // Unpacks the first `size` bytes: empty when refused, else what came out.
  auto unpackCut = [&](const std::string& bytes, size_t size) {
    const fs::path cut = dir / "cut";
    writeText(cut, bytes.substr(0, size));
    fs::remove_all(out);
    fs::create_directory(out);
    std::string error;
    if (!update::extractPackage(cut, out, error)) {
      EXPECT_EQ(error.rfind("the package could not be unpacked (", 0), 0u) << size << ": " << error;
      return std::map<std::string, std::string>();
    }
    return snapshot(out);
  };
  for (const auto& p : packages) {
    const std::string bytes = readText(dir / p.name);
    const bool tar = fs::path(p.name).extension() == ".tar";
    // Every cut of a zip up to a block past its last byte that is not zero;
    // in the zeros its packer padded it with, cuts at, beside and inside each
    // block. A tar is padded to ten kilobytes past its end-of-archive marker:
    // its cuts are at, beside and inside each block up to the marker's end,
    // which follows the last entry's last byte that is not zero.
    const size_t content = bytes.find_last_not_of('\0') + 1;
    const size_t markerEnd = ((content - 1) / 512 + 1) * 512 + 1024;
    std::vector<size_t> cuts;
    for (size_t size = 0; size < (tar ? markerEnd : bytes.size()); ++size) {
      const bool nearBlock = (size + 256) % 512 == 0 || (size + 1) % 512 < 3;
      if (tar ? nearBlock : (size < content + 512 || nearBlock)) cuts.push_back(size);
    }
    EXPECT_EQ(unpackCut(bytes, bytes.size()), whole) << p.name;
    std::vector<size_t> partial;  // cuts that unpacked, but not whole
    for (const size_t size : cuts) {
      const std::map<std::string, std::string> got = unpackCut(bytes, size);
      if (!got.empty() && got != whole) partial.push_back(size);
    }
    EXPECT_EQ(partial, std::vector<size_t>()) << p.name << " of " << bytes.size() << " bytes";
    if (tar) {
      // The marker ends the tar: no padding is needed past it, but both blocks are.
      EXPECT_EQ(unpackCut(bytes, markerEnd), whole) << p.name;
      EXPECT_EQ(unpackCut(bytes, markerEnd - 512), (std::map<std::string, std::string>())) << p.name;
      EXPECT_EQ(unpackCut(bytes, markerEnd - 1024), (std::map<std::string, std::string>())) << p.name;
    }
  }
}

// Catches packages as their packers commonly make them refused: names
// outside ASCII (a zip's flagged as UTF-8, a pax tar's) read through the
// program's C locale, the folder itself ("./", first in a package packed from
// ".") taken for an entry that leaves it, a pax global header after the last
// entry taken for a cut, in a compressed tar too, a tar's last file ending in
// zeros taken for a marker cut in half, a zip's comment or zip64 records
// between its central directory and the end, a zip whose last block is
// padded with zeros (bsdtar writing into a pipe; by hand after each end), and
// a file whose last part is a hole, which GNU tar -S and bsdtar pack as a
// sparse entry whose data ends short of its size, taken for damaged.
TEST(PackageUnpack, UnpacksWhatPackersMake) {
  const std::vector<std::string> release = {"file\tQuillonVesper\t#!/bin/sh\t755", "dir\t\u00e9t\u00e9",
                                            "file\t\u00e9t\u00e9/na\u00efve.txt\tn",
                                            "link\tlien\t\u00e9t\u00e9/na\u00efve.txt", "zeros\tblank\t2048"};
  std::vector<std::string> dotted = {"dir\t."};  // the names as bsdtar packs "."
  for (const std::string& entry : release) {
    const size_t name = entry.find('\t') + 1;
    dotted.push_back(entry.substr(0, name) + "./" + entry.substr(name));
  }
  std::vector<std::string> withGlobal = release;
  withGlobal.push_back("global\tcomment\tpacked by a release script");
  std::vector<std::string> withComment = release;
  withComment.push_back("comment\tQuillon Vesper v9");
  std::vector<std::string> withHole = release;
  withHole.push_back(qvtest::holeEntry("tail"));
  auto padded = [](std::vector<std::string> entries, int zeros) {
    entries.push_back("padding\t" + std::to_string(zeros));
    return entries;
  };
  TempDir dir;
  const qvtest::PackageList packages = {
      {dir / "names.zip", release},         {dir / "names.tar", release},
      {dir / "dot.zip", dotted},            {dir / "dot.tar", release, "tar"},
      {dir / "global.tar", withGlobal},     {dir / "global.tar.bz2", withGlobal},
      {dir / "comment.zip", withComment},   {dir / "zip64.zip", release, "zip64"},
      {dir / "bsdtar.zip", release, "bsdtar"},
      {dir / "padded-1.zip", padded(release, 1)},
      {dir / "padded-511.zip", padded(withComment, 511)},
      {dir / "padded-10240.zip", padded(release, 10240), "zip64"},
      {dir / "hole-gnu.tar", withHole, "tar-S"},
      {dir / "hole-bsdtar.tar", withHole, "bsdtar-tar"},
  };
  ASSERT_TRUE(qvtest::makePackages(packages));
  const std::map<std::string, std::string> unpacked = {{"QuillonVesper", "file x #!/bin/sh"},
                                                       {"\u00e9t\u00e9", "dir"},
                                                       {"\u00e9t\u00e9/na\u00efve.txt", "file - n"},
                                                       {"lien", "link \u00e9t\u00e9/na\u00efve.txt"},
                                                       {"blank", "file - " + std::string(2048, '\0')}};
  for (const qvtest::PackageSpec& package : packages) {
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    std::string error;
    EXPECT_TRUE(update::extractPackage(package.out, out, error)) << package.out.filename() << ": " << error;
    EXPECT_EQ(snapshot(out, {"tail"}), unpacked) << package.out.filename();
    if (package.entries == withHole) {
      const std::string tail = readText(out / "tail");
      EXPECT_EQ(tail.size(), qvtest::kHoleSize) << package.out.filename();
      EXPECT_TRUE(tail == qvtest::holeFile()) << package.out.filename();
    }
  }
}

// Catches a damaged package unpacked to nothing (and then refused for lacking
// the program), unpacked as its damage has it, or refused in words that do not
// say it is damaged: an end record whose central directory size or offset is
// wrong, or which more than zeros follow, an empty file, a compressed tar cut
// short, a tar, plain or compressed whole, cut at an entry boundary or inside
// its end-of-archive marker after a file ending in zeros (they are no
// marker), a zip entry whose local header gives other sizes than its
// central record (an empty file was written at the size it claims, in zeros;
// a link's target was cut to it), and one whose central record gives sizes
// its data does not reach (in a zip with
// data descriptors, whose local headers give none, the program was written
// in zeros when its record gave no packed bytes; an empty file at the size
// its record claims).
TEST(PackageUnpack, DamagedPackagesSaySo) {
  TempDir dir;
  const std::vector<std::string> release = {"file\tQuillonVesper\tx\t755", "file\ttools/a\ta"};
  std::vector<std::string> emptyClaims = release, linkCut = release, noPacked = release, recordClaims = release,
                           recordShort = release;
  recordShort.insert(recordShort.end(), {"file\ttools/b\tthree", "central\ttools/b\tsize\t1"});
  emptyClaims.insert(emptyClaims.end(), {"file\ttools/empty\t", "local\ttools/empty\t0\t600"});
  linkCut.insert(linkCut.end(), {"link\tcurrent\ttools/a", "local\tcurrent\t6\t7"});
  noPacked.push_back("central\t./QuillonVesper\tpacked\t0");
  recordClaims.insert(recordClaims.end(), {"file\ttools/empty\t", "central\ttools/empty\tsize\t600"});
  const std::vector<std::string> unended = {"file\tQuillonVesper\tx\t755", "zeros\ttools/a\t2048", "unended\t0"};
  std::vector<std::string> halfMarker = unended;
  halfMarker.back() = "unended\t1";
  ASSERT_TRUE(qvtest::makePackages({{dir / "p.zip", release},
                                    {dir / "p.tar.bz2", release},
                                    {dir / "unended.tar", unended},
                                    {dir / "unended.tar.bz2", unended},
                                    {dir / "half-marker.tar", halfMarker},
                                    {dir / "half-marker.tar.bz2", halfMarker},
                                    {dir / "empty-claims.zip", emptyClaims},
                                    {dir / "link-cut.zip", linkCut},
                                    {dir / "no-packed.zip", noPacked, "bsdtar"},
                                    {dir / "record-claims.zip", recordClaims},
                                    {dir / "record-short.zip", recordShort, "stream"}}));
  const std::string zip = readText(dir / "p.zip");
  const std::string bzip2 = readText(dir / "p.tar.bz2");
  constexpr char kNoMarker[] = "a tar without its end-of-archive marker: cut short";
  const auto [size, offset] = qvtest::zipDirectoryPlace(zip);
  const uint32_t record = static_cast<uint32_t>(zip.size() - 22);  // no comment
  auto placed = [&](uint32_t s, uint32_t o) { return qvtest::withZipDirectoryPlace(zip, {s, o}); };
  constexpr char kCut[] = "a zip without its central directory: cut short or damaged";
  const struct {
    const char* name;
    std::string bytes;
    const char* refusal;
  } cases[] = {
      {"no directory size", placed(0, offset), kCut},
      {"directory size short", placed(size - 1, offset), kCut},
      {"directory size long", placed(size + 1, offset), kCut},
      {"directory offset early", placed(size, offset - 1), kCut},
      {"empty directory", placed(0, record), "no entry could be read from it: damaged"},
      {"a byte after the zeros past the end", zip + std::string(100, '\0') + "\1", kCut},
      {"empty file", "", "no entry could be read from it: damaged"},
      {"bzip2 cut in half", bzip2.substr(0, bzip2.size() / 2), "damaged"},
      {"bzip2 without its last byte", bzip2.substr(0, bzip2.size() - 1), "damaged"},
      {"tar cut at an entry", readText(dir / "unended.tar"), kNoMarker},
      {"bzip2 of a tar cut at an entry", readText(dir / "unended.tar.bz2"), kNoMarker},
      {"tar cut inside its marker", readText(dir / "half-marker.tar"), kNoMarker},
      {"bzip2 of a tar cut inside its marker", readText(dir / "half-marker.tar.bz2"), kNoMarker},
      {"an empty file's local header claiming bytes", readText(dir / "empty-claims.zip"),
       "Inconsistent uncompressed size: 0 in central directory, 600 in local header: damaged"},
      {"a link's local header giving a byte less", readText(dir / "link-cut.zip"),
       "Inconsistent compressed size: 7 in central directory, 6 in local header: damaged"},
      {"a streamed program's central record giving no packed bytes", readText(dir / "no-packed.zip"),
       "the data of ./QuillonVesper ends short of its size: damaged"},
      {"an empty file's central record claiming bytes", readText(dir / "record-claims.zip"),
       "the data of tools/empty ends short of its size: damaged"},
      {"a streamed file's central record giving fewer bytes", readText(dir / "record-short.zip"),
       "the data of tools/b runs past its size: damaged"},
  };
  for (const auto& c : cases) {
    writeText(dir / "package", c.bytes);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    fs::create_directory(out);
    std::string error;
    EXPECT_FALSE(update::extractPackage(dir / "package", out, error)) << c.name;
    EXPECT_EQ(error.rfind("the package could not be unpacked (", 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.name << ": " << error;
  }
}

// Catches the lexical containment rule letting a path climb out.
TEST(PackageUnpack, StaysInsideIsLexical) {
  for (const char* inside : {"a", "a/b", "./a", "a/../b", "a/./b/"}) EXPECT_TRUE(update::staysInside(inside)) << inside;
  for (const char* outside : {"", ".", "..", "../a", "a/../..", "a/../../b", "/a", "a\nb", "a\r"}) {
    EXPECT_FALSE(update::staysInside(outside)) << outside;
  }
}

// Catches downloads accepted from outside the release service's published
// files of this repository, or from beside an overriding service.
TEST(UpdateInstall, DownloadAddressRule) {
  unsetenv("PSQT_UPDATE_API");
  const std::string ours = "https://github.com/quernwright/Quillon_Vesper/releases/download/v1/p.zip";
  EXPECT_TRUE(update::checkDownloadAddress(ours));
  for (const std::string& bad : {std::string("https://evil.test/quernwright/Quillon_Vesper/releases/download/x"),
                                 "https://evil.test/" + ours, std::string("https://github.com/other/repo/releases/download/x"),
                                 std::string("https://github.com/quernwright/Quillon_Vesper/archive/x.zip"),
                                 std::string("")}) {
    EXPECT_FALSE(update::checkDownloadAddress(bad)) << bad;
  }
  setenv("PSQT_UPDATE_API", "http://127.0.0.1:1", 1);
  EXPECT_TRUE(update::checkDownloadAddress("http://127.0.0.1:1/x.zip"));
  EXPECT_FALSE(update::checkDownloadAddress("http://127.0.0.1:12/x.zip"));
  EXPECT_FALSE(update::checkDownloadAddress("http://127.0.0.1:1"));
  EXPECT_FALSE(update::checkDownloadAddress(ours));
  setenv("PSQT_UPDATE_API", "", 1);
  EXPECT_TRUE(update::checkDownloadAddress(ours));
  unsetenv("PSQT_UPDATE_API");
}

// Catches a wrong digest algorithm or text form.
TEST(UpdateInstall, Sha256Hex) {
  EXPECT_EQ(update::sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(update::sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Catches preconditions tested out of order or a development build that
// could overwrite itself (the test program's folder has no "tools").
TEST(UpdateInstall, PreconditionsInOrder) {
  update::Release r;
  std::string reason = "untouched";
  EXPECT_FALSE(update::canInstall(r, reason));
  EXPECT_EQ(reason, "no newer release");
  r.state = update::CheckState::Available;
  EXPECT_FALSE(update::canInstall(r, reason));
  EXPECT_EQ(reason, "the release has no package for this system");
  r.asset.name = update::kPackageName;
  EXPECT_FALSE(update::canInstall(r, reason));
  EXPECT_EQ(reason, "this is not an installed release (a development build)");
}

// Catches a rollback that loses the old file of a move that never happened,
// keeps a file that is new, or does not restore a moved-aside one.
TEST(UpdateInstall, RollbackRestoresEachKindOfMove) {
  TempDir dir;
  writeText(dir / "replaced", "new");
  writeText(dir / "replaced.old-update", "old");
  writeText(dir / "added", "new");
  writeText(dir / "not-yet", "old");  // its move aside never happened
  fs::create_directory(dir / "was-folder.old-update");
  writeText(dir / "was-folder.old-update/inner", "old inner");
  writeText(dir / "was-folder", "new file over a folder");
  const auto& p = dir.path();
  const std::vector<update::SwappedFile> swapped = {
      {p / "replaced", p / "replaced.old-update"},
      {p / "added", {}},
      {p / "not-yet", p / "not-yet.old-update"},
      {p / "was-folder", p / "was-folder.old-update"},
  };
  update::rollbackInstall(swapped);
  update::rollbackInstall(swapped);  // repeating changes nothing
  EXPECT_EQ(snapshot(p), (std::map<std::string, std::string>{{"replaced", "file - old"},
                                                             {"not-yet", "file - old"},
                                                             {"was-folder", "dir"},
                                                             {"was-folder/inner", "file - old inner"}}));
}

// Catches a journal that loses moves or folders, or lets a damaged one name
// paths outside the program folder.
TEST(UpdateInstall, JournalRoundTripAndDamage) {
  TempDir dir;
  update::InstallPlan plan;
  plan.newFolders = {"lib", "lib/sub"};
  plan.moves = {{"QuillonVesper", true}, {"lib/sub/x", false}};
  ASSERT_TRUE(update::writeJournal(dir / "j", plan));
  const std::optional<update::InstallPlan> read = update::readJournal(dir / "j");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->newFolders, plan.newFolders);
  ASSERT_EQ(read->moves.size(), 2u);
  EXPECT_EQ(read->moves[0].relative, "QuillonVesper");
  EXPECT_TRUE(read->moves[0].replaces);
  EXPECT_FALSE(read->moves[1].replaces);

  writeText(dir / "bad", "quillon-install-journal 1\nadd\t../../etc/x\nreplace\t/abs\nfolder\t..\nadd\tok\n");
  const std::optional<update::InstallPlan> damaged = update::readJournal(dir / "bad");
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->newFolders.empty());
  ASSERT_EQ(damaged->moves.size(), 1u);
  EXPECT_EQ(damaged->moves[0].relative, "ok");
  writeText(dir / "other", "something else\nadd\tok\n");
  EXPECT_FALSE(update::readJournal(dir / "other"));
  EXPECT_FALSE(update::readJournal(dir / "missing"));
}

update::Install waitForInstallEnd() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  update::Install s = update::installStatus();
  while (s.state != update::InstallState::Failed && s.state != update::InstallState::Installed &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    s = update::installStatus();
  }
  return s;
}

// Catches two installs at once, a launcher-managed install that still runs,
// and a failed install that cannot be tried again.
TEST(UpdateInstall, StartInstallRunsOneAtATime) {
  update::Release r;
  r.state = update::CheckState::Available;
  r.asset.name = update::kPackageName;
  setenv("BROOKMERE", "1", 1);
  update::startInstall(r);
  unsetenv("BROOKMERE");
  EXPECT_EQ(update::installStatus().state, update::InstallState::Idle);

  const std::string log = qvtest::captureLog([&] {
    // While one install is in flight a second start changes nothing and starts
    // no thread (the state is set here so that no timing decides it).
    update::setInstallStatus(update::InstallState::Downloading, 0.5f, "");
    update::startInstall(r);
    const update::Install held = update::installStatus();
    EXPECT_EQ(held.state, update::InstallState::Downloading);
    EXPECT_EQ(held.progress, 0.5f);
    update::setInstallStatus(update::InstallState::Idle, 0.0f, "");
    update::startInstall(r);
    const update::Install first = waitForInstallEnd();
    EXPECT_EQ(first.state, update::InstallState::Failed);
    EXPECT_EQ(first.progress, 0.0f);
    EXPECT_EQ(first.message, "this is not an installed release (a development build)");
    update::startInstall(r);
    EXPECT_EQ(waitForInstallEnd().state, update::InstallState::Failed);
  });
  size_t failures = 0;
  for (size_t at = log.find("update failed: "); at != std::string::npos; at = log.find("update failed: ", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 2u) << log;
}

}  // namespace
