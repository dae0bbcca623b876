// Each present shader on a pattern image against a CPU reference written here
// from the formulas: copies exact, filters within a few units of 255 (the
// GPU's filtering weights are fixed-point), and the whole present into a
// target letterboxed and cropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kestrel/gfx/fullscreen_pass.h"
#include "kestrel/gfx/library.h"
#include "kestrel/gfx/present.h"
#include "kestrel/gfx/render_worker.h"
#include "tests/kestrel/gfx/gpu_fixture.h"
#include "tests/support/webgpu_test_device.h"

namespace {

namespace gfx = kestrel::gfx;
namespace gpu = kestrel::gpu;
using Color = std::array<double, 3>;
using qvtest::WebGpuTestDevice;

// RGB in 0..1 (alpha is always 1), one texel per entry, rows top to bottom.
struct Image {
  int w = 0, h = 0;
  std::vector<Color> texels;

  const Color& at(int x, int y) const {
    return texels[size_t(std::clamp(y, 0, h - 1)) * w + size_t(std::clamp(x, 0, w - 1))];
  }
};

Color operator+(Color a, const Color& b) {
  for (int i = 0; i < 3; ++i) a[i] += b[i];
  return a;
}
Color operator*(Color a, double s) {
  for (double& v : a) v *= s;
  return a;
}
Color clamp01(Color c) {
  for (double& v : c) v = std::clamp(v, 0.0, 1.0);
  return c;
}

// Values on the 8-bit grid the texture stores.
Image make_image(int w, int h, const std::function<Color(int, int)>& f) {
  Image image{w, h, {}};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Color c = clamp01(f(x, y));
      for (double& v : c) v = std::round(v * 255.0) / 255.0;
      image.texels.push_back(c);
    }
  }
  return image;
}

// Smooth waves, hard-edged bands and noise: every filter meets every kind of detail.
Image pattern(int w, int h) {
  std::mt19937 rng(uint32_t(w * 131 + h));
  return make_image(w, h, [&](int x, int y) {
    return Color{0.5 + 0.5 * std::sin(x * 0.7 + y * 0.3), ((x / 4 + y / 3) % 2) ? 0.9 : 0.1,
                 double(rng() % 256) / 255.0};
  });
}

Color bilinear(const Image& img, double u, double v) {
  const double x = u * img.w - 0.5, y = v * img.h - 0.5;
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const double fx = x - x0, fy = y - y0;
  return img.at(x0, y0) * ((1 - fx) * (1 - fy)) + img.at(x0 + 1, y0) * (fx * (1 - fy)) +
         img.at(x0, y0 + 1) * ((1 - fx) * fy) + img.at(x0 + 1, y0 + 1) * (fx * fy);
}

double luma(const Color& c) { return c[0] * 0.299 + c[1] * 0.587 + c[2] * 0.114; }

struct Crop {
  double x0 = 0, y0 = 0, x1 = 1, y1 = 1;
};

// The source coordinate of target pixel (x, y) through the crop.
std::array<double, 2> crop_uv(const Crop& c, int x, int y, int w, int h) {
  return {c.x0 + (x + 0.5) / w * (c.x1 - c.x0), c.y0 + (y + 0.5) / h * (c.y1 - c.y0)};
}

Image reference_bilinear(const Image& src, int w, int h, const Crop& crop) {
  return make_image(w, h, [&](int x, int y) {
    const auto uv = crop_uv(crop, x, y, w, h);
    return bilinear(src, uv[0], uv[1]);
  });
}

// Catmull-Rom as a plain 4 x 4 convolution of clamped texels.
Image reference_bicubic(const Image& src, int w, int h, const Crop& crop) {
  const auto weights = [](double f) {
    return std::array<double, 4>{(-0.5 * f * f * f + f * f - 0.5 * f), (1.5 * f * f * f - 2.5 * f * f + 1),
                                 (-1.5 * f * f * f + 2 * f * f + 0.5 * f), (0.5 * f * f * f - 0.5 * f * f)};
  };
  return make_image(w, h, [&](int x, int y) {
    const auto uv = crop_uv(crop, x, y, w, h);
    const double px = uv[0] * src.w - 0.5, py = uv[1] * src.h - 0.5;
    const int ix = int(std::floor(px)), iy = int(std::floor(py));
    const auto wx = weights(px - ix), wy = weights(py - iy);
    Color sum{};
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) sum = sum + src.at(ix - 1 + i, iy - 1 + j) * (wx[i] * wy[j]);
    return clamp01(sum);
  });
}

// The covered span of a target pixel, texel by texel up to 16 per axis; a
// wider span takes 16 taps spread evenly over it.
Image reference_area(const Image& src, int w, int h, const Crop& crop) {
  const auto taps = [](double lo, double hi) {
    std::vector<std::pair<int, double>> out;
    const double first = std::floor(lo), count = std::ceil(hi) - first;
    const int n = int(std::min(count, 16.0));
    for (int k = 0; k < n; ++k) {
      const double t = count <= 16 ? first + k : first + std::floor((k + 0.5) * count / 16.0);
      out.push_back({int(t), std::max(std::min(hi, t + 1) - std::max(lo, t), 0.0)});
    }
    return out;
  };
  return make_image(w, h, [&](int x, int y) {
    const double sx = src.w, sy = src.h;
    const double lox = (crop.x0 + std::clamp(x / double(w), 0.0, 1.0) * (crop.x1 - crop.x0)) * sx;
    const double hix = (crop.x0 + std::clamp((x + 1) / double(w), 0.0, 1.0) * (crop.x1 - crop.x0)) * sx;
    const double loy = (crop.y0 + std::clamp(y / double(h), 0.0, 1.0) * (crop.y1 - crop.y0)) * sy;
    const double hiy = (crop.y0 + std::clamp((y + 1) / double(h), 0.0, 1.0) * (crop.y1 - crop.y0)) * sy;
    Color sum{};
    double total = 0;
    for (const auto& [ty, wy] : taps(loy, hiy)) {
      for (const auto& [tx, wx] : taps(lox, hix)) {
        sum = sum + src.at(tx, ty) * (wx * wy);
        total += wx * wy;
      }
    }
    return sum * (1.0 / std::max(total, 0.000001));
  });
}

Image reference_fxaa(const Image& src) {
  const double sx = 1.0 / src.w, sy = 1.0 / src.h;
  return make_image(src.w, src.h, [&](int x, int y) {
    const double u = (x + 0.5) * sx, v = (y + 0.5) * sy;
    const Color m = bilinear(src, u, v);
    const double lm = luma(m);
    const double nw = luma(bilinear(src, u - sx, v - sy)), ne = luma(bilinear(src, u + sx, v - sy));
    const double sw = luma(bilinear(src, u - sx, v + sy)), se = luma(bilinear(src, u + sx, v + sy));
    const double lo = std::min({lm, nw, ne, sw, se}), hi = std::max({lm, nw, ne, sw, se});
    if (hi - lo < std::max(0.0312, hi * 0.125)) return m;
    double dx = (sw + se) - (nw + ne), dy = (nw + sw) - (ne + se);
    const double bias = std::max((nw + ne + sw + se) * 0.03125, 1.0 / 128.0);
    const double scale = 1.0 / (std::min(std::abs(dx), std::abs(dy)) + bias);
    dx = std::clamp(dx * scale, -8.0, 8.0) * sx;
    dy = std::clamp(dy * scale, -8.0, 8.0) * sy;
    const Color inner = (bilinear(src, u - dx / 6, v - dy / 6) + bilinear(src, u + dx / 6, v + dy / 6)) * 0.5;
    const Color outer = inner * 0.5 + (bilinear(src, u - dx / 2, v - dy / 2) + bilinear(src, u + dx / 2, v + dy / 2)) * 0.25;
    const double lo2 = luma(outer);
    return lo2 < lo || lo2 > hi ? inner : outer;
  });
}

Color simulate(const Color& c, uint32_t kind) {
  static const double kMatrices[3][3][3] = {
      {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}},
      {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}},
      {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}};
  const auto& m = kMatrices[kind == 1 ? 0 : kind == 2 ? 1 : 2];
  Color out{};
  for (int r = 0; r < 3; ++r) out[r] = m[r][0] * c[0] + m[r][1] * c[1] + m[r][2] * c[2];
  return out;
}

Image reference_final(const Image& src, const PostProcessSettings& s) {
  const gpu::PostUniforms u = gpu::pack_post_uniforms(uint32_t(src.w), uint32_t(src.h), s);
  return make_image(src.w, src.h, [&](int x, int y) {
    Color e = src.at(x, y);
    if (u.flags & gpu::PostFlag_Sharpen) {
      const Color &a = src.at(x - 1, y - 1), &b = src.at(x, y - 1), &c = src.at(x + 1, y - 1);
      const Color &d = src.at(x - 1, y), &f = src.at(x + 1, y);
      const Color &g = src.at(x - 1, y + 1), &h = src.at(x, y + 1), &i = src.at(x + 1, y + 1);
      Color out{};
      for (int k = 0; k < 3; ++k) {
        const double mnX = std::min({d[k], e[k], f[k], b[k], h[k]}), mxX = std::max({d[k], e[k], f[k], b[k], h[k]});
        const double mn = mnX + std::min(mnX, std::min({a[k], c[k], g[k], i[k]}));
        const double mx = mxX + std::max(mxX, std::max({a[k], c[k], g[k], i[k]}));
        const double amp = std::sqrt(std::clamp(std::min(mn, 2 - mx) / std::max(mx, 0.00001), 0.0, 1.0));
        const double w = amp * u.sharpPeak;
        out[k] = std::clamp(((b[k] + d[k] + f[k] + h[k]) * w + e[k]) / (1 + 4 * w), 0.0, 1.0);
      }
      e = out;
    }
    if (u.flags & gpu::PostFlag_Colour) {
      for (double& v : e) v = std::pow(std::max((v - 0.5) * u.contrast + 0.5 + u.brightness, 0.0), u.invGamma);
      const double grey = e[0] * 0.2126 + e[1] * 0.7152 + e[2] * 0.0722;
      for (double& v : e) v = std::clamp(grey + (v - grey) * u.saturation, 0.0, 1.0);
    }
    if (u.flags & gpu::PostFlag_ColourBlind) {
      Color lin = e;
      for (double& v : lin) v = std::pow(std::max(v, 0.0), 2.2);
      const Color sim = simulate(lin, u.colorblind);
      const Color err{lin[0] - sim[0], lin[1] - sim[1], lin[2] - sim[2]};
      const Color shift = u.colorblind == 3 ? Color{err[0] + 0.7 * err[2], err[1] + 0.7 * err[2], 0}
                                            : Color{0, err[1] + 0.7 * err[0], err[2] + 0.7 * err[0]};
      for (int k = 0; k < 3; ++k) e[k] = std::pow(std::clamp(lin[k] + shift[k] * u.colorblindStrength, 0.0, 1.0), 1 / 2.2);
    }
    return e;
  });
}

// Largest difference in units of 1/255 between the GPU's RGBA8 output and the
// reference, with where it is; an alpha other than 255 counts in full.
struct Difference {
  double worst = 0;
  int x = -1, y = -1;
};
Difference compare(const std::vector<uint8_t>& out, const Image& ref) {
  Difference d;
  if (out.size() != size_t(ref.w) * ref.h * 4) return {1e9, -1, -1};
  for (int y = 0; y < ref.h; ++y) {
    for (int x = 0; x < ref.w; ++x) {
      const uint8_t* p = &out[(size_t(y) * ref.w + x) * 4];
      double e = std::abs(255.0 - p[3]);
      for (int k = 0; k < 3; ++k) e = std::max(e, std::abs(p[k] - ref.at(x, y)[k] * 255.0));
      if (e > d.worst) d = {e, x, y};
    }
  }
  return d;
}

::testing::AssertionResult within(const std::vector<uint8_t>& out, const Image& ref, double tolerance) {
  const Difference d = compare(out, ref);
  if (d.worst <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "difference " << d.worst << " at (" << d.x << ", " << d.y << ")";
}

class PresentShaders : public testing::Test {
 protected:
  static void TearDownTestSuite() { device_.reset(); }

  void SetUp() override {
    kestrel_test::isolate_environment();
    if (!kestrel_test::cpu_adapter_allowed()) GTEST_SKIP() << "PSQT_CPU_GPU not set: no usable adapter here";
    if (!device_) {
      std::string why;
      device_ = WebGpuTestDevice::create(why);
      ASSERT_TRUE(device_) << why;
    }
    kestrel::log_config() = {0, kestrel_test::LogCapture::record};
    gpu::g_instance = device_->instance();
    gpu::g_device = device_->device();
    gpu::g_queue = device_->queue();
    gpu::g_graphicsConfig.surfaceConfiguration.format = WGPUTextureFormat_RGBA8Unorm;
    gpu::create_xfb_copy_pipelines();
    gpu::create_present_resample_pipeline();
    gpu::create_post_process_pipelines();
    gfx::render_worker::start();
    started_ = true;
  }

  void TearDown() override {
    if (started_) {
      gfx::render_worker::flush();
      gfx::render_worker::stop();
      for (gpu::TextureWithSampler& t : textures_) t.release();
      gpu::g_renderTexture.release();
      gpu::release_present_pipelines();
      EXPECT_TRUE(device_->uncaptured_errors().empty()) << device_->uncaptured_errors().front();
    }
    kestrel_set_crop_rect(0, 0, 1, 1);
    kestrel_set_resample_mode(0);
    gpu::g_graphicsConfig = {};
    gpu::g_instance = nullptr;
    gpu::g_device = nullptr;
    gpu::g_queue = nullptr;
    kestrel::log_config() = {};
  }

  // A render texture holding `image` (owned by the test).
  const gpu::TextureWithSampler& upload(const Image& image) {
    gpu::TextureWithSampler& t = textures_.emplace_back(gpu::create_render_texture(image.w, image.h, false));
    std::vector<uint8_t> bytes;
    for (const Color& c : image.texels) {
      for (double v : c) bytes.push_back(uint8_t(std::lround(v * 255)));
      bytes.push_back(255);
    }
    WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
    destination.texture = t.texture;
    WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
    layout.bytesPerRow = uint32_t(image.w) * 4;
    layout.rowsPerImage = uint32_t(image.h);
    const WGPUExtent3D size{uint32_t(image.w), uint32_t(image.h), 1};
    wgpuQueueWriteTexture(gpu::g_queue, &destination, bytes.data(), bytes.size(), &layout, &size);
    return t;
  }

  const gpu::TextureWithSampler& target(int w, int h) {
    return textures_.emplace_back(gpu::create_render_texture(uint32_t(w), uint32_t(h), false));
  }

  // Encodes on the render worker, as presentation does, and waits for the GPU.
  void on_worker(const std::function<void(WGPUCommandEncoder)>& encode) {
    bool submitted = false;
    gfx::render_worker::post_task([&] {
      WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu::g_device, nullptr);
      encode(encoder);
      submitted = device_->submit(encoder);
      wgpuCommandEncoderRelease(encoder);
    });
    gfx::render_worker::flush();
    ASSERT_TRUE(submitted);
  }

  // The pipeline drawn once over the whole of `to`.
  static void blit(WGPUCommandEncoder encoder, WGPURenderPipeline pipeline, WGPUBindGroup group,
                   const gpu::TextureWithSampler& to) {
    gfx::encode_fullscreen_pass(encoder, "Test blit", to.view, pipeline, group);
  }

  std::vector<uint8_t> read(const gpu::TextureWithSampler& t) {
    return device_->read_rgba8(t.texture, t.size.width, t.size.height);
  }

  // The resample pass from `source` to a w x h target through `crop`.
  std::vector<uint8_t> resample(const gpu::TextureWithSampler& source, uint32_t mode, int w, int h,
                                const Crop& crop = {}) {
    kestrel_set_resample_mode(mode);
    kestrel_set_crop_rect(float(crop.x0), float(crop.y0), float(crop.x1), float(crop.y1));
    const gpu::TextureWithSampler* out = nullptr;
    on_worker([&](WGPUCommandEncoder e) {
      out = &gpu::present_resample_pass(e, {0, 0, float(w), float(h), 0, 1}, source);
    });
    return out ? read(*out) : std::vector<uint8_t>{};
  }

  std::vector<uint8_t> final_pass(const gpu::TextureWithSampler& source, const PostProcessSettings& settings) {
    const gpu::TextureWithSampler& to = target(int(source.size.width), int(source.size.height));
    on_worker([&](WGPUCommandEncoder e) {
      const gfx::BindGroupRef group = gpu::final_pass(source, settings);
      blit(e, gpu::final_pipeline(), group.get(), to);
    });
    return read(to);
  }

  static inline std::unique_ptr<WebGpuTestDevice> device_;
  std::deque<gpu::TextureWithSampler> textures_;
  bool started_ = false;
};

std::vector<uint8_t> bytes_of(const Image& image) {
  std::vector<uint8_t> out;
  for (const Color& c : image.texels) {
    for (double v : c) out.push_back(uint8_t(std::lround(v * 255)));
    out.push_back(255);
  }
  return out;
}

// Catches a copy that filters, shifts or loses alpha: the plain blit, the
// neutral final pass and area resampling at scale 1 reproduce the source.
TEST_F(PresentShaders, CopiesReproduceTheSourceExactly) {
  const Image src = pattern(37, 29);
  const gpu::TextureWithSampler& source = upload(src);
  const gpu::TextureWithSampler& copy = target(37, 29);
  on_worker([&](WGPUCommandEncoder e) {
    const gfx::BindGroupRef group = gpu::xfb_copy_bind_group(source);
    blit(e, gpu::xfb_copy_pipeline(), group.get(), copy);
  });
  EXPECT_EQ(read(copy), bytes_of(src));
  EXPECT_EQ(final_pass(source, PostProcessSettings{}), bytes_of(src));
  EXPECT_EQ(resample(source, kestrel::ResampleMode_Area, 37, 29), bytes_of(src));
}

// Catches a wrong crop mapping or texel-centre offset in bilinear resampling.
TEST_F(PresentShaders, BilinearResampleFollowsTheCrop) {
  const Image src = pattern(37, 29);
  const Crop crop{0.1, 0.05, 0.9, 0.95};
  EXPECT_TRUE(within(resample(upload(src), kestrel::ResampleMode_Bilinear, 53, 41, crop),
                     reference_bilinear(src, 53, 41, crop), 2));
}

// Catches area weights that do not follow each pixel's footprint.
TEST_F(PresentShaders, AreaResampleAveragesTheFootprint) {
  const Image src = pattern(37, 29);
  const Crop crop{0.05, 0.1, 0.95, 1.0};
  EXPECT_TRUE(within(resample(upload(src), kestrel::ResampleMode_Area, 15, 11, crop),
                     reference_area(src, 15, 11, crop), 1));
}

// Beyond 16:1 a pixel covers more texels than it may read: its 16 taps per
// axis must spread over the whole footprint. Checkers of 16 x 16 texels under
// 32 x 32 footprints average to grey; taps bunched in the top-left corner would
// see one square and give black or white.
TEST_F(PresentShaders, AreaResampleBeyond16To1SpreadsItsTaps) {
  const Image checker = make_image(640, 480, [](int x, int y) {
    const double v = ((x / 16 + y / 16) % 2) ? 1.0 : 0.0;
    return Color{v, v, v};
  });
  const std::vector<uint8_t> out = resample(upload(checker), kestrel::ResampleMode_Area, 20, 15);
  EXPECT_TRUE(within(out, reference_area(checker, 20, 15, {}), 1));
  ASSERT_FALSE(out.empty());
  EXPECT_NEAR(out[0], 128, 2);
  EXPECT_TRUE(within(resample(upload(pattern(600, 500)), kestrel::ResampleMode_Area, 23, 17),
                     reference_area(pattern(600, 500), 23, 17, {}), 1));
}

// Catches bicubic weights or tap positions off the Catmull-Rom kernel.
TEST_F(PresentShaders, BicubicResampleIsCatmullRom) {
  const Image src = pattern(37, 29);
  const Crop crop{0.1, 0.1, 0.8, 0.9};
  EXPECT_TRUE(within(resample(upload(src), kestrel::ResampleMode_Bicubic, 61, 47, crop),
                     reference_bicubic(src, 61, 47, crop), 3));
}

// Catches FXAA that blurs flat areas or misses edges, against its formula.
TEST_F(PresentShaders, FxaaSmoothsEdgesAndLeavesFlatAreas) {
  const Image src = make_image(40, 32, [](int x, int y) {
    const bool inside = x + 2 * y < 50 && x > 6;
    return inside ? Color{0.95, 0.9, 0.2} : Color{0.1, 0.15, 0.3};
  });
  const gpu::TextureWithSampler& source = upload(src);
  const gpu::TextureWithSampler* out = nullptr;
  on_worker([&](WGPUCommandEncoder e) { out = &gpu::fxaa_pass(e, source); });
  ASSERT_NE(out, nullptr);
  const std::vector<uint8_t> pixels = read(*out);
  const Image ref = reference_fxaa(src);
  EXPECT_TRUE(within(pixels, ref, 3));
  EXPECT_TRUE(compare(pixels, src).worst > 20);  // edges did change
  EXPECT_EQ(pixels[(size_t(30) * 40 + 38) * 4], 26);  // far from the edge: untouched
}

// Catches sharpening, colour adjustment or colour-blind correction off its
// formula, or a flag that runs a step the settings did not ask for.
TEST_F(PresentShaders, FinalPassMatchesItsFormulas) {
  const Image src = pattern(37, 29);
  const gpu::TextureWithSampler& source = upload(src);
  struct Case {
    const char* name;
    PostProcessSettings settings;
  };
  std::vector<Case> cases;
  PostProcessSettings s;
  s.sharpness = 0.6f;
  cases.push_back({"sharpen", s});
  s = {};
  s.brightness = 0.05f;
  s.contrast = 1.3f;
  s.gamma = 1.5f;
  s.saturation = 0.5f;
  cases.push_back({"colour", s});
  for (uint32_t mode = 1; mode <= 3; ++mode) {
    s = {};
    s.colorBlindMode = mode;
    s.colorBlindStrength = 0.8f;
    cases.push_back({"colour blind", s});
  }
  s.sharpness = 1.0f;
  s.brightness = -0.1f;
  s.saturation = 1.4f;
  cases.push_back({"all", s});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(c.settings.colorBlindMode));
    EXPECT_TRUE(within(final_pass(source, c.settings), reference_final(src, c.settings), 2));
  }
  // Grey has no colour-blind error: the correction leaves it as it was.
  const Image grey = make_image(4, 4, [](int x, int) { return Color{x / 3.0, x / 3.0, x / 3.0}; });
  s = {};
  s.colorBlindMode = 2;
  EXPECT_TRUE(within(final_pass(upload(grey), s), grey, 1));
}

// Catches a present that is not letterboxed and cropped as the settings say:
// a 40 x 30 frame (red left, blue right) in a 100 x 50 target sits at x 16
// to 83 with black bars; cropped to its right half it is blue throughout.
TEST_F(PresentShaders, PresentLetterboxesAndCropsIntoTheTarget) {
  gpu::g_renderTexture = gpu::create_render_texture(40, 30, false);
  const Image frame = make_image(40, 30, [](int x, int) { return x < 20 ? Color{1, 0, 0} : Color{0, 0, 1}; });
  const gpu::TextureWithSampler& staged = upload(frame);
  const gpu::TextureWithSampler& screen = target(100, 50);
  gpu::PresentFrame present;
  present.rect = gpu::letterbox_rect(100, 50, 40, 30);
  const auto draw = [&] {
    on_worker([&](WGPUCommandEncoder e) {
      WGPUTexelCopyTextureInfo from = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT, to = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
      from.texture = staged.texture;
      to.texture = gpu::g_renderTexture.texture;
      const WGPUExtent3D size{40, 30, 1};
      wgpuCommandEncoderCopyTextureToTexture(e, &from, &to, &size);
      gpu::encode_present(e, present, screen.view, 100, 50);
    });
    return read(screen);
  };
  const auto pixel = [](const std::vector<uint8_t>& p, int x, int y) {
    const uint8_t* q = &p[(size_t(y) * 100 + x) * 4];
    return std::array<int, 3>{q[0], q[1], q[2]};
  };
  std::vector<uint8_t> out = draw();
  EXPECT_EQ(pixel(out, 10, 25), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(pixel(out, 30, 25), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(pixel(out, 70, 25), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pixel(out, 90, 25), (std::array<int, 3>{0, 0, 0}));

  kestrel_set_crop_rect(0.5f, 0.0f, 1.0f, 1.0f);
  present.settings.antiAlias = 1;
  present.settings.sharpness = 0.5f;  // FXAA and the final pass on flat colour change nothing
  out = draw();
  EXPECT_EQ(pixel(out, 30, 25), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pixel(out, 80, 25), (std::array<int, 3>{0, 0, 255}));
  EXPECT_EQ(pixel(out, 90, 25), (std::array<int, 3>{0, 0, 0}));
}

}  // namespace
