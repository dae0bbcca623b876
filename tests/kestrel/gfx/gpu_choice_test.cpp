/*
 * Checks the functions that pick a surface format, a present mode, a texture size limit and a
 * WebGPU back end, using plain values and no device. The first three tests walk a table of inputs
 * and wanted results, while the back-end mapping is checked one value at a time. Surface
 * capabilities are built by hand from lists of formats and modes. The present-mode test also sets
 * the global vsync flag and back-end type, so it saves them first and puts them back at the end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kestrel/gfx/gpu.h"

namespace {

namespace gpu = kestrel::gpu;

// The result only points into the two vectors, so they must outlive its use. Temporaries such as
// `{}` passed inside the call to a chooser last until that whole expression ends.
WGPUSurfaceCapabilities caps_with(const std::vector<WGPUTextureFormat>& formats,
                                  const std::vector<WGPUPresentMode>& modes) {
  WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
  caps.formatCount = formats.size();
  caps.formats = formats.data();
  caps.presentModeCount = modes.size();
  caps.presentModes = modes.data();
  return caps;
}

// Catches configuring an sRGB surface, or picking a later format over the first usable one.
TEST(GpuChoice, SurfaceFormatTable) {
  using F = std::vector<WGPUTextureFormat>;
  // An sRGB format yields its plain counterpart even when that one is not offered. RGBA16Float is
  // passed over if an 8-bit format follows, but taken when it stands alone.
  const struct {
    F offered;
    WGPUTextureFormat want;
  } cases[] = {
      {{WGPUTextureFormat_BGRA8UnormSrgb, WGPUTextureFormat_BGRA8Unorm}, WGPUTextureFormat_BGRA8Unorm},
      {{WGPUTextureFormat_BGRA8UnormSrgb}, WGPUTextureFormat_BGRA8Unorm},
      {{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_RGBA8UnormSrgb}, WGPUTextureFormat_RGBA8Unorm},
      {{WGPUTextureFormat_RGBA16Float}, WGPUTextureFormat_RGBA16Float},
      {{}, WGPUTextureFormat_Undefined},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::choose_surface_format(caps_with(c.offered, {})), c.want);
  }
}

// Catches tearing modes under vsync, Mailbox on Metal, and no fallback to Fifo.
TEST(GpuChoice, PresentModeTable) {
  using M = std::vector<WGPUPresentMode>;
  // Fifo comes first and Mailbox last, so simply taking the first offered mode would fail the rows
  // that use this list.
  const M all = {WGPUPresentMode_Fifo, WGPUPresentMode_FifoRelaxed, WGPUPresentMode_Immediate,
                 WGPUPresentMode_Mailbox};
  const struct {
    bool vsync;
    WGPUBackendType backend;
    M offered;
    WGPUPresentMode want;
  } cases[] = {
      {true, WGPUBackendType_Vulkan, all, WGPUPresentMode_FifoRelaxed},
      {true, WGPUBackendType_Vulkan, {WGPUPresentMode_Mailbox}, WGPUPresentMode_Fifo},
      {false, WGPUBackendType_Vulkan, all, WGPUPresentMode_Mailbox},
      {false, WGPUBackendType_Metal, all, WGPUPresentMode_Immediate},
      {false, WGPUBackendType_Metal, {WGPUPresentMode_Mailbox}, WGPUPresentMode_Fifo},
      {false, WGPUBackendType_Vulkan, {}, WGPUPresentMode_Fifo},
  };
  const bool savedVsync = gpu::g_vsync;
  const WGPUBackendType savedBackend = gpu::g_backendType;
  for (const auto& c : cases) {
    gpu::g_vsync = c.vsync;
    gpu::g_backendType = c.backend;
    EXPECT_EQ(gpu::choose_present_mode(caps_with({}, c.offered)), c.want)
        << c.vsync << " " << c.backend;
  }
  // EXPECT_EQ carries on after a failure, so this restore is still reached; an ASSERT in the loop
  // could return early and leave a row's values behind for later tests.
  gpu::g_vsync = savedVsync;
  gpu::g_backendType = savedBackend;
}

// Catches KESTREL_MAX_TEXTURE_DIM raising the limit, small or malformed values
// being taken, and a zero adapter limit.
TEST(GpuChoice, MaxTextureSizeTable) {
  // The pair "255" and "256" fixes the lower bound: 255 is ignored and leaves 16384, 256 is taken.
  const struct {
    uint32_t adapter;
    const char* env;
    uint32_t want;
  } cases[] = {
      {16384, nullptr, 16384}, {16384, "255", 16384},  {16384, "4096", 4096},
      {16384, "32768", 16384}, {0, nullptr, 8192},      {16384, "256", 256},
      {16384, "4096x", 16384}, {16384, "-4096", 16384}, {16384, "", 16384},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::max_texture_size_for(c.adapter, c.env), c.want) << (c.env ? c.env : "null");
  }
}

// Catches a library back end mapped to the wrong WebGPU back end.
TEST(GpuChoice, BackendTypeTable) {
  EXPECT_EQ(gpu::backend_type(KestrelBackend_D3D11), WGPUBackendType_D3D11);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_D3D12), WGPUBackendType_D3D12);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_Metal), WGPUBackendType_Metal);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_Vulkan), WGPUBackendType_Vulkan);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_OpenGL), WGPUBackendType_OpenGL);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_OpenGLES), WGPUBackendType_OpenGLES);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_WebGPU), WGPUBackendType_WebGPU);
  // Default names no concrete back end, so it maps to Null.
  EXPECT_EQ(gpu::backend_type(KestrelBackend_Default), WGPUBackendType_Null);
  EXPECT_EQ(gpu::backend_type(KestrelBackend_Null), WGPUBackendType_Null);
  EXPECT_EQ(gpu::backend_type(static_cast<KestrelBackend>(42)), WGPUBackendType_Null);
}

}  // namespace
