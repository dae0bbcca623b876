/*
 * Builds test images by running libpng's write path into a byte vector. A caller fills a PngSpec,
 * whose rows must already be packed as its colour type and depth ask, and encode_png writes
 * header, optional palette and transparency, then the rows, in the order libpng needs. rgba_png
 * fills such a spec with a counting pattern and goes through the same encoder.
 */
#pragma once
// PNG files encoded in memory with libpng for the reader and loader tests.
#include <png.h>

#include <cstdint>
#include <vector>

namespace kestrel::test {

struct PngSpec {
  uint32_t width = 2, height = 2;
  int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  int bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> pixels;  // rows as the colour type and depth lay them out
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;  // tRNS entries
};

inline std::vector<uint8_t> encode_png(const PngSpec& spec) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so a failed encode frees both structs and gives an
  // empty vector, not a partial file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t length) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), int(spec.palette.size()));
  if (!spec.paletteAlpha.empty()) {
    png_set_tRNS(png, info, spec.paletteAlpha.data(), int(spec.paletteAlpha.size()), nullptr);
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  const size_t rowBytes = png_get_rowbytes(png, info);
  // Adam7 takes seven passes and libpng wants every row in each of them; without interlacing there
  // is one pass.
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < spec.height; ++y) png_write_row(png, spec.pixels.data() + y * rowBytes);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A plain RGBA8 image whose texel i is (i, i + 1, i + 2, 255).
inline std::vector<uint8_t> rgba_png(uint32_t width, uint32_t height) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  // The bytes wrap at 256: texel 255 is (255, 0, 1, 255).
  for (uint32_t i = 0; i < width * height; ++i) {
    spec.pixels.insert(spec.pixels.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2), 255});
  }
  return encode_png(spec);
}

}  // namespace kestrel::test
