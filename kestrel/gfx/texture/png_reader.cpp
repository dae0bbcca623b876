/*
 * Decodes a PNG from memory or from an open file into a single RGBA8 level. Both loaders wrap
 * their input in a PngSource and hand it to load_png_from, which creates the libpng state, runs
 * decode and frees the state again. libpng reports errors by jumping back into decode, which turns
 * them into a DecodeStep, so cleanup happens in one place whatever the outcome.
 */
#include "kestrel/gfx/texture/png_reader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "kestrel/gfx/texture/texture_caps.h"
#include "kestrel/log.h"
#include "util/file_util.h"

namespace kestrel::gfx {
namespace {

constexpr LogModule PngLog{"kestrel::gfx::png"};

// Bytes in memory, or a file read as libpng asks, so that nothing past the
// image's end is ever read.
struct PngSource {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  // Borrowed: load_png_file keeps the handle open until the decode is over. When set, data, size
  // and position are not used.
  SDL_IOStream* file = nullptr;
};

// What a decode fills. The caller owns it, so that no object with a
// destructor lives in the frames libpng's error jump leaves.
struct PngImage {
  uint32_t width = 0;
  uint32_t height = 0;
  size_t rowBytes = 0;
  TexelBuffer pixels;
  std::vector<png_bytep> rows;
};

enum class DecodeStep { Done, LibpngError, NoHeader, Refused };

// libpng takes a return as success, so this either delivers exactly length bytes or leaves through
// png_error.
void png_read_callback(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (source->file) {
    if (!read_exact(source->file, out, length)) png_error(png, "unexpected end of file");
    return;
  }
  // position never passes size, so the subtraction cannot wrap, while position + length could.
  if (source->size - source->position < length) png_error(png, "unexpected end of data");
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

// libpng's texts go to the module's log; the error handler must not return.
void png_error_to_log(png_structp png, png_const_charp message) {
  PngLog.error("libpng: {}", message);
  // Lands at the setjmp in decode, which returns LibpngError.
  png_longjmp(png, 1);
}

void png_warning_to_log(png_structp, png_const_charp message) { PngLog.debug("libpng: {}", message); }

bool size_allowed(uint32_t width, uint32_t height) {
  const uint32_t largest = max_image_dimension();
  if (width > largest || height > largest) {
    PngLog.error("PNG of {}x{} is larger than the largest texture ({})", width, height, largest);
    return false;
  }
  return true;
}

DecodeStep decode(png_structp png, png_infop info, PngImage& image) {
  // Errors in the libpng calls below come back here. Locals changed since setjmp may hold anything
  // by then, so this path reads none of them and leaves the freeing to the caller.
  if (setjmp(png_jmpbuf(png))) return DecodeStep::LibpngError;
  const uint32_t largest = max_image_dimension();
  // Makes libpng itself raise an error on a larger header, inside png_read_info.
  png_set_user_limits(png, largest, largest);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0, compression = 0, filter = 0;
  if (!png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, &interlace, &compression, &filter)) {
    return DecodeStep::NoHeader;
  }
  if (!size_allowed(width, height)) return DecodeStep::Refused;

  // Together these give four bytes per pixel for every kind of PNG: grey becomes RGB, palettes,
  // low bit depths and transparency chunks are expanded, 16-bit samples are cut to 8, and alpha is
  // 255 where the image has none.
  png_set_gray_to_rgb(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_expand(png);
  png_set_strip_16(png);
  // Must follow the transforms and precede png_get_rowbytes, which then describes the output: a
  // 16-bit RGB row of 100 pixels counts 400 bytes, not 600.
  png_read_update_info(png, info);

  image.width = width;
  image.height = height;
  image.rowBytes = png_get_rowbytes(png, info);
  // Computed in 64 bits so that the product cannot wrap before it is compared with the limit.
  const uint64_t total = uint64_t{image.rowBytes} * height;
  if (image.rowBytes != size_t{width} * 4 || total > kMaxImageBytes) {
    PngLog.error("PNG of {}x{} decodes to {} bytes per row, refused", width, height, image.rowBytes);
    return DecodeStep::Refused;
  }
  image.pixels = TexelBuffer::zeroed(total);
  if (image.pixels.empty()) return DecodeStep::Refused;
  image.rows.resize(height);
  // Rows lie back to back in one buffer. libpng needs them all at once because an interlaced image
  // passes over them several times.
  for (uint32_t y = 0; y < height; ++y) image.rows[y] = image.pixels.data() + size_t{y} * image.rowBytes;

  png_read_image(png, image.rows.data());
  // Reads on to the end chunk, so a file cut off after its pixels still fails.
  png_read_end(png, nullptr);
  return DecodeStep::Done;
}

std::optional<ConvertedTexture> load_png_from(PngSource source) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_to_log, png_warning_to_log);
  if (!png) {
    PngLog.error("png_create_read_struct failed");
    return std::nullopt;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    PngLog.error("png_create_info_struct failed");
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  // libpng keeps this address; source is a parameter and outlives the state destroyed below.
  png_set_read_fn(png, &source, png_read_callback);
  PngImage image;
  const DecodeStep step = decode(png, info, image);
  png_destroy_read_struct(&png, &info, nullptr);

  switch (step) {
    case DecodeStep::LibpngError: PngLog.error("libpng encountered an error"); return std::nullopt;
    case DecodeStep::NoHeader: PngLog.error("libpng unable to read IHDR"); return std::nullopt;
    case DecodeStep::Refused: return std::nullopt;
    case DecodeStep::Done: break;
  }
  ConvertedTexture texture;
  texture.format = WGPUTextureFormat_RGBA8Unorm;
  texture.width = image.width;
  texture.height = image.height;
  texture.mipCount = 1;
  texture.data = std::move(image.pixels);
  return texture;
}

}  // namespace

std::optional<ConvertedTexture> load_png(std::span<const uint8_t> bytes) {
  return load_png_from(PngSource{bytes.data(), bytes.size()});
}

std::optional<ConvertedTexture> load_png_file(const std::filesystem::path& path) {
  const IoStreamHandle file = open_file(path, "rb");
  if (!file) {
    PngLog.error("failed to open file: {}", path_to_utf8(path));
    return std::nullopt;
  }
  const int64_t size = SDL_GetIOSize(file.get());
  // SDL gives a negative size on failure, which is refused as well.
  if (size < 0 || uint64_t(size) > kMaxImageFileBytes) {
    PngLog.error("PNG file {} of {} bytes is larger than an image may be, refused", path_to_utf8(path), size);
    return std::nullopt;
  }
  PngSource source;
  source.file = file.get();
  return load_png_from(source);
}

}  // namespace kestrel::gfx
