// POSIX backend of the system services.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/System.h"

namespace yq::platform {

namespace {

// Guards the path and its flag together, so that a reader never pairs a new flag with an old path.
std::mutex g_exePathMutex;
std::string g_exePathOverride;
bool g_hasExePathOverride = false;

std::mutex g_localTimeMutex;
std::tm g_localTimeOverride{};
bool g_hasLocalTimeOverride = false;

// A stream over the open descriptor `fd` (a failed open, -1, gives null); the descriptor is
// closed when no stream could be made of it.
std::FILE* StreamOf(int fd, const char* mode) {
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) close(fd);
    return stream;
}

}  // namespace

void SleepMs(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec ts{};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    // An interrupted nanosleep stores the time left in ts, so the next round sleeps only the
    // remainder and signals do not lengthen the total by whole periods.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

size_t GetExecutablePath(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    {
        std::lock_guard<std::mutex> lock(g_exePathMutex);
        if (g_hasExePathOverride) {
            // The terminator needs room too: a path of 10 characters takes a buffer of 11, and a
            // smaller one gives 0 without being written.
            if (g_exePathOverride.size() + 1 > size) return 0;
            std::memcpy(buffer, g_exePathOverride.c_str(), g_exePathOverride.size() + 1);
            return g_exePathOverride.size();
        }
    }
    ssize_t n = readlink("/proc/self/exe", buffer, size);
    // readlink neither terminates its result nor reports a cut one. A result that fills the buffer
    // may be cut and leaves no room for the terminator, so it counts as failure.
    if (n <= 0 || static_cast<size_t>(n) >= size) return 0;
    buffer[n] = '\0';
    return static_cast<size_t>(n);
}

void SetExecutablePathForTesting(const char* path) {
    std::lock_guard<std::mutex> lock(g_exePathMutex);
    g_hasExePathOverride = path != nullptr;
    // Null switches the override off; it is replaced by "" because a std::string cannot be
    // assigned from a null pointer.
    g_exePathOverride = path != nullptr ? path : "";
}

size_t FormatLocalTimeStamp(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return 0;
    std::tm local{};
    bool fixed;
    {
        // The override is copied under the lock, so the formatting below runs without holding it.
        std::lock_guard<std::mutex> lock(g_localTimeMutex);
        fixed = g_hasLocalTimeOverride;
        if (fixed) local = g_localTimeOverride;
    }
    if (!fixed) {
        std::time_t now = std::time(nullptr);
        // localtime_r fills this call's own struct, where localtime would share one between
        // threads.
        if (localtime_r(&now, &local) == nullptr) return 0;
    }
    // A four-digit year gives 14 characters, so the buffer needs 15 bytes; strftime returns 0 when
    // the text does not fit.
    return std::strftime(buffer, size, "%Y%m%d%H%M%S", &local);
}

void SetLocalTimeForTesting(const std::tm* local) {
    std::lock_guard<std::mutex> lock(g_localTimeMutex);
    g_hasLocalTimeOverride = local != nullptr;
    g_localTimeOverride = local != nullptr ? *local : std::tm{};
}

// Creates the folders above the last separator, never the last component itself; a path without a
// separator needs none and succeeds.
bool MakeParentFolders(const char* path) {
    if (path == nullptr) return false;
    std::string folder(path);
    size_t last = folder.rfind(kPathSeparator);
    if (last == std::string::npos) return true;
    folder.resize(last + 1);
    // Starting at 1 skips a leading separator, which would give an empty prefix: "/a/b/f" is cut
    // to "/a/b/", then "/a" and "/a/b" are created in that order, parents first.
    for (size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != kPathSeparator) continue;
        std::string prefix = folder.substr(0, i);
        // EEXIST also comes back when the name is a plain file, so the stat after the loop decides
        // whether the whole path really is a folder.
        if (mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanWriteFolderOf(const char* path) {
    if (path == nullptr) return false;
    // The folder with its trailing separator ("/x" keeps its root), "." without one.
    const char* last = std::strrchr(path, kPathSeparator);
    const std::string folder = last == nullptr
                                   ? std::string(".")
                                   : std::string(path, static_cast<size_t>(last - path) + 1);
    // Creating a file takes write and search permission on the folder; access() also answers
    // for a read-only file system.
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           access(folder.c_str(), W_OK | X_OK) == 0;
}

std::FILE* OpenFile(const char* path, const char* mode) {
    if (path == nullptr || mode == nullptr) return nullptr;
    return std::fopen(path, mode);
}

std::FILE* CreateFileExclusive(const char* path) {
    if (path == nullptr) return nullptr;
    // O_EXCL makes the check for an existing file and the creation one step, so of two concurrent
    // callers only one gets the file.
    return StreamOf(open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644), "w+b");
}

std::FILE* CreateFileTruncating(const char* path) {
    if (path == nullptr) return nullptr;
    // The truncation happens in open; fdopen does not truncate, whatever its mode says.
    return StreamOf(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "wb");
}

bool RemoveFile(const char* path) {
    return path != nullptr && std::remove(path) == 0;
}

bool CloseFile(std::FILE* stream) {
    if (stream == nullptr) return false;
    // The stream is closed even when a fault is injected, so a simulated failure leaks no
    // descriptor. After either result the stream must not be used again.
    const bool failing = TakeInjectedFault(InjectedFault::kCloseFile);
    return std::fclose(stream) == 0 && !failing;
}

bool SyncFile(std::FILE* stream) {
    // fflush has to come first: fsync writes out only what the kernel already holds, not what is
    // still in the stream's buffer.
    if (stream == nullptr || std::fflush(stream) != 0) return false;
    const int fd = fileno(stream);
    if (fd < 0 || fsync(fd) != 0) return false;
    CountSync();
    return true;
}

std::FILE* OpenRegularFileForReading(const char* path) {
    if (path == nullptr) return nullptr;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared again for
    // the regular file that is kept.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Asked of the open descriptor rather than the path, so the answer holds for the very file
    // that is returned even if the path is replaced meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    return StreamOf(fd, "rb");
}

PathKind GetPathKind(const char* path) {
    if (path == nullptr) return PathKind::kOther;
    struct stat st {};
    // stat follows links, so a dangling one counts as missing. Other errors, such as a folder that
    // may not be searched, do not prove absence and give kOther.
    if (stat(path, &st) != 0) return errno == ENOENT ? PathKind::kMissing : PathKind::kOther;
    return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

bool MoveFileReplacing(const char* from, const char* to) {
    if (from == nullptr || to == nullptr) return false;
    // Checked before the rename, so an injected failure leaves both files as they were.
    if (TakeInjectedFault(InjectedFault::kMoveFile)) return false;
    // rename replaces an existing target in one step, but fails when the two paths lie on
    // different file systems.
    return std::rename(from, to) == 0;
}

// Asks the kernel to make the pages of the range present and writable ahead of use, without
// changing their contents. False means only that this was not done, as with a kernel that does not
// know the advice.
bool PopulateForWrite(void* bytes, size_t size) {
#if defined(MADV_POPULATE_WRITE)
    if (size == 0) return true;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return false;
    const uintptr_t page = static_cast<uintptr_t>(pageSize);
    const uintptr_t start = reinterpret_cast<uintptr_t>(bytes) & ~(page - 1);
    // madvise wants a page-aligned start, so the range grows outwards to whole pages: with
    // 4096-byte pages, 0x20 bytes at 0x1ff0 become 0x1000 to 0x3000, both pages touched.
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bytes) + size + page - 1) & ~(page - 1);
    return madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) == 0;
#else
    (void)bytes;
    (void)size;
    return false;
#endif
}

// Loading needs no work here; the function keeps the interface equal to the Win32 backend's, which
// uses the module handle.
void OnModuleLoad(void*) {}

}  // namespace yq::platform
