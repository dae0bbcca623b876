#pragma once
// Most of a cold bring-up is the Vulkan driver loading (for a software
// rasteriser, its compiler too). That needs neither the window nor the game:
// a thread requests a Vulkan adapter on an instance of its own while the host
// boots and opens its display, and holds it until the bring-up has its own,
// so the driver stays loaded in between.
//
// Threads: both calls on the host's main thread. kestrel_initialize finishes
// the warm-up after the bring-up. A host that ends before that does not wait
// for it: a driver may take minutes to load, or never finish. It ends with
// _Exit instead: an exit's handlers would tear the loader and the driver down
// under the thread (the loader's own waits for the lock the thread holds).
// The thread's state is never destroyed: no static destructor owns it.
namespace kestrel::gpu {

// Does nothing when a warm-up already ran or runs.
void start_driver_warm_up();
// Joins the thread and releases what it made; does nothing when none ran.
void finish_driver_warm_up();

}  // namespace kestrel::gpu
