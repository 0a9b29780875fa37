// Journal frames: what the writer appends the reader gives back; a journal cut anywhere, or
// with any byte changed, hands out only the records before the damage and says why it stopped.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "journal/KRepJournalFormat.h"
#include "journal/KRepJournalReader.h"
#include "journal/KRepJournalWriter.h"
#include "tests/support/Files.h"
#include "tests/support/ScratchFolder.h"

namespace yq {
namespace {

using Bytes = std::vector<uint8_t>;
using Stop = KRepJournalReader::Stop;

// Makes twelve bodies of 1 to 44 bytes plus one at the size limit. The small sizes are 1 + (n *
// 13) % 50, so n = 3 gives 40 and n = 4 wraps to 3. The leading 1 matters because the reader
// rejects a length of 0. Each small body starts with a different byte, so records that trade
// places show up in a comparison.
std::vector<Bytes> SampleBodies() {
    std::vector<Bytes> bodies;
    for (int n = 0; n < 12; ++n) {
        Bytes body(1 + static_cast<size_t>(n) * 13 % 50);
        for (size_t i = 0; i < body.size(); ++i)
            body[i] = static_cast<uint8_t>(n * 29 + i);
        bodies.push_back(body);
    }
    bodies.push_back(Bytes(journal_format::kMaxBodySize, 0xA5));  // the largest body
    return bodies;
}

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and cannot
// be used in a function that returns one. After a failure it therefore carries on and returns
// whatever the file holds.
Bytes WriteJournal(const std::vector<Bytes>& bodies, const std::string& path) {
    KRepJournalWriter writer;
    EXPECT_TRUE(writer.Open(path.c_str()));
    for (const Bytes& body : bodies)
        EXPECT_TRUE(writer.Append(body.data(), static_cast<uint32_t>(body.size())));
    EXPECT_TRUE(writer.Sync());
    writer.Close();
    return test::ReadFile(path);
}

// Drains the reader and copies each body out, so the result does not depend on the reader or its
// buffers. Stopped() and Offset() are asked only after Next has refused twice, so they describe
// the final state.
std::vector<Bytes> ReadWith(KRepJournalReader& reader, Stop* why, size_t* offset) {
    std::vector<Bytes> bodies;
    KRepJournalReader::Record record;
    while (reader.Next(&record)) {
        // The kind is not stored apart from the body: it is the body's first byte.
        EXPECT_EQ(record.kind, record.body[0]);
        bodies.emplace_back(record.body, record.body + record.size);
    }
    EXPECT_FALSE(reader.Next(&record));  // an end sticks
    *why = reader.Stopped();
    *offset = reader.Offset();
    return bodies;
}

// Reads the journal from memory and, the same bytes, from a stream: both readers must agree.
std::vector<Bytes> ReadAll(const Bytes& journal, Stop* why, size_t* offset = nullptr) {
    KRepJournalReader memory(journal.data(), journal.size());
    size_t at = 0;
    const std::vector<Bytes> bodies = ReadWith(memory, why, &at);
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    if (stream != nullptr) {
        if (!journal.empty()) std::fwrite(journal.data(), 1, journal.size(), stream);
        // C streams need a repositioning call between writing and reading, and the reader has to
        // start at the first byte.
        std::rewind(stream);
        KRepJournalReader streamed(stream);
        Stop streamWhy = Stop::kNone;
        size_t streamAt = 0;
        EXPECT_EQ(ReadWith(streamed, &streamWhy, &streamAt), bodies);
        EXPECT_EQ(streamWhy, *why);
        EXPECT_EQ(streamAt, at);
        std::fclose(stream);
    }
    if (offset != nullptr) *offset = at;
    return bodies;
}

TEST(JournalFraming, WhatIsWrittenIsReadBack) {
    test::ScratchFolder folder("journal-framing");
    const auto bodies = SampleBodies();
    const Bytes journal = WriteJournal(bodies, folder / "a.jnl");
    Stop why = Stop::kNone;
    EXPECT_EQ(ReadAll(journal, &why), bodies);
    EXPECT_EQ(why, Stop::kEnd);
}

TEST(JournalFraming, AFlushOrASyncHandsOverEveryRecordAppendedBeforeIt) {
    // Records are held back in memory between flushes: sizes around the point where the held
    // records are written out, and records far larger than that, each followed by a flush or a
    // sync, and then runs of small records filling several of those writes before one.
    test::ScratchFolder folder("journal-framing");
    const std::string path = folder / "f.jnl";
    constexpr uint32_t kBatch = KRepJournalWriter::kBatchBytes;
    // With a frame head of 8 bytes, a body of kBatch - 8 makes a frame of exactly kBatch bytes and
    // kBatch - 9 one a byte shorter. The tiny sizes in between put small records next to the large
    // ones.
    const uint32_t sizes[] = {1,      kBatch - 9, 1,         kBatch - 8,
                              kBatch, kBatch + 1, 7,         journal_format::kMaxBodySize,
                              3,      2 * kBatch, kBatch - 1};
    KRepJournalWriter writer;
    ASSERT_TRUE(writer.Open(path.c_str()));
    std::vector<Bytes> bodies;
    // Reads the file while the writer still has it open, except after the last step. It captures
    // by reference, so each call compares against every body appended so far.
    const auto check = [&](const char* after) {
        SCOPED_TRACE(after);
        const Bytes file = test::ReadFile(path);
        // Size() counts the bytes appended, so equality here means none of them is still held in
        // memory.
        EXPECT_EQ(file.size(), writer.Size());
        Stop why = Stop::kNone;
        EXPECT_EQ(ReadAll(file, &why), bodies);
        EXPECT_EQ(why, Stop::kEnd);
    };
    for (size_t i = 0; i < std::size(sizes); ++i) {
        Bytes body(sizes[i]);
        for (size_t b = 0; b < body.size(); ++b)
            body[b] = static_cast<uint8_t>(i * 31 + b * 7);
        ASSERT_TRUE(writer.Append(body.data(), sizes[i]));
        bodies.push_back(body);
        // Even indexes flush and odd ones sync, so both calls must hand over held records by
        // themselves.
        ASSERT_TRUE(i % 2 == 0 ? writer.Flush() : writer.Sync());
        check(i % 2 == 0 ? "flush" : "sync");
    }
    for (int n = 0; n < 3000; ++n) {
        // Parentheses choose the count-and-value constructor: n = 14 gives two bytes of value 14.
        const Bytes body(1 + n % 13, static_cast<uint8_t>(n));
        ASSERT_TRUE(writer.Append(body.data(), static_cast<uint32_t>(body.size())));
        bodies.push_back(body);
    }
    ASSERT_TRUE(writer.Flush());
    check("small records");
    writer.Close();
    check("close");
}

TEST(JournalFraming, TheWriterRefusesBodiesTheFormatCannotHoldAndThenStops) {
    test::ScratchFolder folder("journal-framing");
    KRepJournalWriter writer;
    ASSERT_TRUE(writer.Open((folder / "b.jnl").c_str()));
    // A second Open on an open writer must fail and leave the first journal in use; the record
    // appended next is later read from b.jnl.
    EXPECT_FALSE(writer.Open((folder / "c.jnl").c_str()));
    const Bytes ok(4, 1);
    ASSERT_TRUE(writer.Append(ok.data(), 4));
    const Bytes tooLong(journal_format::kMaxBodySize + 1, 2);
    EXPECT_FALSE(writer.Append(tooLong.data(), static_cast<uint32_t>(tooLong.size())));
    // After a refusal nothing more goes in, so no record ever follows a hole.
    EXPECT_FALSE(writer.Append(ok.data(), 4));
    EXPECT_TRUE(writer.Failed());
    // No flush or sync was asked for, so the accepted record must be in the file once Close
    // returns, even though the writer has failed.
    writer.Close();
    Stop why = Stop::kNone;
    EXPECT_EQ(ReadAll(test::ReadFile(folder / "b.jnl"), &why), std::vector<Bytes>{ok});
    EXPECT_TRUE(writer.Remove());
    EXPECT_FALSE(test::FileExists(folder / "b.jnl"));
}

TEST(JournalFraming, ACutAnywhereKeepsTheRecordsBeforeIt) {
    test::ScratchFolder folder("journal-framing");
    std::vector<Bytes> bodies = SampleBodies();
    bodies.pop_back();  // keep it small: every byte offset is tried
    const Bytes journal = WriteJournal(bodies, folder / "a.jnl");
    // Each end is exclusive and is also where the next record starts. With 8-byte heads, bodies of
    // 1, 14 and 27 bytes give 9, 31 and 66.
    std::vector<size_t> ends;  // offset after each record
    size_t at = 0;
    for (const Bytes& body : bodies)
        ends.push_back(at += journal_format::kFrameHeadSize + body.size());
    // The bound is inclusive, so the uncut journal is tried too.
    for (size_t cut = 0; cut <= journal.size(); ++cut) {
        const Bytes part(journal.begin(), journal.begin() + static_cast<long>(cut));
        size_t whole = 0;
        // Counts the records that lie wholly before the cut. With ends 9 and 31, a cut at 30 keeps
        // one record and must report kCut at offset 9; a cut at 31 keeps two and must report kEnd
        // at offset 31.
        while (whole < ends.size() && ends[whole] <= cut)
            ++whole;
        Stop why = Stop::kNone;
        size_t offset = 0;
        const auto got = ReadAll(part, &why, &offset);
        ASSERT_EQ(got,
                  std::vector<Bytes>(bodies.begin(), bodies.begin() + static_cast<long>(whole)))
            << "cut at " << cut;
        // A cut at 0 leaves an empty journal, which counts as a proper end. Testing whole > 0
        // first keeps ends[whole - 1] in range.
        const bool onBoundary = cut == 0 || (whole > 0 && ends[whole - 1] == cut);
        EXPECT_EQ(why, onBoundary ? Stop::kEnd : Stop::kCut) << "cut at " << cut;
        EXPECT_EQ(offset, whole == 0 ? 0 : ends[whole - 1]);
    }
}

TEST(JournalFraming, AChangedByteEndsTheReadingAtItsRecord) {
    test::ScratchFolder folder("journal-framing");
    std::vector<Bytes> bodies = SampleBodies();
    bodies.pop_back();
    const Bytes journal = WriteJournal(bodies, folder / "a.jnl");
    std::vector<size_t> ends;
    size_t at = 0;
    for (const Bytes& body : bodies)
        ends.push_back(at += journal_format::kFrameHeadSize + body.size());
    for (size_t flip = 0; flip < journal.size(); ++flip) {
        // The lowest bit, the highest bit and all bits. No mask is zero, so the byte really
        // changes each time.
        for (const uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes damaged = journal;
            damaged[flip] ^= mask;
            size_t hit = 0;
            // Finds the record that owns the changed byte. An end equal to flip belongs to the
            // record before, so with ends 9 and 31 byte 9 is the first of record 1. The loop stops
            // in range because flip stays below the last end.
            while (ends[hit] <= flip)
                ++hit;
            Stop why = Stop::kNone;
            const auto got = ReadAll(damaged, &why);
            // Every record before the damaged one is intact; the damaged one is never handed
            // out as it was written.
            ASSERT_LE(got.size(), bodies.size());
            // Must come before the loop below, which indexes got up to hit.
            ASSERT_GE(got.size(), hit) << "byte " << flip;
            for (size_t i = 0; i < hit; ++i)
                ASSERT_EQ(got[i], bodies[i]);
            if (got.size() > hit) ADD_FAILURE() << "a damaged record was read, byte " << flip;
            // The exact reason is left open because it depends on which byte changed: a damaged
            // length may point past the end, while a damaged body shows only in the checksum.
            EXPECT_NE(why, Stop::kEnd) << "byte " << flip;
        }
    }
}

TEST(JournalFraming, LengthsThatCannotBeAreRejectedBeforeAnyRead) {
    for (const uint32_t length : {0u, journal_format::kMaxBodySize + 1, 0xFFFFFFFFu}) {
        // A frame head followed by 16 zero bytes. The two oversized lengths also run past the end,
        // so expecting kBadLength rather than kCut shows that the range check comes first.
        Bytes journal(8 + 16, 0);
        // The length is stored lowest byte first, in the first four bytes of the frame.
        journal[0] = static_cast<uint8_t>(length);
        journal[1] = static_cast<uint8_t>(length >> 8);
        journal[2] = static_cast<uint8_t>(length >> 16);
        journal[3] = static_cast<uint8_t>(length >> 24);
        Stop why = Stop::kNone;
        EXPECT_TRUE(ReadAll(journal, &why).empty());
        EXPECT_EQ(why, Stop::kBadLength) << length;
    }
    // No bytes at all is a normal end, unlike a frame that declares a length of 0.
    Stop why = Stop::kNone;
    EXPECT_TRUE(ReadAll(Bytes{}, &why).empty());
    EXPECT_EQ(why, Stop::kEnd);
}

}  // namespace
}  // namespace yq
