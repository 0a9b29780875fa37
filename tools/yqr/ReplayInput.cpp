/*
 * Turns a named file or standard input into an open, unpacked replay whose header has been read.
 * Open probes size and leading bytes, then either opens an unpacked file in place or has Unpack
 * inflate a packed one into a scratch file, and both paths end in the same header check. The path
 * shown in messages is kept apart from the path really read, because standard input is read from a
 * copy. Reopen and PackedPath rely on the state a successful Open leaves behind.
 */
#include "ReplayInput.h"

#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "ProgressBar.h"
#include "StandardStreams.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "platform/System.h"

namespace yqr {

namespace {

// RFC 1950: CMF (method 8, window at most 32 KiB) and FLG, their 16 bits a multiple of 31.
bool LooksLikeZlib(const uint8_t* head, int length) {
    // Both bytes are needed for the check. For example 0x78 0x9C passes: the method nibble is 8,
    // the window nibble is 7, and 0x789C is 30876, which is 31 * 996.
    if (length < 2) return false;
    const int cmf = head[0];
    const int flg = head[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

// Z_STREAM_END counts as a problem here because the text is only asked for once unpacking has been
// judged incomplete.
std::string ZlibProblem(int result) {
    switch (result) {
        case Z_STREAM_END:
            return "bytes after the end of a finished zlib stream";
        case Z_NEED_DICT:
            return "the zlib stream asks for a preset dictionary";
        case Z_DATA_ERROR:
            return "zlib data error";
        case Z_MEM_ERROR:
            return "out of memory";
        default:
            return "zlib error " + std::to_string(result);
    }
}

}  // namespace

// Returns the status it was given, so a caller can store the reason and leave in one statement.
ReplayInput::Status ReplayInput::Fail(Status status, std::string error) {
    error_ = std::move(error);
    return status;
}

ReplayInput::Status ReplayInput::Open(const std::string& name, bool progress) {
    path_ = name;
    source_ = name;
    if (StandardStreams::IsStandard(name)) {
        // From here path_ is only the name for messages, while source_ is what gets opened.
        path_ = StandardStreams::kInputName;
        stdinCopy_ = std::make_unique<ScratchFile>(".yqr");
        if (stdinCopy_->Stream() == nullptr)
            return Fail(kNoScratch, "cannot create a scratch file in the temporary folder");
        if (!StandardStreams::SpoolInput(*stdinCopy_))
            return Fail(kCannotOpen, "cannot read standard input into the temporary folder");
        source_ = stdinCopy_->Path();
    }
    const std::string& path = path_;
    uint8_t head[yq::KRepHeader::kMagicSize] = {};
    // The inner block closes the probe before the file is opened again for real reading.
    int got = 0;
    {
        yq::KRepFile probe;
        // Cleared first so that a failure which sets no errno is reported as unknown instead of
        // with a stale reason.
        errno = 0;
        if (probe.OpenRegularForReading(source_.c_str()) != 1) {
            // Saved at once, since the path check that follows may change errno.
            const int reason = errno;
            if (yq::platform::GetPathKind(source_.c_str()) == yq::platform::PathKind::kOther)
                return Fail(kCannotOpen, "cannot read " + path + ": not a regular file");
            return Fail(kCannotOpen, "cannot open " + path + ": " +
                                         (reason != 0 ? std::strerror(reason) : "unknown error"));
        }
        inputSize_ = probe.Size();
        if (inputSize_ < 0) return Fail(kCannotOpen, "cannot read " + path + ": not a file");
        got = probe.Read(head, 1, sizeof head);
        if (got < 0) got = 0;
    }
    if (inputSize_ == 0) return Fail(kNotReplay, path + " is empty, not a replay file");

    // A file shorter than the magic can't match, and the length test keeps the zeroed rest of head
    // out of the comparison.
    if (got == yq::KRepHeader::kMagicSize &&
        std::memcmp(head, yq::KRepHeader::kMagic, sizeof head) == 0) {
        file_ = std::make_unique<yq::KYQRFile>();
        if (file_->OpenRegularForReading(source_.c_str()) != 1)
            return Fail(kCannotOpen, "cannot open " + path + ": " + std::strerror(errno));
        unpackedSize_ = inputSize_;
    } else if (LooksLikeZlib(head, got)) {
        packed_ = true;
        const Status status = Unpack(progress);
        // Damaged data go on to the header check, because the part that did unpack may still hold
        // a readable replay.
        if (status != kOk && status != kDamaged) return status;
    } else {
        return Fail(kNotReplay, path +
                                    " is not a replay file: it starts neither with the magic "
                                    "\"YQR\" of an unpacked replay nor with a zlib header");
    }

    file_->ReadHeader();
    if (file_->CheckMagic() == 0) {
        if (!packed_) {
            const int needed = yq::KRepHeader::SizeForVersion(file_->Header().Version());
            return Fail(kNotReplay,
                        path + ": the header is cut short: " + std::to_string(unpackedSize_) +
                            " of " + std::to_string(needed) + " bytes");
        }
        // Unpack has already stored what is wrong with the packed data, so that reason is extended
        // instead of replaced.
        if (!error_.empty()) return Fail(kNotReplay, error_ + ", too few to hold a replay header");
        return Fail(kNotReplay, path + ": the packed data unpack to " +
                                    std::to_string(unpackedSize_) +
                                    " bytes that hold no replay header (magic \"YQR\")");
    }
    // A reason still stored at this point comes from Unpack reporting damage; the header was
    // readable all the same.
    return error_.empty() ? kOk : kDamaged;
}

ReplayInput::Status ReplayInput::Unpack(bool progress) {
    scratch_ = std::make_unique<ScratchFile>();
    if (scratch_->Stream() == nullptr)
        return Fail(kNoScratch, "cannot create a scratch file in the temporary folder");
    // file_ works on the stream that scratch_ owns, so scratch_ has to outlive it. Members are
    // destroyed in reverse order of declaration, which lets file_ go first.
    file_ = std::make_unique<yq::KYQRFile>(scratch_->Stream());
    yq::KRepFile source;
    if (source.OpenRegularForReading(source_.c_str()) != 1)
        return Fail(kCannotOpen, "cannot open " + path_ + ": " + std::strerror(errno));

    yq::KRepProgress::UnpackReport report;
    bool complete = false;
    yq::KRepProgress& counters = file_->Progress();
    if (progress && ProgressBar::StderrIsTerminal()) {
        // The module's loop runs on a thread of its own while this one draws its counters.
        std::atomic<bool> done{false};
        // The worker writes complete and report as plain variables. They may be read only after
        // join; until then this thread looks at nothing but done and the progress counters.
        std::thread worker([&] {
            complete = counters.UnpackStreamChecked(file_.get(), &source, &report);
            done.store(true);
        });
        ProgressBar bar("unpacking", inputSize_);
        // Polls every 50 ms, so the end of the work is noticed up to that much late.
        while (!done.load()) {
            bar.Update(counters.GetDone());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        worker.join();
    } else {
        complete = counters.UnpackStreamChecked(file_.get(), &source, &report);
    }
    file_->Flush();
    unpackedSize_ = report.unpackedBytes;
    // Failures of the disk are sorted out before damage is considered: they end Open, whereas
    // kDamaged lets it continue with what was unpacked.
    if (report.writeFailed)
        return Fail(kNoScratch, "cannot write the unpacked form to the temporary folder");
    if (report.readFailed) return Fail(kCannotOpen, "cannot read " + path_);
    if (!complete) {
        if (report.capped)
            error_ = path_ + ": the packed data unpack to more than 2 GiB; the rest is ignored";
        else if (report.failedAt >= 0)
            error_ = path_ + ": packed data damaged at byte " + std::to_string(report.failedAt) +
                     " of " + std::to_string(inputSize_) + " (" + ZlibProblem(report.zlibResult) +
                     "); " + std::to_string(unpackedSize_) + " bytes unpacked before it";
        else
            error_ = path_ + ": the packed data could not be unpacked";
        return kDamaged;
    }
    return kOk;
}

// Replaces file_, so references obtained earlier from File() dangle after a successful call. A
// packed input isn't inflated a second time.
yq::KYQRFile* ReplayInput::Reopen() {
    if (scratch_ != nullptr) {
        // The unpacked form is the scratch file's own stream, borrowed again.
        if (scratch_->Stream() == nullptr) return nullptr;
        file_ = std::make_unique<yq::KYQRFile>(scratch_->Stream());
    } else {
        file_ = std::make_unique<yq::KYQRFile>();
        if (file_->OpenRegularForReading(source_.c_str()) != 1) return nullptr;
    }
    file_->ReadHeader();
    return file_.get();
}

// Needs a prior Open that left file_ set. The packed copy is made on the first call and reused by
// later ones.
std::string ReplayInput::PackedPath() {
    if (packed_) return source_;
    if (packedCopy_ == nullptr) {
        packedCopy_ = std::make_unique<ScratchFile>(".yqr");
        // The order matters: the scratch file's own stream is closed before Pack writes to the
        // same path by name.
        if (packedCopy_->Stream() == nullptr || !packedCopy_->CloseStream() ||
            file_->Pack(packedCopy_->Path().c_str()) == 0) {
            // Dropping the failed copy makes the next call try again instead of returning the path
            // of an unfinished file.
            packedCopy_.reset();
            return "";
        }
    }
    return packedCopy_->Path();
}

}  // namespace yqr
