// Operating-system services other than threads and locks. The rest of the module calls these
// and never the operating system directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace yq::platform {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
// The temporary folder below the executable's directory, with its trailing separator.
inline constexpr const char kTempFolder[] = "UserData\\Temp\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char kTempFolder[] = "UserData/Temp/";
#endif

void SleepMs(int milliseconds);

// Writes the full path of the host program's executable into `buffer` (NUL-terminated).
// Returns its length, or 0 when it is unknown or does not fit.
size_t GetExecutablePath(char* buffer, size_t size);

// Test seam: a non-null path replaces the executable's path; null restores the real one.
void SetExecutablePathForTesting(const char* path);

// Formats the current local time with strftime and "%Y%m%d%H%M%S" (14 digits).
// Returns the length written, 0 on failure.
size_t FormatLocalTimeStamp(char* buffer, size_t size);

// Test seam: a non-null broken-down time is formatted instead of the clock's local time (it is
// copied); null restores the clock.
void SetLocalTimeForTesting(const std::tm* local);

// Creates every missing folder of `path` up to its last separator. True when the folder of
// `path` exists afterwards.
bool MakeParentFolders(const char* path);

// True when the folder in which `path` names a file (the current folder when `path` has no
// separator) exists and this process can create files in it. Nothing is left behind.
bool CanWriteFolderOf(const char* path);

// Opens `path` with a C stdio mode ("rb", "w+b", ...) as fopen does: a mode that creates or
// truncates follows a link at `path`. Null on failure.
std::FILE* OpenFile(const char* path, const char* mode);

// Creates `path` for reading and writing in binary mode, failing when it already exists.
// Returns null on failure.
std::FILE* CreateFileExclusive(const char* path);

// Creates `path` for writing in binary mode, or empties the file already there. Returns null on
// failure.
std::FILE* CreateFileTruncating(const char* path);

// Removes a file; true on success.
bool RemoveFile(const char* path);

// Closes a stream the module opened. The stream is gone either way; true when every byte it
// buffered was written and the system reported no error.
bool CloseFile(std::FILE* stream);

// Flushes the stream's buffer and asks the operating system to put what it holds of the file on
// the disk (fsync / FlushFileBuffers). Blocks until the disk has it; true on success.
bool SyncFile(std::FILE* stream);

// Opens an existing regular file for reading in binary mode. Null when it cannot be opened or
// is not a regular file: a device (/dev/zero), a pipe or a FIFO never ends or may block a read
// for ever, and no replay file is one. The check is made on the opened file, and the open itself
// does not wait for a FIFO's writer.
std::FILE* OpenRegularFileForReading(const char* path);

// What a path names: nothing, a regular file, or something else (a folder, a device, a FIFO).
enum class PathKind { kMissing, kRegularFile, kOther };
PathKind GetPathKind(const char* path);

// Moves `from` to `to`, replacing a file already at `to` in one step (rename on POSIX,
// MoveFileExA with MOVEFILE_REPLACE_EXISTING on Windows). True on success; on failure both
// files are as they were.
bool MoveFileReplacing(const char* from, const char* to);

// Makes every page holding a byte of [bytes, bytes + size) resident and writable now, so that
// the first write to each costs the thread that makes it no page fault; changes no byte (Linux:
// MADV_POPULATE_WRITE). The memory must be the process's own, mapped and writable. False when
// the system cannot do it (Windows, kernels before 5.14): the pages are faulted in at their
// first write as before.
bool PopulateForWrite(void* bytes, size_t size);

// Milliseconds of a monotonic clock (steady_clock), for bounds on waits.
int64_t MonotonicMs();

// Called once when the module is loaded into a process (DllMain on Windows).
void OnModuleLoad(void* moduleHandle);

// Test seams for what a real system does rarely and at its own moment. Each costs the module
// one atomic operation on the path it guards (a close, a move, a sync, a clock read on a wait);
// capture reaches none of them.
enum class InjectedFault { kCloseFile, kMoveFile };
// The next `count` calls of the operation fail as the system's would: CloseFile still releases
// the stream (a close that reports a lost write), MoveFileReplacing moves nothing.
void FailNextForTesting(InjectedFault fault, int count);
// Consumes one injected failure of the operation; true when this call must fail. Used by the
// backends.
bool TakeInjectedFault(InjectedFault fault);
// SyncFile calls that succeeded in this process.
uint64_t SyncCountForTesting();
// Counts one successful SyncFile. Used by the backends.
void CountSync();
// A non-null clock replaces the monotonic clock MonotonicMs reads; null restores it.
void SetMonotonicClockForTesting(int64_t (*clock)());

}  // namespace yq::platform
