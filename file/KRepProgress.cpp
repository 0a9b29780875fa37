#include "file/KRepProgress.h"

#include <zlib.h>

#include <cstring>

#include "platform/KLockGuard.h"

namespace yq {

namespace {

// The version string handed to zlib's initialisers. zlib accepts any string whose first
// character matches its own major version, so this works with every 1.x library.
constexpr const char kZlibVersion[] = "1.1.4";

}  // namespace

KRepProgress::KRepProgress() : total(1), done(0) {}

void KRepProgress::SetTotal(int n) {
    platform::KLockGuard guard(totalLock);
    total = n;
}

void KRepProgress::AddDone(int n) {
    platform::KLockGuard guard(doneLock);
    done += n;
}

int KRepProgress::GetTotal() {
    platform::KLockGuard guard(totalLock);
    return total;
}

int KRepProgress::GetDone() {
    platform::KLockGuard guard(doneLock);
    return done;
}

void KRepProgress::PackStream(IFile* dst, IFile* src) {
    PackStreamChecked(dst, src);
}

void KRepProgress::UnpackStream(IFile* dst, IFile* src) {
    UnpackStreamChecked(dst, src);
}

bool KRepProgress::PackStreamChecked(IFile* dst, IFile* src) {
    if (dst == nullptr || src == nullptr) return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit_(&stream, Z_DEFAULT_COMPRESSION, kZlibVersion,
                     static_cast<int>(sizeof(z_stream))) != Z_OK) {
        return false;
    }
    unsigned char in[kPackInputChunk];
    unsigned char out[kPackOutputChunk];
    bool complete = true;
    for (;;) {
        const int got = src->Read(in, 1, kPackInputChunk);
        if (got <= 0) break;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        for (;;) {
            stream.next_out = out;
            stream.avail_out = kPackOutputChunk;
            const int result = deflate(&stream, Z_SYNC_FLUSH);
            const int produced = kPackOutputChunk - static_cast<int>(stream.avail_out);
            // Z_BUF_ERROR after an exactly filled buffer only says that nothing was left to do.
            if (result != Z_OK) {
                if (!(result == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0))
                    complete = false;
                break;
            }
            if (produced == 0) break;
            if (dst->Write(out, produced, 1) != 1) complete = false;
            if (stream.avail_out != 0) break;
        }
        if (stream.avail_in != 0) complete = false;
    }
    if (src->Error() != 0) complete = false;
    deflateEnd(&stream);
    return complete;
}

bool KRepProgress::UnpackStreamChecked(IFile* dst, IFile* src) {
    return UnpackStreamChecked(dst, src, nullptr);
}

bool KRepProgress::UnpackStreamChecked(IFile* dst, IFile* src, UnpackReport* report) {
    UnpackReport ignored;
    if (report == nullptr) report = &ignored;
    *report = UnpackReport{};
    if (dst == nullptr || src == nullptr) return false;
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    const bool initialised =
        inflateInit_(&stream, kZlibVersion, static_cast<int>(sizeof(z_stream))) == Z_OK;
    SetTotal(src->Size());
    {
        platform::KLockGuard guard(doneLock);
        done = 0;
    }
    if (!initialised) return false;
    unsigned char in[kUnpackInputChunk];
    unsigned char out[kUnpackOutputChunk];
    bool complete = true;
    long long written = 0;
    long long consumed = 0;
    bool capped = false;
    for (;;) {
        const int got = src->Read(in, 1, kUnpackInputChunk);
        if (got <= 0) break;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(got);
        while (!capped) {
            stream.next_out = out;
            stream.avail_out = kUnpackOutputChunk;
            const int result = inflate(&stream, Z_SYNC_FLUSH);
            const int produced = kUnpackOutputChunk - static_cast<int>(stream.avail_out);
            if (result != Z_OK) {
                if (!(result == Z_BUF_ERROR && produced == 0 && stream.avail_in == 0)) {
                    complete = false;
                    if (report->failedAt < 0) {
                        report->failedAt = consumed + (got - static_cast<int>(stream.avail_in));
                        report->zlibResult = result;
                    }
                }
                break;
            }
            if (produced == 0) break;
            if (written + produced > kMaxUnpackedBytes) {
                capped = true;
                report->capped = true;
                complete = false;
                break;
            }
            if (dst->Write(out, produced, 1) != 1) {
                complete = false;
                report->writeFailed = true;
            }
            written += produced;
            if (stream.avail_out != 0) break;
        }
        AddDone(got);
        consumed += got;
    }
    if (src->Error() != 0) {
        complete = false;
        report->readFailed = true;
    }
    report->unpackedBytes = written;
    inflateEnd(&stream);
    return complete;
}

}  // namespace yq
