// What the host can learn after the fact: how the last recording and the last playback ended,
// and the path of a temporary file that was kept as a recording's only copy.
//
// The values live in the module for the life of the process, not in the recorder or the
// player: a recording ended by Release is reported to the object the host creates next. Each
// value is written by the worker that decides it (the writer, the loader, or the host's thread
// in Release and on the stop paths) and read by the host's thread, under one lock.
//
// The numbers are the ones IYQReplay.h gives the host (YQRecordResult, YQPlayResult).
#pragma once

namespace yq {

enum RecordResult : int {
    RR_NONE = 0,          // no recording has ended yet (also while one runs)
    RR_FINISHED = 1,      // packed into the path given to StopRecord
    RR_KEPT_PACK = 2,     // packing failed; the unpacked file is kept in the temporary folder
    RR_KEPT_WRITE = 3,    // a bank or section could not be written; the file is kept unpacked
    RR_KEPT_RELEASE = 4,  // Release ended the recording; the file is kept unpacked
};

enum PlayResult : int {
    PR_NONE = 0,         // no playback has ended yet (also while one loads or plays)
    PR_FINISHED = 1,     // played to its end
    PR_STOPPED = 2,      // stopped before its end (StopPlay, Release, the state set to idle)
    PR_NOT_REPLAY = 3,   // missing, not a regular file, or not a replay file
    PR_DAMAGED = 4,      // a replay file whose packed data or header is damaged
    PR_OVER_BUDGET = 5,  // its tables would need more memory than a playback may use
};

class KRepResults {
  public:
    KRepResults() = delete;

    // A recording begins: its result reads RR_NONE until it ends.
    static void RecordStarted();
    // `keptPath` names the temporary file kept as the only copy (RR_KEPT_*); null or "" for
    // none. A path that does not fit kPathCapacity is kept cut.
    static void RecordEnded(int result, const char* keptPath);
    static int LastRecord();
    // Adds YQRecordNoteValue bits to the running recording's notes (RecordStarted clears them).
    static void RecordNoted(int notes);
    static int RecordNotes();
    // Copies the kept path (NUL-terminated, cut to `size` - 1 characters) and returns its full
    // length; 0, with "" copied when `size` > 0, when no file was kept.
    static int KeptPath(char* buffer, int size);

    static void PlayStarted();
    // Sets the result only while it still reads PR_NONE: the first reason a playback ended is
    // the one reported. True when it was set.
    static bool PlayEnded(int result);
    static int LastPlay();

    static constexpr int kPathCapacity = 520;
};

}  // namespace yq
