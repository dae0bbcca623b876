#pragma once
// The binding files in the library's configuration folder: keyboard_bindings.dat
// with the four ports' keys, and one ".controller" mapping file per controller
// model. Readers fall back to defaults with a warning; a file that cannot be
// used at all is kept beside it as "<name>.corrupt" and replaced by what is in
// memory. Writers go through the atomic writer. Main thread only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "kestrel/input/gamepad.h"

namespace kestrel::pad {

// The configuration folder joined with the file name; empty without a folder.
std::filesystem::path config_file(std::string_view fileName);

// Removes what writes of the binding files cut off by a kill left in the
// configuration folder.
void remove_binding_file_leftovers();
void load_keyboard_bindings();
void save_keyboard_bindings();

// "{name}_{VID}_{PID}.controller" with the name made safe for a file name: no
// separators, reserved or control characters, no leading or doubled dots, and
// at most kMaxControllerNameBytes bytes of it.
inline constexpr size_t kMaxControllerNameBytes = 64;
std::string controller_file_name(std::string_view name, uint16_t vendor, uint16_t product);
// Loads the controller's mapping file for the port it holds (the mapping-load rule).
void __PADLoadMapping(gamepad::Controller& controller);
// Writes the mapping file of every connected controller.
void save_controller_mappings();

// Keeps a configuration file that cannot be used beside it, under the first
// free "<name>.corrupt[.N]" name (moved there when it is larger than any such
// file may be), so that replacing it loses nothing. False (logged) when it
// could not be kept: the file must then stay as it is.
bool keep_damaged_file(const std::filesystem::path& path);

}  // namespace kestrel::pad
