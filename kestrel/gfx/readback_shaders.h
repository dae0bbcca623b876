#pragma once
// The WGSL of the two readback modules, entry point `cs_main` each: the EFB
// gather (depth conversion, colour functions, gather body) and the copy pack
// (colour functions, pack body). Any thread.
#include <string>

namespace kestrel::gfx::readback::gpu {

const std::string& efb_gather_wgsl();
const std::string& copy_pack_wgsl();

}  // namespace kestrel::gfx::readback::gpu
