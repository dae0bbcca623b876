// ImGui's font textures, handed to the render side without sharing them: the
// main thread copies each pending change into a request and marks the live
// texture done; the render side applies the requests in order to private
// copies that the back end creates, updates and destroys. A request carries
// the serial of the snapshot that first needs it, so a snapshot never sees a
// texture destroyed for a later frame, and one that is never drawn leaves its
// requests for the next.
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_impl_wgpu.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kestrel/imgui/imgui_state.h"

namespace kestrel::imgui::detail {

namespace {

struct TextureRequest {
  uint64_t serial = 0;
  int id = 0;
  ImTextureStatus status = ImTextureStatus_OK;  // WantCreate, WantUpdates or WantDestroy
  int width = 0, height = 0;
  ImTextureRect rect{};                // the part carried (all of it on create)
  std::vector<unsigned char> pixels;   // rect's RGBA rows, tightly packed
};

struct Pending {
  std::mutex mutex;
  std::deque<TextureRequest> requests;
  uint64_t serial = 0;  // main thread only
};
Pending& pending() {
  static Pending p;
  return p;
}

// Render side only: the render worker, or the main thread with the SDL renderer
// and once the worker is idle at shutdown.
std::map<int, std::unique_ptr<ImTextureData>>& mirrors() {
  static std::map<int, std::unique_ptr<ImTextureData>> m;
  return m;
}

// The token a live texture carries once handed over; the snapshot replaces
// it with the mirror's id on the render side.
ImTextureID token(const ImTextureData& tex) { return static_cast<ImTextureID>(tex.UniqueID) + 1; }

TextureRequest copy_rect(ImTextureData& tex, const ImTextureRect& rect) {
  TextureRequest r;
  r.id = tex.UniqueID;
  r.status = tex.Status;
  r.width = tex.Width;
  r.height = tex.Height;
  r.rect = rect;
  const size_t row = static_cast<size_t>(rect.w) * 4;
  r.pixels.resize(row * rect.h);
  for (int y = 0; y < rect.h; ++y)
    std::memcpy(r.pixels.data() + row * y, tex.GetPixelsAt(rect.x, rect.y + y), row);
  return r;
}

void backend_update(ImTextureData* tex) {
  if (state().usingSdlRenderer) ImGui_ImplSDLRenderer3_UpdateTexture(tex);
  else ImGui_ImplWGPU_UpdateTexture(tex);
}

void apply(TextureRequest& r) {
  auto& all = mirrors();
  if (r.status == ImTextureStatus_WantDestroy) {
    const auto it = all.find(r.id);
    if (it == all.end()) return;
    it->second->SetStatus(ImTextureStatus_WantDestroy);
    it->second->UnusedFrames = 1;
    backend_update(it->second.get());
    all.erase(it);
    return;
  }
  std::unique_ptr<ImTextureData>& tex = all[r.id];
  if (r.status == ImTextureStatus_WantCreate) {
    if (tex && tex->TexID != ImTextureID_Invalid) {
      tex->SetStatus(ImTextureStatus_WantDestroy);
      tex->UnusedFrames = 1;
      backend_update(tex.get());
    }
    tex = std::make_unique<ImTextureData>();
    tex->Create(ImTextureFormat_RGBA32, r.width, r.height);
    tex->UniqueID = r.id;
  } else if (!tex || tex->Width != r.width || tex->Height != r.height) {
    all.erase(r.id);  // an update for a texture the render side never had
    return;
  }
  const size_t row = static_cast<size_t>(r.rect.w) * 4;
  for (int y = 0; y < r.rect.h; ++y)
    std::memcpy(tex->GetPixelsAt(r.rect.x, r.rect.y + y), r.pixels.data() + row * y, row);
  // The WebGPU back end uploads the box around the updates, the SDL
  // renderer's the list of updated boxes: both get the one box carried.
  tex->UpdateRect = r.rect;
  tex->Updates.resize(0);
  tex->Updates.push_back(r.rect);
  tex->SetStatus(r.status);
  backend_update(tex.get());
}

}  // namespace

uint64_t take_texture_requests(ImVector<ImTextureData*>* textures) {
  Pending& p = pending();
  const uint64_t serial = ++p.serial;
  if (textures == nullptr) return serial;
  std::vector<TextureRequest> taken;
  for (ImTextureData* tex : *textures) {
    switch (tex->Status) {
      case ImTextureStatus_WantCreate:
        if (tex->Format != ImTextureFormat_RGBA32) break;
        taken.push_back(copy_rect(*tex, {0, 0, static_cast<unsigned short>(tex->Width),
                                         static_cast<unsigned short>(tex->Height)}));
        tex->SetTexID(token(*tex));
        tex->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantUpdates:
        taken.push_back(copy_rect(*tex, tex->UpdateRect));
        tex->SetStatus(ImTextureStatus_OK);
        break;
      case ImTextureStatus_WantDestroy:
        if (tex->UnusedFrames <= 0) break;  // may still be drawn this frame
        taken.emplace_back();
        taken.back().id = tex->UniqueID;
        taken.back().status = ImTextureStatus_WantDestroy;
        tex->SetTexID(ImTextureID_Invalid);
        tex->SetStatus(ImTextureStatus_Destroyed);
        break;
      default: break;
    }
  }
  std::lock_guard lock(p.mutex);
  for (TextureRequest& r : taken) {
    r.serial = serial;
    p.requests.push_back(std::move(r));
  }
  return serial;
}

void apply_texture_requests(uint64_t serial) {
  std::deque<TextureRequest> due;
  {
    Pending& p = pending();
    std::lock_guard lock(p.mutex);
    while (!p.requests.empty() && p.requests.front().serial <= serial) {
      due.push_back(std::move(p.requests.front()));
      p.requests.pop_front();
    }
  }
  for (TextureRequest& r : due) apply(r);
}

ImTextureID mirrored_texture(int uniqueId) {
  const auto& all = mirrors();
  const auto it = all.find(uniqueId);
  return it == all.end() ? ImTextureID_Invalid : it->second->TexID;
}

void destroy_mirrored_textures() {
  for (auto& [id, tex] : mirrors()) {
    if (tex->TexID == ImTextureID_Invalid) continue;
    tex->SetStatus(ImTextureStatus_WantDestroy);
    tex->UnusedFrames = 1;
    backend_update(tex.get());
  }
  mirrors().clear();
  Pending& p = pending();
  std::lock_guard lock(p.mutex);
  p.requests.clear();
}

}  // namespace kestrel::imgui::detail
