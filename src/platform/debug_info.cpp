#include "platform/debug_info.h"

#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// libdwfl keeps caches without locks of its own: every use holds this.
std::mutex g_debugInfoTurn;
// The loaded files as last reported, with the dynamic linker's load and unload
// counts then; rebuilt when they change. Lives until the process ends (the
// diagnostic threads that use it are never joined).
Dwfl* g_files = nullptr;
unsigned long long g_loads = 0, g_unloads = 0;
// The capture being walked; the walk's callbacks read only this.
const StackCapture* g_walked = nullptr;

// Only the loaded files themselves: no search of separate debug files, and
// never a download from a debug-info server the environment may name.
int noSeparateDebugInfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word,
                        char**) {
  return -1;
}
const Dwfl_Callbacks kFileCallbacks = {dwfl_linux_proc_find_elf, noSeparateDebugInfo, nullptr, nullptr};

pid_t noOtherThreads(Dwfl*, void*, void**) { return 0; }

bool walkedThread(Dwfl*, pid_t tid, void*, void** threadArg) {
  *threadArg = nullptr;
  return g_walked && g_walked->tid == tid;
}

// Words outside the copied stack are unknown: the walk ends there.
bool readCapturedWord(Dwfl*, Dwarf_Addr address, Dwarf_Word* word, void*) {
  const StackCapture& capture = *g_walked;
  if (address < capture.stackAt || address - capture.stackAt > capture.stackBytes ||
      capture.stackBytes - (address - capture.stackAt) < sizeof *word)
    return false;
  std::memcpy(word, capture.stack + (address - capture.stackAt), sizeof *word);
  return true;
}

bool capturedRegisters(Dwfl_Thread* thread, void*) {
  if (!dwfl_thread_state_registers(thread, 0, static_cast<unsigned>(g_walked->regCount), g_walked->regs))
    return false;
  dwfl_thread_state_register_pc(thread, g_walked->pc);
  return true;
}

const Dwfl_Thread_Callbacks kCaptureCallbacks = {noOtherThreads, walkedThread,    readCapturedWord,
                                                 capturedRegisters, nullptr,     nullptr};

int readLoadCounts(dl_phdr_info* info, size_t, void* counts) {
  static_cast<unsigned long long*>(counts)[0] = info->dlpi_adds;
  static_cast<unsigned long long*>(counts)[1] = info->dlpi_subs;
  return 1;  // the counts are the same in every entry
}

// The loaded files, reported again once a library was loaded or unloaded
// since; null when they cannot be read. g_debugInfoTurn held.
Dwfl* loadedFiles() {
  unsigned long long counts[2] = {0, 0};
  dl_iterate_phdr(readLoadCounts, counts);
  if (g_files && counts[0] == g_loads && counts[1] == g_unloads) return g_files;
  if (g_files) dwfl_end(g_files);
  g_files = dwfl_begin(&kFileCallbacks);
  if (!g_files) return nullptr;
  dwfl_report_begin(g_files);
  const bool reported = dwfl_linux_proc_report(g_files, getpid()) == 0;
  dwfl_report_end(g_files, nullptr, nullptr);
  if (!reported) {
    dwfl_end(g_files);
    g_files = nullptr;
    return nullptr;
  }
  // Without it walks stop at the first frame; names still work.
  dwfl_attach_state(g_files, nullptr, getpid(), &kCaptureCallbacks, nullptr);
  g_loads = counts[0];
  g_unloads = counts[1];
  return g_files;
}

struct WalkOutput {
  uint64_t* frames;
  int max;
  int count;
};

int keepFrame(Dwfl_Frame* frame, void* arg) {
  auto* out = static_cast<WalkOutput*>(arg);
  Dwarf_Addr pc = 0;
  bool activation = false;
  if (!dwfl_frame_pc(frame, &pc, &activation) || pc == 0) return DWARF_CB_ABORT;
  out->frames[out->count++] = pc;
  return out->count < out->max ? DWARF_CB_OK : DWARF_CB_ABORT;
}

Dwfl_Module* moduleAt(uint64_t address) {
  Dwfl* files = loadedFiles();
  return files ? dwfl_addrmodule(files, address) : nullptr;
}

}  // namespace

int walkCapturedStack(const StackCapture& capture, uint64_t* frames, int max) {
  if (max <= 0) return 0;
  std::fill(frames, frames + max, 0);
  frames[0] = capture.pc;
  if (max == 1) return 1;  // the pc alone: no tables, no waiting for a turn
  std::lock_guard turn(g_debugInfoTurn);
  Dwfl* files = loadedFiles();
  if (!files || dwfl_pid(files) < 0) return 1;
  g_walked = &capture;
  WalkOutput out{frames, max, 0};
  // The end of the tables or of the copy ends the walk; either is no error here.
  dwfl_getthread_frames(files, capture.tid, keepFrame, &out);
  g_walked = nullptr;
  return std::max(out.count, 1);
}

bool codeSymbol(uint64_t address, std::string* name) {
  std::lock_guard turn(g_debugInfoTurn);
  Dwfl_Module* module = moduleAt(address);
  if (!module) return false;
  GElf_Off offset = 0;
  GElf_Sym symbol{};
  const char* found = dwfl_module_addrinfo(module, address, &offset, &symbol, nullptr, nullptr, nullptr);
  if (!found || !*found) return false;
  *name = found;
  return true;
}

bool codeLine(uint64_t address, std::string* file, unsigned* line) {
  std::lock_guard turn(g_debugInfoTurn);
  Dwfl_Module* module = moduleAt(address);
  Dwfl_Line* entry = module ? dwfl_module_getsrc(module, address) : nullptr;
  int number = 0;
  const char* source = entry ? dwfl_lineinfo(entry, nullptr, &number, nullptr, nullptr, nullptr) : nullptr;
  if (!source || number <= 0) return false;
  *file = source;
  *line = static_cast<unsigned>(number);
  return true;
}

}  // namespace platform
