// The font textures' road to the renderer: what the main thread hands over
// reaches the back end's own copy, creates and later updates alike.
#include <SDL3/SDL_render.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>

#include <array>
#include <cstring>

#include "kestrel/imgui/imgui_state.h"

namespace {

namespace detail = kestrel::imgui::detail;

// The pixel of an RGBA32 surface.
std::array<uint8_t, 4> pixel_at(SDL_Surface* surface, int x, int y) {
  std::array<uint8_t, 4> rgba{};
  std::memcpy(rgba.data(), static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
  return rgba;
}

// Catches a part of a font texture updated after its creation (the glyphs of
// text drawn later) that never reaches the SDL renderer's copy: that back end
// uploads the texture's list of updated boxes, not the one box around them,
// so on the Null back end the menu's text was missing.
TEST(ImGuiTextures, UpdatesReachTheSdlRenderersCopy) {
  SDL_Surface* target = SDL_CreateSurface(8, 8, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(target, nullptr) << SDL_GetError();
  SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(target);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  ImGui::CreateContext();
  ASSERT_TRUE(ImGui_ImplSDLRenderer3_Init(renderer));
  detail::state().usingSdlRenderer = true;

  ImTextureData tex;
  tex.Create(ImTextureFormat_RGBA32, 8, 8);
  tex.UniqueID = 4242;
  ImVector<ImTextureData*> textures;
  textures.push_back(&tex);
  detail::apply_texture_requests(detail::take_texture_requests(&textures));
  for (int y = 2; y < 6; ++y)
    for (int x = 2; x < 6; ++x) std::memcpy(tex.GetPixelsAt(x, y), "\xff\x00\x00\xff", 4);
  tex.UpdateRect = {2, 2, 4, 4};
  tex.Updates.push_back(tex.UpdateRect);
  tex.SetStatus(ImTextureStatus_WantUpdates);
  detail::apply_texture_requests(detail::take_texture_requests(&textures));

  auto* copy = reinterpret_cast<SDL_Texture*>(detail::mirrored_texture(tex.UniqueID));
  ASSERT_NE(copy, nullptr);
  SDL_SetTextureBlendMode(copy, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(copy, SDL_SCALEMODE_NEAREST);
  ASSERT_TRUE(SDL_RenderTexture(renderer, copy, nullptr, nullptr)) << SDL_GetError();
  SDL_RenderPresent(renderer);
  EXPECT_EQ(pixel_at(target, 3, 3), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel_at(target, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));

  detail::destroy_mirrored_textures();
  ImGui_ImplSDLRenderer3_Shutdown();
  ImGui::DestroyContext();
  detail::state() = detail::State{};
  SDL_DestroyRenderer(renderer);
  SDL_DestroySurface(target);
}

}  // namespace
