/* The replay module's interface as the host sees it. C++98-clean.
 *
 * The host obtains the one object with CreateYqReplayInterface() (the module's only export)
 * and calls it by slot position; the slot order below is fixed. Failures show only as return
 * values and as the replay state (GetReplayState). */
#ifndef YQREPLAY_IYQREPLAY_H
#define YQREPLAY_IYQREPLAY_H

#include "IRepAuxHost.h"
#include "IRepDrawHost.h"
#include "YQReplayConfig.h"

/* Values of GetReplayState(). */
enum YQReplayStateValue {
    YQ_STATE_IDLE = 0,
    YQ_STATE_RECORDING = 1,
    YQ_STATE_REC_STOPPING = 2,
    YQ_STATE_PLAY_LOADING = 3,
    YQ_STATE_PLAYING = 4,
    YQ_STATE_REC_PAUSED = 5
};

/* Values of GetRecordResult(): how the last recording ended. */
enum YQRecordResultValue {
    YQ_RECORD_NONE = 0,              /* none has ended yet, or one is running */
    YQ_RECORD_FINISHED = 1,          /* packed into the path given to StopRecord */
    YQ_RECORD_KEPT_PACK_FAILED = 2,  /* kept unpacked in the temporary folder: packing failed */
    YQ_RECORD_KEPT_WRITE_FAILED = 3, /* kept there: a part could not be written (disk full) */
    YQ_RECORD_KEPT_RELEASED = 4      /* kept there: Release ended the recording */
};

/* Bits of GetRecordNotes(): what the current or last recording had to give up or wait for. */
enum YQRecordNoteValue {
    YQ_RECORD_NOTE_TABLE_FULL = 1,     /* the text, named-reference or a point table was full:
                                          calls that needed a new entry were dropped */
    YQ_RECORD_NOTE_LAST_BANK_FULL = 2, /* the file's last bank was full: new commands dropped */
    YQ_RECORD_NOTE_GROUP_FULL = 4,     /* a frame group held 65,535 ids: later ones dropped */
    YQ_RECORD_NOTE_WAITED = 8          /* a RecordCommand waited for the writer to take the
                                          previous full bank */
};

/* Values of GetPlayResult(): how the last playback ended. */
enum YQPlayResultValue {
    YQ_PLAY_NONE = 0,       /* none has ended yet, or one is loading or playing */
    YQ_PLAY_FINISHED = 1,   /* played to its end */
    YQ_PLAY_STOPPED = 2,    /* stopped before its end: StopPlay, Release, the state set to idle */
    YQ_PLAY_NOT_REPLAY = 3, /* load failed: missing, no regular file, or not a replay file */
    YQ_PLAY_DAMAGED = 4,    /* load failed: a replay file whose packed data or header is damaged */
    YQ_PLAY_OVER_BUDGET = 5 /* load failed, or ended early: needs more memory than allowed */
};

class IYQReplay {
  public:
    /* slot 0: one host command; `format` is a string of letters, one argument per known
     * letter follows (see the README). */
    virtual void YQ_CDECL RecordCommand(int tick, int type, const char* format, ...) = 0;
    /* slot 1: start, or resume a paused recording. text: at most 32 bytes are kept. */
    virtual void StartRecord(const char* text, int value) = 0;
    /* slot 2 */
    virtual void PauseRecord() = 0;
    /* slot 3: 1 when the stop was accepted; the file is finished in the background and the
     * state returns to idle when it is written. */
    virtual int StopRecord(const char* path) = 0;
    /* slot 4: true when loading started; failures to load show as the state returning idle. */
    virtual bool OpenReplay(const char* path) = 0;
    /* slot 5: plays one frame group; false when nothing is playing or playback just ended. */
    virtual bool PlayFrame() = 0;
    /* slot 6, 7: load progress in packed bytes. */
    virtual int GetLoadTotal() = 0;
    virtual int GetLoadDone() = 0;
    /* slot 8, 9, 10 */
    virtual void StopPlay() = 0;
    virtual void PausePlay() = 0;
    virtual void ResumePlay() = 0;
    /* slot 11, 12: reserved, do nothing. */
    virtual void PlayReserved1() = 0;
    virtual void PlayReserved2() = 0;
    /* slot 13 */
    virtual int GetReplayState() = 0;
    /* slot 14: options 1, 11, 12. */
    virtual void SetRecordOption(int option, int value) = 0;
    /* slot 15: null clears the draw host. */
    virtual void SetDrawHost(IRepDrawHost* host) = 0;
    /* slot 16: null leaves the previous aux host in place. */
    virtual void SetAuxHost(IRepAuxHost* host) = 0;
    /* slot 17: releases the recorder, the player and this object. */
    virtual void Release() = 0;
    /* slot 18: values outside 0..5 are ignored. */
    virtual void SetReplayState(int value) = 0;

    /* Slots 19 to 21 were added after the first 19; a host built against those keeps working.
     * The results outlive Release: an object created afterwards reports them too. */
    /* slot 19: a YQRecordResultValue. */
    virtual int GetRecordResult() = 0;
    /* slot 20: a YQPlayResultValue. */
    virtual int GetPlayResult() = 0;
    /* slot 21: the path of the temporary file that the last kept recording left as its only
     * copy (the host may move or delete it). Copies it NUL-terminated into buffer, cut to
     * size - 1 characters, and returns its full length; 0 (and "" when size > 0) when none. */
    virtual int GetKeptTempPath(char* buffer, int size) = 0;
    /* Slots 22 to 25 (seeking) were added after slot 21; a host built against 19 or 22 slots
     * keeps working. Frame groups are numbered across banks in playing order from 0 (the first
     * group of the replay); ticks never decrease along them. */
    /* slot 22: frame groups of the replay being played; -1 unless playing or paused. */
    virtual int GetGroupCount() = 0;
    /* slot 23: the group the next PlayFrame plays (after the load: where the lead-in stopped;
     * after a seek: its target); -1 when not playing or paused, or when nothing is left. */
    virtual int GetGroupIndex() = 0;
    /* slot 24: the tick that keys group `index`; -1 outside 0..count - 1. */
    virtual int GetGroupTick(int index) = 0;
    /* slot 25: 1 when accepted; 0 when not playing or paused, or `index` outside 0..count - 1.
     * The next PlayFrame that plays anything makes the catch-up (the latest type-17 command
     * before the group, the lead-in's type-1 and type-12 calls, the latest type-20 and type-21
     * commands before it, each only if there is one), then exactly the calls a playback from
     * the start makes for the group. Until the target is ready PlayFrame returns true and plays
     * nothing. */
    virtual int SeekToGroup(int index) = 0;

    /* Slot 26 was added after slot 25; a host built against fewer slots keeps working. */
    /* slot 26: the YQRecordNoteValue bits of the current recording, or of the last one once it
     * has ended; 0 when nothing was dropped (or no recording has started). A start clears
     * them, a resume does not. They outlive Release, as the results do. */
    virtual int GetRecordNotes() = 0;

  protected:
    /* Not virtual, so it takes no slot; protected, since the object is never deleted by the
     * host: Release() frees it. */
    ~IYQReplay() {}
};

typedef IYQReplay*(YQ_CDECL* CreateYqReplayInterfaceFn)(void);

extern "C" IYQReplay* YQ_CDECL CreateYqReplayInterface(void);

#endif
