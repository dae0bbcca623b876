#pragma once
// The presentation passes' GPU objects, created at device bring-up and released
// at WebGPU teardown. Main thread. Until presentation exists the bodies in
// present_pipelines_placeholder.cpp create nothing.
namespace kestrel::gpu {

void create_xfb_copy_pipelines();
void create_present_resample_pipeline();
void create_post_process_pipelines();
// XFB-copy, resample and post-process layouts, pipelines, buffers and targets.
void release_present_pipelines();

}  // namespace kestrel::gpu
