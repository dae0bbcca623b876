#pragma once
#include "kestrel/log.h"

namespace kestrel::gfx {

// The pipeline cache database, its seed and its writer log under this module.
inline constexpr LogModule pipeline_cache_log{"kestrel::gfx::pipeline_cache"};

// The schema check both the cache and the seed run, with the version 1.
inline constexpr const char* kPipelineCacheSchemaCheck = "SELECT 1 FROM kestrel_schema WHERE value = {}";
inline constexpr int kPipelineCacheSchemaVersion = 1;

}  // namespace kestrel::gfx
