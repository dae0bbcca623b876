#include "util/file_util.h"

#include "tests/support/temp_dir.h"
#include "tests/support/text_files.h"

#include <SDL3/SDL_error.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qvtest::TempDir;
using qvtest::writeText;
namespace fs = std::filesystem;

// Catches argument checks done in the wrong order or with the wrong parameter name.
TEST(FileUtil, ExactIoArgumentChecks) {
  SDL_ClearError();
  EXPECT_TRUE(read_exact(reinterpret_cast<SDL_IOStream*>(1), nullptr, 0));

  EXPECT_FALSE(read_exact(nullptr, nullptr, 4));
  EXPECT_STREQ(SDL_GetError(), "Parameter 'stream' is invalid");
  EXPECT_FALSE(write_exact(nullptr, nullptr, 4));
  EXPECT_STREQ(SDL_GetError(), "Parameter 'stream' is invalid");

  char buffer[8];
  IoStreamHandle mem(SDL_IOFromMem(buffer, sizeof(buffer)));
  EXPECT_FALSE(read_exact(mem.get(), nullptr, 4));
  EXPECT_STREQ(SDL_GetError(), "Parameter 'dst' is invalid");
  EXPECT_FALSE(write_exact(mem.get(), nullptr, 4));
  EXPECT_STREQ(SDL_GetError(), "Parameter 'src' is invalid");

  EXPECT_FALSE(read_at(mem.get(), 1ull << 63, buffer, 1));
  EXPECT_STREQ(SDL_GetError(), "Read offset is too large");
  EXPECT_FALSE(write_at(mem.get(), ~0ull, buffer, 1));
  EXPECT_STREQ(SDL_GetError(), "Write offset is too large");
}

// Catches read_at/write_at ignoring the offset, and short reads reported as success.
TEST(FileUtil, PositionedIoIsExact) {
  TempDir dir;
  IoStreamHandle file = open_file(dir / "f.bin", "wb+");
  ASSERT_TRUE(file) << SDL_GetError();
  ASSERT_TRUE(write_at(file.get(), 0, "abcdefgh", 8));
  ASSERT_TRUE(write_at(file.get(), 2, "XY", 2));
  char out[4] = {};
  ASSERT_TRUE(read_at(file.get(), 1, out, 4));
  EXPECT_EQ(std::string(out, 4), "bXYe");
  EXPECT_FALSE(read_at(file.get(), 6, out, 4)) << "only 2 bytes remain";
}

// Catches an empty file mistaken for a failure and a missing file mistaken for empty.
TEST(FileUtil, ReadFileEmptyMissingAndWhole) {
  TempDir dir;
  writeText(dir / "empty", "");
  writeText(dir / "data", "hello");
  auto empty = read_file(dir / "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  auto data = read_file(dir / "data");
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(std::string(data->begin(), data->end()), "hello");

  SDL_ClearError();
  EXPECT_FALSE(read_file(dir / "missing").has_value());
  EXPECT_STRNE(SDL_GetError(), "");
}

// Catches write_file not creating parent folders or leaving a failing write unreported.
TEST(FileUtil, WriteFileCreatesParentsAndReportsFailure) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  ASSERT_TRUE(write_file(dir / "a/b//c.bin", bytes)) << SDL_GetError();
  EXPECT_EQ(read_file(dir / "a/b/c.bin"), bytes);

  // A parent that is a file cannot become a folder.
  writeText(dir / "plain", "x");
  SDL_ClearError();
  EXPECT_FALSE(write_file(dir / "plain/child.bin", bytes));
  EXPECT_STRNE(SDL_GetError(), "");
}

// Catches an existing folder or an empty path treated as an error.
TEST(FileUtil, CreateDirectory) {
  TempDir dir;
  EXPECT_TRUE(::create_directory(""));
  EXPECT_TRUE(::create_directory(dir / "x/y/z"));
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_TRUE(::create_directory(dir / "x/y/z"));
}

// Catches a wrong cut of the parent folder (separator runs, backslashes, no separator).
TEST(FileUtil, ParentFolder) {
  struct Case {
    const char* path;
    const char* parent;
  } cases[] = {
      {"a/b/c.bin", "a/b"}, {"a/b//c", "a/b"}, {"a\\b\\c", "a\\b"},
      {"c.bin", ""},        {"/c.bin", ""},     {"a/\\/c", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_folder_utf8(c.path), c.parent) << c.path;
  }
}

// Catches copy_stream reporting success when a write fails part-way.
TEST(FileUtil, CopyStream) {
  std::vector<std::uint8_t> src(200000);
  for (std::size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<std::uint8_t>(i * 7);
  }
  std::vector<std::uint8_t> big(src.size()), small(1000);
  IoStreamHandle in(SDL_IOFromConstMem(src.data(), src.size()));
  IoStreamHandle out(SDL_IOFromMem(big.data(), big.size()));
  ASSERT_TRUE(copy_stream(in.get(), out.get()));
  EXPECT_EQ(big, src);

  IoStreamHandle in2(SDL_IOFromConstMem(src.data(), src.size()));
  IoStreamHandle tooSmall(SDL_IOFromMem(small.data(), small.size()));
  EXPECT_FALSE(copy_stream(in2.get(), tooSmall.get()));
}

} // namespace
