// The deep copy of a finished frame and its drawing on the render worker. The
// copies are ImDrawLists without ImGui's shared draw-list data, so making and
// freeing them never touches the live context; their atlas texture references
// become plain ids, resolved on the render side.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_impl_wgpu.h>

#include <vector>

#include "kestrel/gfx/window.h"
#include "kestrel/imgui/imgui.h"
#include "kestrel/imgui/imgui_state.h"

namespace kestrel::imgui {

struct DrawData::Impl {
  ImDrawData header;
  std::vector<ImDrawList*> lists;  // owned
  // Commands that draw with an atlas texture, by list and command index.
  struct AtlasRef {
    int list, command, texture;
  };
  std::vector<AtlasRef> atlasRefs;
  uint64_t serial = 0;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    for (ImDrawList* list : lists) IM_DELETE(list);
  }
};

namespace {

ImDrawList* clone_list(const ImDrawList& source, int index, std::vector<DrawData::Impl::AtlasRef>& refs) {
  ImDrawList* copy = IM_NEW(ImDrawList)(nullptr);
  copy->CmdBuffer = source.CmdBuffer;
  copy->IdxBuffer = source.IdxBuffer;
  copy->VtxBuffer = source.VtxBuffer;
  copy->Flags = source.Flags;
  for (int i = 0; i < copy->CmdBuffer.Size; ++i) {
    ImTextureRef& ref = copy->CmdBuffer[i].TexRef;
    if (ref._TexData == nullptr) continue;
    refs.push_back({index, i, ref._TexData->UniqueID});
    ref = ImTextureRef(ref._TexData->TexID);
  }
  return copy;
}

}  // namespace

DrawData snapshot_draw_data() {
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (context == nullptr || !detail::state().backendsStarted || !context->WithinFrameScope) return {};
  ImGui::Render();
  ImDrawData* source = ImGui::GetDrawData();
  auto impl = std::make_shared<DrawData::Impl>();
  if (source == nullptr) return {impl};
  source->FramebufferScale = ImGui::GetIO().DisplayFramebufferScale;
  impl->serial = detail::take_texture_requests(source->Textures);

  ImDrawData& header = impl->header;
  header.Valid = source->Valid;
  header.CmdListsCount = source->CmdListsCount;
  header.TotalIdxCount = source->TotalIdxCount;
  header.TotalVtxCount = source->TotalVtxCount;
  header.DisplayPos = source->DisplayPos;
  header.DisplaySize = source->DisplaySize;
  header.FramebufferScale = source->FramebufferScale;
  header.OwnerViewport = nullptr;
  header.Textures = nullptr;  // the render side applies its own requests
  header.CmdLists.resize(source->CmdLists.Size);
  impl->lists.reserve(source->CmdLists.Size);
  for (int i = 0; i < source->CmdLists.Size; ++i) {
    impl->lists.push_back(clone_list(*source->CmdLists[i], i, impl->atlasRefs));
    header.CmdLists[i] = impl->lists.back();
  }
  return {impl};
}

namespace {

// Points the snapshot's atlas commands at the render side's copies of the
// font textures, after bringing those up to the snapshot's serial.
bool resolve_textures(DrawData::Impl& impl) {
  detail::apply_texture_requests(impl.serial);
  if (impl.lists.empty()) return false;
  for (const DrawData::Impl::AtlasRef& ref : impl.atlasRefs) {
    ImDrawCmd& command = impl.lists[ref.list]->CmdBuffer[ref.command];
    command.TexRef = ImTextureRef(detail::mirrored_texture(ref.texture));
    if (command.TexRef._TexID == ImTextureID_Invalid) command.ElemCount = 0;  // nothing to sample
  }
  return true;
}

}  // namespace

bool render_on_main_thread(const DrawData& drawData) {
  if (!detail::state().usingSdlRenderer) return false;
  SDL_Renderer* renderer = window::get_sdl_renderer();
  DrawData::Impl* impl = drawData.impl.get();
  if (renderer == nullptr || impl == nullptr) return true;
  SDL_RenderClear(renderer);
  if (resolve_textures(*impl)) ImGui_ImplSDLRenderer3_RenderDrawData(&impl->header, renderer);
  SDL_RenderPresent(renderer);
  return true;
}

void render(WGPURenderPassEncoder pass, const DrawData& drawData) {
  DrawData::Impl* impl = drawData.impl.get();
  // The SDL renderer's snapshots are drawn by render_on_main_thread.
  if (impl == nullptr || detail::state().usingSdlRenderer || !resolve_textures(*impl)) return;
  detail::make_pipeline();
  wgpuRenderPassEncoderPushDebugGroup(pass, {"Kestrel: Dear Imgui", WGPU_STRLEN});
  ImGui_ImplWGPU_RenderDrawData(&impl->header, pass);
  wgpuRenderPassEncoderPopDebugGroup(pass);
}

}  // namespace kestrel::imgui
