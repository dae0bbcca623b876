#pragma once
// Registries of custom draw types and encoder-task types. A handle is
// generation << 32 | index; entries start at generation 1, so 0 is never valid,
// and unregistering bumps the generation so stale handles find nothing.
// Any thread (one registry mutex).
#include <cstdint>
#include <optional>

#include "webgpu/webgpu.h"

namespace kestrel::gfx {

struct DrawContext;         // built by the op executor for a custom draw
struct EncoderTaskContext;  // built by the op executor for an encoder task
struct CompletionContext;   // handed to a task's completion once the frame's work is done

using DrawCallback = void (*)(const DrawContext& context, WGPURenderPassEncoder pass, const void* payload,
                              uint64_t payloadSize, void* userData);
using EncoderTaskCallback = void (*)(const EncoderTaskContext& context, WGPUCommandEncoder encoder,
                                     const void* payload, uint64_t payloadSize, void* userData);
using EncoderTaskCompletion = void (*)(const CompletionContext& context, const void* payload,
                                       uint64_t payloadSize, void* userData);

struct DrawTypeDescriptor {
  const char* name;
  DrawCallback draw;
  void* userData;
};

struct DrawType {
  DrawCallback draw;
  void* userData;
};

struct EncoderTaskTypeDescriptor {
  const char* name;
  EncoderTaskCallback task;
  void* userData;
  EncoderTaskCompletion completion;
};

struct EncoderTaskType {
  EncoderTaskCallback task;
  void* userData;
  EncoderTaskCompletion completion;
};

// 0 (with a warning) for a null callback.
uint64_t register_draw_type(const DrawTypeDescriptor& descriptor);
void unregister_draw_type(uint64_t handle);
std::optional<DrawType> find_draw_type(uint64_t handle);

uint64_t register_encoder_task_type(const EncoderTaskTypeDescriptor& descriptor);
void unregister_encoder_task_type(uint64_t handle);
std::optional<EncoderTaskType> find_encoder_task_type(uint64_t handle);

// Empties both registries (graphics shutdown).
void clear_type_registries();

}  // namespace kestrel::gfx
