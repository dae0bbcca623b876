#pragma once
// Pictures a test reads back with libpng's own reader.
#include <png.h>

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace qvtest {

// An RGB picture; empty when the file is not a valid PNG.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

inline Picture readPng(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  return {image.width, image.height, std::move(rgb)};
}

}  // namespace qvtest
