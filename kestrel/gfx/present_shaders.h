#pragma once
// The WGSL text of the three presentation modules: the XFB copy (`vs_main`,
// `fs_opaque`), the present resample (`vs_main`, `fs_main`: bilinear, area and
// bicubic with a crop) and the post process (`vs_main`, `fs_fxaa`, `fs_final`:
// sharpening, colour adjustment and colour-blind correction). Any thread.
#include <string>

namespace kestrel::gpu {

const std::string& xfb_copy_wgsl();
const std::string& present_resample_wgsl();
const std::string& post_process_wgsl();

}  // namespace kestrel::gpu
