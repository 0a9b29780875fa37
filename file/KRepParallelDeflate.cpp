#include "file/KRepParallelDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "file/KRepProgress.h"
#include "platform/KCondVar.h"
#include "platform/KCriticalSection.h"
#include "platform/KLockGuard.h"
#include "platform/Thread.h"

namespace yq {

namespace {

// A wait wakes on every change; the timeout only bounds a wake the system lost.
constexpr int kWaitMs = 100;

// Where a segment's run is deflated to: bytes in memory that grow as they come. A failed growth
// (out of memory) fails the write, as a full disk fails a file's.
class RunBytes final : public IFile {
  public:
    bool Reserve(int64_t capacity) {
        if (capacity <= capacity_) return true;
        std::unique_ptr<unsigned char[]> grown(
            new (std::nothrow) unsigned char[static_cast<size_t>(capacity)]);
        if (grown == nullptr) return false;
        if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), static_cast<size_t>(size_));
        bytes_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }
    void Clear() { size_ = 0; }
    const unsigned char* Data() const { return bytes_.get(); }

    int Write(const void* data, int size, int count) override {
        if (size <= 0 || count <= 0) return 0;
        const int64_t n = static_cast<int64_t>(size) * count;
        if (size_ + n > capacity_ && !Reserve(std::max(size_ + n, capacity_ + capacity_ / 2)))
            return 0;
        std::memcpy(bytes_.get() + size_, data, static_cast<size_t>(n));
        size_ += n;
        return count;
    }
    int Close() override { return 1; }
    int Read(void*, int, int) override { return 0; }
    int Seek(int, int) override { return 0; }
    int Tell() override { return static_cast<int>(size_); }
    int Size() override { return static_cast<int>(size_); }
    int Flush() override { return 1; }
    int IsEof() override { return 1; }
    int Error() override { return 0; }
    int GetByte() override { return -1; }

  private:
    std::unique_ptr<unsigned char[]> bytes_;
    int64_t size_ = 0;
    int64_t capacity_ = 0;
};

// Deflates the `size` bytes after the `dictionary` bytes at `in` as one body run, primed with
// them when there are any (a segment after the first: kPackInputChunk of them). A non-null
// `avoid` is followed before each input chunk.
bool DeflateRun(const unsigned char* in, int dictionary, int size, IFile* out,
                const platform::KAvoidedProcessor* avoid) {
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (!KRepProgress::BeginBodyRun(&stream)) return false;
    bool ok = dictionary == 0 || KRepProgress::BeginSegmentRun(&stream, in);
    for (int at = 0; ok && at < size; at += KRepProgress::kPackInputChunk) {
        const int chunk = std::min(size - at, KRepProgress::kPackInputChunk);
        if (avoid != nullptr) avoid->KeepCurrentThreadOff();
        ok = KRepProgress::DeflateChunk(&stream, in + dictionary + at, chunk, out);
    }
    deflateEnd(&stream);
    return ok;
}

// The shared state of one Deflate: a ring of segment slots that the caller fills in order, the
// helpers deflate in order and the caller writes out in order.
class Pipeline {
  public:
    enum class State { kFree, kFilled, kDeflating, kDone };
    struct Slot {
        std::unique_ptr<unsigned char[]> in;  // dictionary, then the segment
        int dictionary = 0;
        int size = 0;
        RunBytes run;
        bool ok = false;
        State state = State::kFree;
    };

    Pipeline(int slots, const platform::KAvoidedProcessor* avoid) : avoid_(avoid) {
        // As many slots as memory allows (none: the caller fails).
        for (int i = 0; i < slots; ++i) {
            Slot& slot = slots_[count_];
            slot.in.reset(new (std::nothrow) unsigned char[kDictionary + kSegment]);
            // A segment's run is rarely larger than an eighth over its input.
            if (slot.in == nullptr || !slot.run.Reserve(kSegment + kSegment / 8 + 4096)) break;
            ++count_;
        }
    }
    ~Pipeline() { EndHelpers(); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    int Slots() const { return count_; }

    void StartHelpers(int helpers) {
        for (int i = 0; i < helpers && started_ < count_; ++i) {
            platform::ThreadHandle* helper = platform::StartHelperThread(&HelperMain, this);
            if (helper == nullptr) break;
            helpers_[started_++] = helper;
        }
    }

    bool Run(IFile* src, int64_t from, int64_t to, IFile* dst,
             const std::function<bool()>& writeFirst) {
        const int64_t segments = (to - from + kSegment - 1) / kSegment;
        int64_t filled = 0;
        bool complete = true;
        bool first = static_cast<bool>(writeFirst);
        for (int64_t written = 0; written < filled || (complete && filled < segments);) {
            Slot& oldest = slots_[written % count_];
            // The start of the stream goes first, once the ring is full or every segment is in
            // it (or a failure has stopped the filling).
            const bool ringFull = filled - written == count_ || filled == segments || !complete;
            if (first && (!complete || (written < filled && ringFull))) {
                first = false;
                if (complete && !writeFirst()) {
                    complete = false;
                    Abort();
                }
                continue;
            }
            if (!first && written < filled && TakeDone(oldest)) {
                complete = complete && oldest.ok &&
                           (oldest.run.Size() == 0 ||
                            dst->Write(oldest.run.Data(), oldest.run.Size(), 1) == 1);
                Release(oldest);
                ++written;
                // A failure stops the reading; what is already handed over still ends.
                if (!complete) Abort();
                continue;
            }
            Slot& next = slots_[filled % count_];
            // Every slot outside written .. filled - 1 is free.
            if (complete && filled < segments && filled - written < count_) {
                const int64_t start = from + filled * kSegment;
                if (!Fill(src, start, std::min<int64_t>(to - start, kSegment), next)) {
                    complete = false;
                    Abort();
                    continue;
                }
                HandOver(next);
                ++filled;
                continue;
            }
            WaitForOldest(oldest);
        }
        return complete;
    }

    void EndHelpers() {
        {
            platform::KLockGuard guard(lock_);
            closing_ = true;
            changed_.WakeAll();
        }
        for (int i = 0; i < started_; ++i) {
            platform::WaitForThread(helpers_[i]);
            platform::CloseThread(helpers_[i]);
        }
        started_ = 0;
    }

  private:
    static void HelperMain(void* self) { static_cast<Pipeline*>(self)->Deflating(); }

    // A helper: deflates the filled slots in the order they were filled.
    void Deflating() {
        platform::KLockGuard guard(lock_);
        for (;;) {
            while (slots_[taken_ % count_].state != State::kFilled && !closing_)
                changed_.Wait(lock_, kWaitMs);
            Slot& slot = slots_[taken_ % count_];
            if (slot.state != State::kFilled) return;
            ++taken_;
            slot.state = State::kDeflating;
            const bool skip = aborted_;
            // Only this helper touches a slot while it deflates.
            lock_.Leave();
            slot.ok =
                !skip && DeflateRun(slot.in.get(), slot.dictionary, slot.size, &slot.run, avoid_);
            lock_.Enter();
            slot.state = State::kDone;
            changed_.WakeAll();
        }
    }

    // Reads the segment at `start`, after its dictionary when it has one, into a free slot.
    bool Fill(IFile* src, int64_t start, int64_t size, Slot& slot) {
        const int dictionary = KRepProgress::StartsPrimedSegment(start) ? kDictionary : 0;
        const int wanted = static_cast<int>(dictionary + size);
        slot.dictionary = dictionary;
        slot.size = static_cast<int>(size);
        slot.run.Clear();
        slot.ok = false;
        return src->Seek(static_cast<int>(start - dictionary), 0) == 1 &&
               src->Read(slot.in.get(), 1, wanted) == wanted;
    }

    void HandOver(Slot& slot) {
        if (started_ == 0) {
            // Nobody to hand it to: deflated here, at once.
            slot.ok = DeflateRun(slot.in.get(), slot.dictionary, slot.size, &slot.run, avoid_);
            platform::KLockGuard guard(lock_);
            slot.state = State::kDone;
            return;
        }
        platform::KLockGuard guard(lock_);
        slot.state = State::kFilled;
        changed_.WakeAll();
    }

    bool TakeDone(const Slot& slot) {
        platform::KLockGuard guard(lock_);
        return slot.state == State::kDone;
    }
    void Release(Slot& slot) {
        platform::KLockGuard guard(lock_);
        slot.state = State::kFree;
    }
    void Abort() {
        platform::KLockGuard guard(lock_);
        aborted_ = true;
    }
    void WaitForOldest(const Slot& slot) {
        platform::KLockGuard guard(lock_);
        while (slot.state != State::kDone)
            changed_.Wait(lock_, kWaitMs);
    }

    static constexpr int kMaxSlots = KRepParallelDeflate::kMaxHelpers + 2;
    static constexpr int kSegment = KRepProgress::kSegmentBytes;
    static constexpr int kDictionary = KRepProgress::kPackInputChunk;
    Slot slots_[kMaxSlots];
    int count_ = 0;
    platform::ThreadHandle* helpers_[KRepParallelDeflate::kMaxHelpers] = {};
    int started_ = 0;
    const platform::KAvoidedProcessor* avoid_;

    // Under lock_: every slot's state, the helpers' next slot, and the two ends.
    platform::KCriticalSection lock_;
    platform::KCondVar changed_;
    int64_t taken_ = 0;     // the helpers' count of slots taken: the next is taken_ % count_
    bool closing_ = false;  // no more slots come: the helpers end once none is filled
    bool aborted_ = false;  // what is filled is not deflated any more, only marked done
};

}  // namespace

int KRepParallelDeflate::Helpers() {
    const int processors = platform::UsableProcessors();
    return processors < 2 ? 0 : std::min(processors, kMaxHelpers);
}

bool KRepParallelDeflate::Deflate(IFile* src, int64_t from, int64_t to, IFile* dst, int helpers,
                                  const std::function<bool()>& writeFirst,
                                  const platform::KAvoidedProcessor* avoid) {
    if (src == nullptr || dst == nullptr || to < from) return false;
    if (to == from) return !writeFirst || writeFirst();
    if (from != KRepProgress::kHeadRunBytes && !KRepProgress::StartsPrimedSegment(from))
        return false;
    const int64_t segments =
        (to - from + KRepProgress::kSegmentBytes - 1) / KRepProgress::kSegmentBytes;
    helpers = static_cast<int>(std::min<int64_t>(std::clamp(helpers, 0, kMaxHelpers), segments));
    auto pipeline = std::unique_ptr<Pipeline>(new (std::nothrow) Pipeline(
        static_cast<int>(std::min<int64_t>(helpers == 0 ? 1 : helpers + 2, segments)), avoid));
    if (pipeline == nullptr || pipeline->Slots() == 0) return false;
    pipeline->StartHelpers(helpers);
    const bool complete = pipeline->Run(src, from, to, dst, writeFirst);
    pipeline->EndHelpers();
    return complete;
}

bool KRepParallelDeflate::PackFile(IFile* src, IFile* dst, int helpers) {
    if (src == nullptr || dst == nullptr) return false;
    const int size = src->Size();
    if (size < 0 || src->Seek(0, 0) != 1) return false;
    if (size == 0) return true;
    unsigned char head[KRepProgress::kHeadRunBytes];
    const int headSize = std::min(size, KRepProgress::kHeadRunBytes);
    return src->Read(head, 1, headSize) == headSize &&
           KRepProgress::DeflateHeadRun(head, headSize, dst) &&
           Deflate(src, headSize, size, dst, helpers);
}

}  // namespace yq
