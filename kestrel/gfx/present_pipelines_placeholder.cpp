// Placeholder presentation objects: nothing to create or release yet.
#include "kestrel/gfx/present_pipelines.h"

namespace kestrel::gpu {

void create_xfb_copy_pipelines() {}
void create_present_resample_pipeline() {}
void create_post_process_pipelines() {}
void release_present_pipelines() {}

}  // namespace kestrel::gpu
