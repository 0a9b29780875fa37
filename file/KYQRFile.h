// The replay file object: a KRepFile on the unpacked replay file (a temporary file), its header
// block and its progress counters. The recorder and the player each own one.
//
// Byte layouts: KRepHeader.h (header) and ReplayFormat.h (sections).
//
// Threads. The stream is used by one thread at a time (the host's thread while a recording or a
// playback starts, then the owner's worker thread). The header block is shared: the host's
// thread sets magic/version/text/value (SetHeaderInfo) and the capture mark while the writer
// thread sets bankCount and the section offsets. The block is therefore guarded by a lock
// inside this object, and the capture mark lives in an atomic of its own that is merged into
// the block whenever the block is written out or handed out, and taken from it when a header is
// read.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "file/IRepReadObserver.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "file/KRepProgress.h"
#include "model/KRepBlockArena.h"
#include "model/KRepBudget.h"
#include "model/KRepDict.h"
#include "model/KRepFrameMap.h"
#include "platform/KCriticalSection.h"

namespace yq {

class KRepPackAhead;
class KRepImageFollower;
class KRepSectionReader;
class KRepUnpackedImage;
class KRepWriteBehind;

class KYQRFile : public KRepFile {
  public:
    // Size of the buffer the temporary path is built in, terminator included.
    static constexpr int kPathCapacity = 260;
    // Attempts at a free temporary name: the time-based name, then "-1" .. "-999".
    static constexpr int kMaxNameAttempts = 1000;

    // A non-null `borrowed` stream is used as the unpacked file but never closed.
    explicit KYQRFile(std::FILE* borrowed = nullptr);
    ~KYQRFile() override;

    // Creates a new temporary file under the executable's directory and opens it for reading
    // and writing as the object's own stream:
    //   <directory of the executable><temp folder><YYYYmmddHHMMSS>.yqr
    // with "-1", "-2", ... before ".yqr" when that name is taken (the file is created
    // exclusively, so a file of another process is never emptied). The temp folder is created
    // when missing. Recording (forPlayback 0) also clears the header block and writes it, so the
    // file is 1104 zero bytes long and positioned at its end; playback writes nothing and leaves
    // the block as it is. False, with no stream, when a stream is already held, the path does
    // not fit kPathCapacity, the folder cannot be made or no name is free.
    bool CreateTemp(int forPlayback);
    // The path of the current or last temporary file; "" when there is none.
    const char* TempPath() const { return tempPath_; }
    // Removes the last temporary file from disk once the stream is closed. False while a stream
    // is held, when there is no temporary file, or when removing failed. On success TempPath()
    // becomes "".
    bool RemoveTemp();

    // Sets magic, version 14, text (cut to the 32-byte field) and value in the header block.
    // A null text changes nothing at all.
    void SetHeaderInfo(const char* text, int value);
    // Sets the capture mark (header byte 823). Safe from any thread.
    void SetCaptureMark(uint8_t value);
    uint8_t CaptureMark() const { return captureMark_.load(std::memory_order_relaxed); }

    // Seeks to 0 and writes the 1104 bytes at `block`, or the object's header block (with the
    // capture mark merged in) when `block` is null. Returns true.
    bool WriteHeader(const void* block);
    // True once a write of a section or of the header failed (a full disk, a file-size limit),
    // and once a flush failed; cleared by CreateTemp. Entries left out on purpose do not count.
    bool WriteFailed() const { return writeFailed_.load(std::memory_order_relaxed); }
    // Flushes the stream; a failure counts as a failed write. True on success.
    bool FlushWrites();
    // Reads the header from offset 0: 1104 bytes when the version byte at offset 4 is above 13,
    // 818 bytes otherwise (bytes 818..1103 of the block then stay as they were). When the file
    // holds fewer bytes than that, the unread part of that range is zeroed and CheckMagic fails
    // until the next ReadHeader. Returns the block.
    KRepHeader* ReadHeader();
    // The header block, with the capture mark merged in. The reference is not synchronised:
    // use it from the thread that works on the stream, or when no other thread changes the
    // header; HeaderCopy() is safe from any thread.
    KRepHeader& Header();
    KRepHeader HeaderCopy();
    // Size() of the file when the block's magic is "YQR\0" and the last ReadHeader got the whole
    // header; otherwise 0 (so also for an empty file).
    int CheckMagic();

    // Appends one bank section and records it as bank bankCount + 1. False, writing nothing,
    // for a null table or when 127 banks are already recorded. Entries that cannot be written
    // faithfully (id 0, a command without a block or with a size word below 2, a negative frame
    // group, id 0 in a group, ids beyond 65,535 in one group) are left out, every count matches
    // the entries that follow it, and the result is false; otherwise true. A failed write also
    // gives false. The other section writers and readers likewise: true on success.
    bool WriteBank(KRepCommandDict* commands, KRepFrameMap* frames);
    // Reads bank section `bank` (1..bankCount) into the reverse map of `commands` and into
    // `frames`. False for a null table, bank 0 or above bankCount (nothing read), a section that
    // ends early or describes more than the file holds, or a negative frame group (which also
    // closes the file). Entries read before a failure stay in the tables.
    //
    // Every reader takes an optional budget: each entry's cost (KRepBudget) is taken from it
    // before the entry is allocated, and a refused cost fails the read (false) with the budget
    // marked as exceeded. A stop check (SetStopCheck) that asks to stop fails a read too.
    //
    // With an `arena`, ReadBank cuts the command blocks from it and the table borrows them.
    bool ReadBank(KRepCommandDict* commands, KRepFrameMap* frames, uint8_t bank,
                  KRepBudget* budget = nullptr, KRepBlockArena* arena = nullptr);
    // Reads the block of the command entry that starts at `entryAt` (an offset a read observer
    // was told) into `block`, which holds `size` bytes. False, `block` unchanged or partly
    // written, when the entry does not lie in the file, its size field is not `size` or the
    // block does not start with its own size.
    bool ReadCommandBlockAt(int64_t entryAt, int size, uint8_t* block);
    bool WriteNamedRefs(KRepNamedRefDict* refs);
    bool ReadNamedRefs(KRepNamedRefDict* refs, KRepBudget* budget = nullptr);
    // Writes point table (bankCount - 1) / 3.
    bool WritePoints(KRepPointDict* points);
    // False for a null table or a table number above (bankCount - 1) / 3.
    bool ReadPoints(KRepPointDict* points, uint8_t table, KRepBudget* budget = nullptr);
    // Strings with id 0 are left out (result false).
    bool WriteStrings(KRepStringDict* strings);

    // Where the bank section (or the point-table section) that starts at `offset` of this
    // file ends: false when it does not lie whole in the file.
    bool BankSectionEnd(int32_t offset, int32_t* end);
    bool PointSectionEnd(int32_t offset, int32_t* end);
    // Appends bytes [offset, end) of `from`, a bank section as WriteBank writes one, and records
    // it as bank bankCount + 1 (AppendCopiedPoints: a point-table section, recorded as
    // WritePoints records one). False when nothing could be copied whole or 127 banks are
    // recorded already.
    bool AppendCopiedBank(IFile* from, int32_t offset, int32_t end);
    bool AppendCopiedPoints(IFile* from, int32_t offset, int32_t end);
    bool ReadStrings(KRepStringDict* strings, KRepBudget* budget = nullptr);

    // Asked by the section readers every 64 KiB and by UnpackReplay; an empty function (the
    // default) never stops. Set it before a worker thread uses the file.
    const std::function<bool()>& StopCheck() const { return stopCheck_; }
    void SetStopCheck(std::function<bool()> stopRequested) {
        stopCheck_ = std::move(stopRequested);
    }

    // Deflates the whole file into `path`. The packed bytes go to a new file beside it
    // (PackingPathFor), which replaces `path` only once it was written, flushed and closed
    // completely; otherwise it is removed and a file already at `path` stays as it was.
    // Returns the packed size (0 for an empty file), or 0 on a null path, a path that names
    // something other than a regular file (never replaced), when the new file cannot be
    // created, or when packing failed anywhere (a read, deflate, write, close or the replacement):
    // the caller then keeps the unpacked file.
    //
    // With a usable `ahead` that has deflated this file as it grew, the packed file is made from
    // it (only what it has not deflated yet is compressed now); should that fail, the whole file
    // is packed as without it.
    int Pack(const char* path, KRepPackAhead* ahead = nullptr);
    // As Pack, with the packed stream written by `writeStream` into the new file beside `path`
    // (a packer that makes the same stream form otherwise, such as yqr's on several threads):
    // the same file beside it, the same replacement, the same results.
    int PackUsing(const char* path, const std::function<bool(IFile*)>& writeStream);
    // As Pack without `ahead`, with the deflating done on up to `helpers` helper threads
    // (KRepParallelDeflate; 0 deflates on the calling thread alone): the same packed bytes, the
    // same file beside `path`, the same results.
    int PackOnHelpers(const char* path, int helpers);
    // The name the packed bytes are written to first: "<path>.<n>.part", n = 0, 1, ..., or,
    // when that would not fit in kPathCapacity - 1 characters, "~<n>" in the path's folder.
    static bool PackingPathFor(const char* path, int attempt, char* buffer, int size);
    // Inflates the packed file at `path` into this file at its current position and returns the
    // size of this file afterwards; 0 on a null path or when `path` cannot be opened or is no
    // regular file. Damaged packed data gives a shortened file, which the header checks then
    // reject.
    int Unpack(const char* path);
    // The unpack of a playback (KRepProgress::UnpackReplayStream): writes only what the
    // header's sections need, and ends early on a stop request or a file that cannot load.
    KRepUnpackEnd UnpackReplay(const char* path, const std::function<bool()>& stopRequested);
    // UnpackReplay for a load that reads the file at once: a complete unpack of a file that
    // KRepUnpackedImage holds whole returns while the file is still being written from it,
    // and every reader below (the header, the tables, the banks, the command blocks) reads the
    // same bytes from memory meanwhile. FinishUnpackWrites ends that; until then nothing else
    // may touch the stream (Close finishes the writes first). Otherwise as UnpackReplay.
    //
    // A non-empty `alongside` runs on a helper thread while the file inflates, handed an IFile
    // over the unpacked bytes as they arrive (KRepImageFollower: a read waits for its bytes):
    // it may decode what lies early in the file, such as the header and the first bank, with a
    // KYQRFile of its own reading that source (SetReadSource). It has ended when this returns.
    // It does not run when the bytes are not held in memory or no helper thread starts; what it
    // read counts only when every read it made succeeded and the unpack is complete (the
    // follower's bounds, KRepImageFollower.h).
    KRepUnpackEnd UnpackReplayHeld(const char* path, const std::function<bool()>& stopRequested,
                                   const std::function<void(IFile*)>& alongside = {});
    // Waits until the writes an UnpackReplayHeld left running are done, flushes them and lets
    // the image go: the readers read the file again. False when a write or the flush failed
    // (WriteFailed() then says so too). True when nothing was left running.
    bool FinishUnpackWrites();
    // As FinishUnpackWrites, for a file given up: what is not written yet never is.
    void AbandonUnpackWrites();
    // True between an UnpackReplayHeld that left its writes running and their end.
    bool ReadsUnpackedImage() const { return imageHeld_; }
    // Finishes the writes of an UnpackReplayHeld first.
    int Close() override;

    // The section readers (and ReadHeader, CheckMagic) read `source` from now on instead of the
    // stream or a held image; null restores them. For a reader of bytes that arrive elsewhere.
    void SetReadSource(IFile* source) { readSource_ = source; }

    // Tells `observer` (null: none) what the section readers meet from now on.
    void SetReadObserver(IRepReadObserver* observer) { observer_ = observer; }

    int GetTotal() { return progress_.GetTotal(); }
    int GetDone() { return progress_.GetDone(); }
    KRepProgress& Progress() { return progress_; }

  private:
    // What the section readers read: the unpacked image while one is held, else the stream.
    IFile* ReadSource();
    // After the held writes ended: the readers read the stream again, the image is emptied.
    void ReleaseUnpackImage();
    // Writes a packed file at `path` with `writeStream` (as Pack describes); the size, or 0.
    // `streamFailed` tells whether writeStream itself returned false.
    int PackWith(const char* path, const std::function<bool(IFile*)>& writeStream,
                 bool* streamFailed);
    // Seeks to the end and returns the offset a new section gets there; -1 when unusable.
    int BeginSection();
    bool WriteAll(const void* data, int size);
    // Records a bank section at the end of the file as bank bankCount + 1 and returns its
    // offset; -1, nothing recorded, when 127 banks are recorded or the end is unknown.
    int BeginBankSection();
    // Appends bytes [offset, end) of `from`.
    bool CopyFrom(IFile* from, int32_t offset, int32_t end);
    bool BeginTableSection(KRepSectionReader* in, IRepReadObserver::Section section, int index,
                           int32_t offset, int entrySize, int32_t* count, KRepBudget* budget,
                           int64_t entryCost);
    void TellEntry(IRepReadObserver::Section section, int64_t at, uint16_t id, int size, bool kept);
    void Fault(IRepReadObserver::Section section, int64_t offset, IRepReadObserver::Fault fault,
               int64_t value = 0) {
        if (observer_ != nullptr) observer_->OnFault(section, offset, fault, value);
    }

    KRepHeader header_;
    KRepProgress progress_;
    std::function<bool()> stopCheck_;
    std::atomic<bool> writeFailed_{false};
    platform::KCriticalSection headerLock_;  // guards `header_` and `headerShort_`
    std::atomic<uint8_t> captureMark_{0};
    bool headerShort_ = false;
    char tempPath_[kPathCapacity] = {};
    IRepReadObserver* observer_ = nullptr;
    // The image of the last UnpackReplayHeld (its pieces kept for the next one), read while
    // imageHeld_; the writer is held from an UnpackReplayHeld that left its writes running to
    // their end, borrowing the image's pieces, so it goes first.
    std::unique_ptr<KRepUnpackedImage> unpackImage_;
    std::unique_ptr<KRepImageFollower> imageReader_;  // reads unpackImage_ while imageHeld_
    std::unique_ptr<KRepWriteBehind> unpackWriter_;
    IFile* readSource_ = nullptr;
    bool imageHeld_ = false;
};

}  // namespace yq
