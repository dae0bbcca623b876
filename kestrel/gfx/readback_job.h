#pragma once
// A readback job as the recorder sees it: recorded into the frame packet as an
// op of its own. An EFB capture reads the EFB through the views the recorder
// points it at; the readback store and its GPU passes own the rest of the job.
#include <cstdint>
#include <memory>

#include "kestrel/gfx/wgpu_ref.h"

namespace kestrel::gfx::readback {

struct Packet;

enum JobKind : uint32_t {
  JobKind_EfbCapture = 0,
  JobKind_CopyReadback = 1,
};

struct Job {
  std::shared_ptr<Packet> packet;
  uint32_t kind = JobKind_EfbCapture;
  uint32_t outputSize = 0;
  TextureViewRef depthView;  // EFB captures: set by push_job
  TextureViewRef colorView;
};

}  // namespace kestrel::gfx::readback
