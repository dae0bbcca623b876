#pragma once
// The game module: loading, binding its host functions by name, and what the
// rest of the runtime reads from its descriptor. Load and unload run on the
// booting thread before guest threads exist; the queries may be called from
// any thread afterwards.
#include <cstdint>
#include <string>

#include "runtime/module_abi.h"

namespace guest {

inline constexpr const char kModuleFileName[] = "psqt_game.so";

// PSQT_MODULE when set (even empty), else "psqt_game.so" beside the program.
std::string modulePath();
// Loads, initialises and binds the module. On failure `error` says why and
// nothing stays loaded.
bool loadModule(const std::string& path, std::string* error);
void unloadModule();
// Why a descriptor cannot be used, "" when it can: an array named with a
// count but missing, or a function table (the module's or an overlay's) not
// strictly ascending by address, which lookups binary-search.
std::string checkModuleInfo(const ModuleInfo& info);
// The loaded module's DOL id, or "" with none loaded.
const char* moduleDolId();
const ModuleInfo* moduleInfo();
// Guest address of the first symbol-table entry named exactly `name`; 0 with
// an error line when there is none (the caller decides what follows).
uint32_t findSymbol(const char* name);
// The symbol-table name of the module function holding `address` (the last
// one of the function table starting at or below it, short of the next), or
// null: no module, an address outside its functions, or a function the
// symbol table does not name. The last function holds only its own address.
const char* functionSymbol(uint32_t address);
// The host interface record, or null before the first load.
const HostApi* hostApi();

}  // namespace guest
