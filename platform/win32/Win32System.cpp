// Win32 backend of the system services: GetModuleFileNameA for the executable, the run-time
// library's 32-bit time functions, CreateDirectoryA, exclusive creation through _open, and
// DisableThreadLibraryCalls on load.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/KCriticalSection.h"
#include "platform/KLockGuard.h"
#include "platform/System.h"

namespace yq::platform {

namespace {

struct ExePathOverride {
    KCriticalSection lock;
    std::string path;
    bool active = false;
};

ExePathOverride& Override() {
    static ExePathOverride instance;
    return instance;
}

struct LocalTimeOverride {
    KCriticalSection lock;
    struct tm local = {};
    bool active = false;
};

LocalTimeOverride& TimeOverride() {
    static LocalTimeOverride instance;
    return instance;
}

// Windows itself accepts both separators; the module writes only backslashes.
bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

bool IsFolder(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A stream over the open descriptor `fd` (a failed open, -1, gives null); the descriptor is
// closed when no stream could be made of it.
std::FILE* StreamOf(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* stream = _fdopen(fd, mode);
    if (stream == nullptr) _close(fd);
    return stream;
}

}  // namespace

void SleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    Sleep(static_cast<DWORD>(milliseconds));
}

size_t GetExecutablePath(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    {
        ExePathOverride& o = Override();
        KLockGuard guard(o.lock);
        if (o.active) {
            if (o.path.size() + 1 > size) return 0;
            std::memcpy(buffer, o.path.c_str(), o.path.size() + 1);
            return o.path.size();
        }
    }
    DWORD capacity = size > UINT_MAX ? UINT_MAX : static_cast<DWORD>(size);
    DWORD n = GetModuleFileNameA(nullptr, buffer, capacity);
    // A path that does not fit comes back cut to the buffer (and unterminated on old systems).
    if (n == 0 || n >= capacity) {
        buffer[0] = '\0';
        return 0;
    }
    return n;
}

void SetExecutablePathForTesting(const char* path) {
    ExePathOverride& o = Override();
    KLockGuard guard(o.lock);
    o.active = path != nullptr;
    o.path = path != nullptr ? path : "";
}

size_t FormatLocalTimeStamp(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    struct tm fixed = {};
    bool useFixed;
    {
        LocalTimeOverride& o = TimeOverride();
        KLockGuard guard(o.lock);
        useFixed = o.active;
        if (useFixed) fixed = o.local;
    }
    if (useFixed) return strftime(buffer, size, "%Y%m%d%H%M%S", &fixed);
    __time32_t now = _time32(nullptr);
    // The run-time library keeps the result per thread, so the worker threads do not share it.
    struct tm* local = _localtime32(&now);
    if (local == nullptr) return 0;
    return strftime(buffer, size, "%Y%m%d%H%M%S", local);
}

void SetLocalTimeForTesting(const std::tm* local) {
    LocalTimeOverride& o = TimeOverride();
    KLockGuard guard(o.lock);
    o.active = local != nullptr;
    o.local = local != nullptr ? *local : tm{};
}

bool MakeParentFolders(const char* path) {
    if (path == nullptr) return false;
    std::string folder(path);
    size_t last = folder.find_last_of("\\/");
    if (last == std::string::npos) return true;
    folder.resize(last + 1);
    // Every prefix that ends at a separator, from the shortest. A prefix that cannot be created
    // may still exist or be no folder at all ("C:", "\\server"); only the whole folder counts.
    for (size_t i = 1; i < folder.size(); ++i) {
        if (!IsSeparator(folder[i]) || IsSeparator(folder[i - 1])) continue;
        std::string prefix = folder.substr(0, i);
        if (!IsFolder(prefix.c_str())) CreateDirectoryA(prefix.c_str(), nullptr);
    }
    return IsFolder(folder.c_str());
}

bool CanWriteFolderOf(const char* path) {
    if (path == nullptr) return false;
    // The folder with its trailing separator, the current one without a separator.
    size_t end = 0;
    for (size_t i = 0; path[i] != '\0'; ++i)
        if (IsSeparator(path[i])) end = i + 1;
    const std::string folder = end == 0 ? std::string(".\\") : std::string(path, end);
    if (!IsFolder(folder.c_str())) return false;
    // Windows answers "may I create a file here" reliably only by doing it: a probe file that
    // the system deletes when its one handle is closed.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "~yqprobe-%lu-%u.tmp",
                      static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        const std::string probe = folder + name;
        // A folder so deep that the probe's name does not fit: the final file may still fit.
        if (probe.size() >= MAX_PATH) return true;
        HANDLE handle = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

std::FILE* CreateFileExclusive(const char* path) {
    if (path == nullptr) return nullptr;
    return StreamOf(
        _open(path, _O_CREAT | _O_EXCL | _O_BINARY | _O_RDWR | _O_NOINHERIT, _S_IREAD | _S_IWRITE),
        "w+b");
}

std::FILE* CreateFileTruncating(const char* path) {
    if (path == nullptr) return nullptr;
    return StreamOf(_open(path, _O_CREAT | _O_TRUNC | _O_BINARY | _O_WRONLY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE),
                    "wb");
}

bool RemoveFile(const char* path) {
    return path != nullptr && std::remove(path) == 0;
}

bool CloseFile(std::FILE* stream) {
    if (stream == nullptr) return false;
    const bool failing = TakeInjectedFault(InjectedFault::kCloseFile);
    return std::fclose(stream) == 0 && !failing;
}

bool SyncFile(std::FILE* stream) {
    if (stream == nullptr || std::fflush(stream) != 0) return false;
    const int fd = _fileno(stream);
    if (fd < 0) return false;
    const intptr_t handle = _get_osfhandle(fd);
    if (handle == -1 || FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) == 0) return false;
    CountSync();
    return true;
}

std::FILE* OpenRegularFileForReading(const char* path) {
    if (path == nullptr) return nullptr;
    int fd = _open(path, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return nullptr;
    // Devices (NUL, CON, COM1) and pipes report another type than _S_IFREG.
    struct _stat64 st = {};
    if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        _close(fd);
        return nullptr;
    }
    return StreamOf(fd, "rb");
}

PathKind GetPathKind(const char* path) {
    if (path == nullptr) return PathKind::kOther;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? PathKind::kMissing
                                                                              : PathKind::kOther;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return PathKind::kOther;
    return PathKind::kRegularFile;
}

bool MoveFileReplacing(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    if (TakeInjectedFault(InjectedFault::kMoveFile)) return false;
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool PopulateForWrite(void*, size_t) {
    // No call makes pages resident and writable without writing them.
    return false;
}

void OnModuleLoad(void* moduleHandle) {
    // The module creates its own threads and needs no notice of anyone's; the call is refused
    // (and harmless) when the image carries static thread-local storage.
    if (moduleHandle != nullptr) DisableThreadLibraryCalls(static_cast<HMODULE>(moduleHandle));
}

}  // namespace yq::platform
