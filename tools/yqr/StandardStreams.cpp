/*
 * Moves bytes between files and the standard streams in chunks of 64 KiB, switching the stream to
 * binary before the first byte.
 */
#include "StandardStreams.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "platform/System.h"

namespace yqr {

namespace {

void MakeBinary(std::FILE* stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

}  // namespace

bool StandardStreams::SpoolInput(ScratchFile& scratch) {
    std::FILE* out = scratch.Stream();
    if (out == nullptr) return false;
    MakeBinary(stdin);
    char chunk[65536];
    bool written = true;
    size_t got;
    // Ends at end of input, a read error or a short write; ferror then tells the first two apart.
    while (written && (got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        written = std::fwrite(chunk, 1, got, out) == got;
    const bool read = !std::ferror(stdin);
    // CloseStream stands first so that it runs even after a failed copy; closing also flushes,
    // which can reveal a late write error.
    return scratch.CloseStream() && written && read;
}

bool StandardStreams::Write(const void* bytes, size_t length) {
    MakeBinary(stdout);
    return length == 0 || std::fwrite(bytes, 1, length, stdout) == length;
}

bool StandardStreams::CopyFileToOutput(const std::string& path) {
    std::FILE* in = yq::platform::OpenRegularFileForReading(path.c_str());
    if (in == nullptr) return false;
    char chunk[65536];
    bool written = true;
    size_t got;
    while (written && (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
        written = Write(chunk, got);
    const bool read = !std::ferror(in);
    std::fclose(in);
    // Buffered bytes may still fail to go out, so success needs the flush.
    return written && read && std::fflush(stdout) == 0;
}

}  // namespace yqr
