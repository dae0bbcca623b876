// The seed's VFS: read-only file access through SDL IO streams, so the seed is
// read the way the rest of the program reads its files. Every write path
// answers SQLITE_READONLY; anything that is not file access goes to SQLite's
// default VFS.
#include <SDL3/SDL_iostream.h>

#include <cstring>

#include "kestrel/gfx/pipeline/pipeline_cache_db.h"

namespace kestrel::gfx {
namespace {

// SQLite allocates szOsFile bytes for each open file and hands them back as a sqlite3_file
// pointer, so `base` must stay the first member for the casts below to hold. The stream is owned
// from a successful vfs_open until file_close.
struct SeedFile {
  sqlite3_file base;
  SDL_IOStream* stream;
};

SDL_IOStream* stream_of(sqlite3_file* file) { return reinterpret_cast<SeedFile*>(file)->stream; }

sqlite3_vfs* default_vfs(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

int file_close(sqlite3_file* file) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  if (f->stream) SDL_CloseIO(f->stream);
  // With the stream cleared, a repeated close has nothing to release, and later reads or size
  // queries return an I/O error.
  f->stream = nullptr;
  return SQLITE_OK;
}

// A read past the end zero-fills the rest and says so, as SQLite expects.
int file_read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  SDL_IOStream* stream = stream_of(file);
  if (amount < 0 || offset < 0 || stream == nullptr) return SQLITE_IOERR_READ;
  // SQLite passes an absolute offset with every read, so the stream position left by the previous
  // one never matters.
  if (SDL_SeekIO(stream, offset, SDL_IO_SEEK_SET) < 0) return SQLITE_IOERR_SEEK;
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t total = 0;
  const auto wanted = static_cast<size_t>(amount);
  // SDL may deliver fewer bytes than asked before the end of the file, so only a count of zero
  // ends the loop early. Reading 100 bytes at offset 4046 of a 4096-byte file gets 50, then zero
  // at the end; the other 50 are cleared and the short read is reported.
  while (total < wanted) {
    const size_t n = SDL_ReadIO(stream, bytes + total, wanted - total);
    if (n == 0) {
      // Zero bytes can mean the end or a failure, and only the stream status tells them apart.
      if (SDL_GetIOStatus(stream) != SDL_IO_STATUS_EOF) return SQLITE_IOERR_READ;
      std::memset(bytes + total, 0, wanted - total);
      return SQLITE_IOERR_SHORT_READ;
    }
    total += n;
  }
  return SQLITE_OK;
}

int file_write(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int file_truncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int file_sync(sqlite3_file*, int) { return SQLITE_OK; }

int file_size(sqlite3_file* file, sqlite3_int64* size) {
  SDL_IOStream* stream = stream_of(file);
  const Sint64 n = stream ? SDL_GetIOSize(stream) : -1;
  if (n < 0) return SQLITE_IOERR_FSTAT;
  *size = n;
  return SQLITE_OK;
}

// Serves both xLock and xUnlock. No lock is taken, which fits the immutable flag reported by
// file_device_characteristics.
int file_lock(sqlite3_file*, int) { return SQLITE_OK; }
int file_check_reserved_lock(sqlite3_file*, int* result) {
  *result = 0;
  return SQLITE_OK;
}

int file_control(sqlite3_file*, int op, void* arg) {
  switch (op) {
    case SQLITE_FCNTL_LOCKSTATE:
    case SQLITE_FCNTL_HAS_MOVED: *static_cast<int*>(arg) = 0; return SQLITE_OK;
    case SQLITE_FCNTL_SIZE_HINT: return SQLITE_OK;
    // SQLITE_NOTFOUND tells SQLite that the request is not handled here, so it carries on with its
    // own default behaviour.
    default: return SQLITE_NOTFOUND;
  }
}

int file_sector_size(sqlite3_file*) { return 4096; }
int file_device_characteristics(sqlite3_file*) {
  // The immutable flag makes SQLite skip locking and change detection, so the file must not be
  // altered while a connection has it open.
  return SQLITE_IOCAP_IMMUTABLE | SQLITE_IOCAP_UNDELETABLE_WHEN_OPEN;
}

// Version 1: no shared memory, so no WAL, and no memory mapping.
sqlite3_io_methods make_io_methods() {
  sqlite3_io_methods m{};
  m.iVersion = 1;
  m.xClose = file_close;
  m.xRead = file_read;
  m.xWrite = file_write;
  m.xTruncate = file_truncate;
  m.xSync = file_sync;
  m.xFileSize = file_size;
  m.xLock = file_lock;
  m.xUnlock = file_lock;
  m.xCheckReservedLock = file_check_reserved_lock;
  m.xFileControl = file_control;
  m.xSectorSize = file_sector_size;
  m.xDeviceCharacteristics = file_device_characteristics;
  return m;
}
const sqlite3_io_methods kIoMethods = make_io_methods();

int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  auto* f = reinterpret_cast<SeedFile*>(file);
  // SQLite calls xClose after a failed open only if pMethods is set, so it stays null until the
  // stream exists.
  f->base.pMethods = nullptr;
  f->stream = nullptr;
  // The mask keeps the read-only (1) and read-write (2) bits. A read-write open is therefore
  // refused, and so is a temporary file, for which SQLite passes a null name.
  if ((flags & 3) != SQLITE_OPEN_READONLY || name == nullptr) return SQLITE_CANTOPEN;
  f->stream = SDL_IOFromFile(name, "rb");
  if (f->stream == nullptr) return SQLITE_CANTOPEN;
  f->base.pMethods = &kIoMethods;
  if (outFlags) *outFlags = SQLITE_OPEN_READONLY;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char*, int) { return SQLITE_READONLY; }

int vfs_access(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (result == nullptr) return SQLITE_IOERR_ACCESS;
  *result = 0;
  // Nothing is writable through this VFS, so a query for write access is answered with 0. Other
  // queries are answered by trying to open the file.
  if (flags == SQLITE_ACCESS_READWRITE || name == nullptr) return SQLITE_OK;
  if (SDL_IOStream* stream = SDL_IOFromFile(name, "rb")) {
    SDL_CloseIO(stream);
    *result = 1;
  }
  return SQLITE_OK;
}

int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (size <= 0 || name == nullptr || out == nullptr) return SQLITE_CANTOPEN;
  // The name is copied without being made absolute, so vfs_open gives SDL the path in the form the
  // caller used.
  sqlite3_snprintf(size, out, "%s", name);
  return SQLITE_OK;
}

void* vfs_dl_open(sqlite3_vfs*, const char*) { return nullptr; }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) {
  if (out && size > 0) sqlite3_snprintf(size, out, "%s", "Dynamic loading is unsupported");
}
void (*vfs_dl_sym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void vfs_dl_close(sqlite3_vfs*, void*) {}

int vfs_randomness(sqlite3_vfs* vfs, int size, char* out) {
  sqlite3_vfs* base = default_vfs(vfs);
  if (base && base->xRandomness) return base->xRandomness(base, size, out);
  std::memset(out, 0, static_cast<size_t>(size));
  return size;
}

int vfs_sleep(sqlite3_vfs* vfs, int microseconds) {
  sqlite3_vfs* base = default_vfs(vfs);
  return base && base->xSleep ? base->xSleep(base, microseconds) : microseconds;
}

int vfs_current_time(sqlite3_vfs* vfs, double* julianDay) {
  sqlite3_vfs* base = default_vfs(vfs);
  if (base && base->xCurrentTime) return base->xCurrentTime(base, julianDay);
  *julianDay = 2440587.5;  // 1970-01-01
  return SQLITE_OK;
}

int vfs_get_last_error(sqlite3_vfs*, int, char*) { return 0; }

}  // namespace

int register_pipeline_cache_vfs() {
  // SQLite keeps the pointer it is given at registration, so the object must be static.
  // Registration runs once, and later calls return the first result.
  static sqlite3_vfs vfs = [] {
    sqlite3_vfs v{};
    v.iVersion = 1;
    v.szOsFile = sizeof(SeedFile);
    v.mxPathname = 4096;
    v.zName = kPipelineCacheVfsName;
    v.xOpen = vfs_open;
    v.xDelete = vfs_delete;
    v.xAccess = vfs_access;
    v.xFullPathname = vfs_full_pathname;
    v.xDlOpen = vfs_dl_open;
    v.xDlError = vfs_dl_error;
    v.xDlSym = vfs_dl_sym;
    v.xDlClose = vfs_dl_close;
    v.xRandomness = vfs_randomness;
    v.xSleep = vfs_sleep;
    v.xCurrentTime = vfs_current_time;
    v.xGetLastError = vfs_get_last_error;
    return v;
  }();
  static const int result = [] {
    // The default VFS is looked up before registering and kept for default_vfs. It can be null,
    // which is why the forwarding callbacks test it. The 0 below leaves SQLite's default
    // unchanged.
    vfs.pAppData = sqlite3_vfs_find(nullptr);
    return sqlite3_vfs_register(&vfs, 0);
  }();
  return result;
}

}  // namespace kestrel::gfx
