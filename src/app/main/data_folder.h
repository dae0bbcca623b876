#pragma once
// Where the program keeps its files (settings.ini, the caches, the module
// build) and the stamp that ties the shader caches there to this build.
// Main thread.
#include <string>

// The data folder (UTF-8, no trailing separator), created with its parents
// when missing (errors ignored; later file operations fail on their own).
// Computed on each call: BROOKMERE_DATA, else $APPDATA, $XDG_DATA_HOME or
// ~/.local/share followed by "/Quillon Vesper".
std::string dataFolder();
// The running executable's folder (UTF-8).
std::string exeFolder();

// "shaders:" and 32 hexadecimal digits that change with the shader generator
// and the pipeline keys: the whole content of "shader_cache.stamp".
const std::string& shaderCacheStamp();
// When the stamp in `folder` is not this build's, deletes both cache
// databases (with their journals) and writes this build's stamp. Copies of
// the program that have them open are waited for a few seconds, once for both
// (a restart starts the new program while the old one quits). Called before
// the program's events exist, where a quit request ends the process: what it
// had not cleared stays, as does the old stamp, for the next start. A cache
// another copy of the program has open still, or may have open (its lock file
// cannot be made or locked, where locks work), or one that cannot be removed,
// is left with one line: this run goes without that cache, and the stamp,
// still not this build's, names the caches cleared, so that a later start
// clears what is left and no more. Copies started together take turns at this
// through a lock on "shader_cache.stamp.lock", each reading the stamp again
// in its turn, so the second finds it renewed and clears nothing.
void checkShaderCacheStamp(const std::string& folder);
