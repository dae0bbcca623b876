#pragma once
// The texture workers: a small pool of low-priority threads that read and
// decode replacement images away from the render path. Previews (the small
// mips of a .dds source) go into their registration; full loads are posted as
// results for the frame-end upload. Full loads always go before previews.
// The pool starts on the first queued load and stops at shutdown, which the
// graphics library's shutdown calls.
//
// One queue mutex guards the pool; the registry mutex is taken before it,
// never while it is held.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kestrel/gfx/texture/converted_texture.h"
#include "kestrel/texture/replacement_registry.h"

namespace kestrel::texture {

enum class LoadType : uint32_t { Preview = 0, Full = 1 };

// A self-contained copy of what a load needs.
struct LoadRequest {
  LoadType type = LoadType::Preview;
  ReplacementLookupKey key = uint64_t{0};
  uint64_t registrationId = 0;
  ReplacementSource source = ReplacementSource::Memory;
  std::string label;
  std::filesystem::path path;
  std::string name;
  VirtualReadCallback readCallback = nullptr;
  void* userData = nullptr;
  std::shared_ptr<VirtualReadState> readState;
};

struct LoadResult {
  LoadType type = LoadType::Preview;
  LoadRequest request;
  std::optional<gfx::ConvertedTexture> image;  // a successful full load
  bool previewStored = false;
};

LoadRequest make_load_request(const ReplacementLookupKey& key, const Registration& registration);

// Registry mutex held. A preview is queued only for a .dds source, once per
// registration; a full load once per registration until the drain forgets it
// (queueing again refreshes its sequence). Both start the pool. A pool that
// cannot start is logged; the request stays queued for a later start.
void queue_preview(LoadRequest request);
void queue_load(LoadRequest request);
// Removes the registration's queued requests; a running load finishes.
void drop_queued_requests(uint64_t registrationId);

void start_workers();
// Before the pool starts; 0 chooses from the hardware threads.
void set_worker_count(int32_t count);
// While paused, workers finish their current load and take no new one.
void set_loading_paused(bool paused);
// True once the result queue holds `count` results of the registration.
bool wait_until_loaded(uint64_t registrationId, uint32_t count, uint32_t timeoutMs);
// Empties the queues, joins the workers and drops every pending result.
void stop_workers();
// Unregisters everything, then stops the workers.
void shutdown();

// For the frame-end drain.
void forget_queued_load(uint64_t registrationId);
uint64_t pending_load_count();
// Takes every posted result (oldest first) with the sequence of each full load.
std::deque<LoadResult> take_results();
uint64_t queued_sequence(uint64_t registrationId);

// Workers for `hardwareThreads`: 4 from 10 threads up, else half, at least 1.
uint32_t automatic_worker_count(uint32_t hardwareThreads);
// Threads the pool runs now (those being stopped included).
uint32_t running_worker_count();
// Whether stop_workers is joining the workers.
bool workers_stopping();

// Only .dds sources (by path for files, by name otherwise) get previews.
bool is_dds_registration(const LoadRequest& request);

}  // namespace kestrel::texture
