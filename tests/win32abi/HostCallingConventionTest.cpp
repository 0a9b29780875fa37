// The 32-bit Windows module as a host built with another compiler calls it: by vtable slot,
// with that compiler's conventions and not with ours. Member slots are thiscall (object in
// ECX, arguments on the stack, the callee removes them), slot 0 is cdecl (the object is the
// first stack argument, the caller removes everything), the export is cdecl. The calls below
// are made in assembly, so a change of convention on our side shows as a wrong result, a wrong
// stack depth or a crash, not as a silently matching recompiled caller.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

#include "IYQReplay.h"
#include "hostkit/LoadedModule.h"

// Stand-ins for the methods of a host object built by another compiler (the last test: the
// module calling the host). Each thunk notes its slot, ECX and the first nine stack words, then
// returns with `ret $bytes`, removing its arguments as a thiscall callee does.
extern "C" {
__attribute__((used)) uint32_t g_foreignSlot;
__attribute__((used)) uint32_t g_foreignThis;
__attribute__((used)) uint32_t g_foreignArgs[9];
}

// clang-format off
#define YQ_FOREIGN_METHOD(name, slot, bytes)                 \
    extern "C" __attribute__((naked)) void name() {          \
        asm("movl $" #slot ", _g_foreignSlot\n\t"            \
            "movl %ecx, _g_foreignThis\n\t"                  \
            "pushl %esi\n\t"                                 \
            "pushl %edi\n\t"                                 \
            "leal 12(%esp), %esi\n\t" /* the first argument */ \
            "leal _g_foreignArgs, %edi\n\t"                  \
            "movl $9, %ecx\n\t"                              \
            "cld\n\t"                                        \
            "rep movsl\n\t"                                  \
            "popl %edi\n\t"                                  \
            "popl %esi\n\t"                                  \
            "ret $" #bytes);                                 \
    }
// clang-format on

// Four bytes per argument: narrower ones are widened to a full stack word.
YQ_FOREIGN_METHOD(ForeignUnexpected, 999, 0)
YQ_FOREIGN_METHOD(ForeignDraw5, 5, 36)
YQ_FOREIGN_METHOD(ForeignDraw6, 6, 20)
YQ_FOREIGN_METHOD(ForeignDraw9, 9, 16)
YQ_FOREIGN_METHOD(ForeignDraw19, 19, 16)
YQ_FOREIGN_METHOD(ForeignDraw20, 20, 24)
YQ_FOREIGN_METHOD(ForeignDraw21, 21, 12)
YQ_FOREIGN_METHOD(ForeignDraw22, 22, 12)
YQ_FOREIGN_METHOD(ForeignDraw27, 27, 12)
YQ_FOREIGN_METHOD(ForeignDraw28, 28, 8)
YQ_FOREIGN_METHOD(ForeignAux2, 2, 16)
YQ_FOREIGN_METHOD(ForeignAux3, 3, 4)
YQ_FOREIGN_METHOD(ForeignAux7, 7, 12)
YQ_FOREIGN_METHOD(ForeignAux8, 8, 0)

namespace {

// A virtual destructor takes one slot in one compiler and two in another.
static_assert(!std::has_virtual_destructor_v<IYQReplay>);
static_assert(!std::has_virtual_destructor_v<IRepDrawHost>);
static_assert(!std::has_virtual_destructor_v<IRepAuxHost>);

// One call made the way a foreign caller makes it. The arguments are pushed last to first on a
// stack that is 4-byte but not 16-byte aligned (another compiler promises no more), ECX holds
// `ecx`, and the call goes to `*target`. `popped` is how many argument bytes the callee removed.
struct ForeignCall {
    uint32_t ecx;
    void* const* target;
    uint32_t count;
    uint32_t eax;
    int32_t popped;
    uint32_t args[8];
};
// The assembly below addresses the fields by these offsets.
static_assert(offsetof(ForeignCall, ecx) == 0 && offsetof(ForeignCall, target) == 4 &&
              offsetof(ForeignCall, count) == 8 && offsetof(ForeignCall, eax) == 12 &&
              offsetof(ForeignCall, popped) == 16 && offsetof(ForeignCall, args) == 20);

void CallForeign(ForeignCall& call) {
    // EBX (the record) and ESI (the stack pointer to return to) survive the call in every
    // convention; EAX, ECX and EDX do not.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $4, %%esp\n\t"
        "movl 8(%%ebx), %%ecx\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "pushl 16(%%ebx,%%ecx,4)\n\t"  // args[count - 1] down to args[0]
        "decl %%ecx\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl %%esp, %%edi\n\t"
        "movl 0(%%ebx), %%ecx\n\t"
        "movl 4(%%ebx), %%eax\n\t"
        "call *(%%eax)\n\t"
        "movl %%eax, 12(%%ebx)\n\t"
        "movl %%esp, %%eax\n\t"
        "subl %%edi, %%eax\n\t"
        "movl %%eax, 16(%%ebx)\n\t"
        "movl %%esi, %%esp\n\t"
        :
        : "b"(&call)
        : "eax", "ecx", "edx", "esi", "edi", "memory", "cc");
}

uint32_t Word(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// A thiscall to vtable slot `slot` of `object`: the callee must remove 4 bytes per argument.
ForeignCall ThisCall(IYQReplay* object, int slot, std::initializer_list<uint32_t> args) {
    ForeignCall call{};
    call.ecx = Word(object);
    call.target = *reinterpret_cast<void* const* const*>(object) + slot;
    for (uint32_t arg : args)
        call.args[call.count++] = arg;
    CallForeign(call);
    return call;
}

class ForeignHost : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded()) << module.Error();
        void* create = module.Find("CreateYqReplayInterface");
        ASSERT_NE(create, nullptr);
        // cdecl without arguments: nothing to remove, the object comes back in EAX.
        ForeignCall call{};
        call.ecx = 0xDEAD0000u;
        call.target = &create;
        CallForeign(call);
        EXPECT_EQ(call.popped, 0);
        replay = reinterpret_cast<IYQReplay*>(static_cast<uintptr_t>(call.eax));
        ASSERT_NE(replay, nullptr);
        ASSERT_EQ(replay, reinterpret_cast<CreateYqReplayInterfaceFn>(create)());
    }
    void TearDown() override { module.Close(); }

    yqhost::LoadedModule module{YQ_MODULE_PATH};
    IYQReplay* replay = nullptr;
};

TEST_F(ForeignHost, ThiscallSlotsTakeTheObjectInEcxAndRemoveTheirArguments) {
    ForeignCall set = ThisCall(replay, 18, {YQ_STATE_REC_PAUSED});  // SetReplayState
    EXPECT_EQ(set.popped, 4);
    ForeignCall get = ThisCall(replay, 13, {});  // GetReplayState
    EXPECT_EQ(get.popped, 0);
    EXPECT_EQ(get.eax, static_cast<uint32_t>(YQ_STATE_REC_PAUSED));
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_REC_PAUSED);
    // Out of range: ignored, and still 4 bytes removed.
    EXPECT_EQ(ThisCall(replay, 18, {6}).popped, 4);
    EXPECT_EQ(ThisCall(replay, 13, {}).eax, static_cast<uint32_t>(YQ_STATE_REC_PAUSED));
    EXPECT_EQ(ThisCall(replay, 18, {YQ_STATE_IDLE}).popped, 4);
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);

    // The slots that are safe to call while idle, with their argument bytes. None of them
    // starts a recording or a playback from idle.
    struct Slot {
        int slot;
        std::initializer_list<uint32_t> args;
        int bytes;
    };
    const Slot slots[] = {
        {2, {}, 0},       // PauseRecord: only from recording
        {3, {0}, 4},      // StopRecord(null): only from recording
        {5, {}, 0},       // PlayFrame: only while playing
        {6, {}, 0},       // GetLoadTotal
        {7, {}, 0},       // GetLoadDone
        {8, {}, 0},       // StopPlay
        {9, {}, 0},       // PausePlay
        {10, {}, 0},      // ResumePlay
        {11, {}, 0},      // PlayReserved1
        {12, {}, 0},      // PlayReserved2
        {14, {0, 0}, 8},  // SetRecordOption(0, 0): no such option
        {15, {0}, 4},     // SetDrawHost(null)
        {16, {0}, 4},     // SetAuxHost(null): keeps the previous one
    };
    for (const Slot& s : slots) {
        ForeignCall call = ThisCall(replay, s.slot, s.args);
        EXPECT_EQ(call.popped, s.bytes) << "slot " << s.slot;
        EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE) << "slot " << s.slot;
    }
    // The slots added after slot 18: the results of the last recording and playback, the kept
    // path copied into a buffer of the host's, and the last recording's notes.
    ForeignCall record = ThisCall(replay, 19, {});  // GetRecordResult
    EXPECT_EQ(record.popped, 0);
    EXPECT_EQ(record.eax, static_cast<uint32_t>(replay->GetRecordResult()));
    EXPECT_LE(record.eax, static_cast<uint32_t>(YQ_RECORD_KEPT_RELEASED));
    ForeignCall play = ThisCall(replay, 20, {});  // GetPlayResult
    EXPECT_EQ(play.popped, 0);
    EXPECT_EQ(play.eax, static_cast<uint32_t>(replay->GetPlayResult()));
    EXPECT_LE(play.eax, static_cast<uint32_t>(YQ_PLAY_OVER_BUDGET));
    char kept[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    ForeignCall path = ThisCall(replay, 21, {Word(kept), sizeof kept});  // GetKeptTempPath
    EXPECT_EQ(path.popped, 8);
    EXPECT_EQ(path.eax, static_cast<uint32_t>(replay->GetKeptTempPath(nullptr, 0)));
    if (path.eax == 0) {
        EXPECT_EQ(kept[0], '\0');
    }
    ForeignCall notes = ThisCall(replay, 26, {});  // GetRecordNotes
    EXPECT_EQ(notes.popped, 0);
    EXPECT_EQ(notes.eax, static_cast<uint32_t>(replay->GetRecordNotes()));
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);

    EXPECT_EQ(ThisCall(replay, 3, {0}).eax, 0u);         // StopRecord refused while idle
    EXPECT_EQ(ThisCall(replay, 5, {}).eax & 0xFFu, 0u);  // PlayFrame: bool false in AL

    EXPECT_EQ(ThisCall(replay, 17, {}).popped, 0);  // Release
    replay = nullptr;
}

TEST_F(ForeignHost, RecordCommandIsCdeclWithTheObjectOnTheStack) {
    // ECX holds garbage: a callee that took the object from ECX would crash here.
    static const char kFormat[] = "xyz";
    ForeignCall call{};
    call.ecx = 0xDEAD0000u;
    call.target = *reinterpret_cast<void* const* const*>(replay) + 0;
    // RecordCommand(3, 17, "xyz", 1, 2, 3) on the object.
    for (uint32_t arg : {Word(replay), 3u, 17u, Word(kFormat), 1u, 2u, 3u})
        call.args[call.count++] = arg;
    CallForeign(call);
    EXPECT_EQ(call.popped, 0);  // the caller removes variadic arguments
    EXPECT_EQ(replay->GetReplayState(), YQ_STATE_IDLE);
    replay->Release();
    replay = nullptr;
}

// A foreign object is only a pointer to its table of methods.
struct ForeignObject {
    void* const* vtable;
};

template <typename Host>
Host* AsHost(ForeignObject* object) {
    void* pointer = object;
    asm("" : "+r"(pointer));  // the compiler must not know what lies behind it
    return static_cast<Host*>(pointer);
}

uint32_t StackPointer() {
    uint32_t esp;
    asm volatile("movl %%esp, %0" : "=r"(esp));
    return esp;
}

// The calls our compiler makes through the host headers, which are the calls the player's
// dispatch makes: right slot, object in ECX, arguments in order, and the stack balanced after
// the callee removed them.
TEST(ForeignHostObjects, CallsThroughTheHostHeadersAreThiscallsToTheRightSlot) {
    void* drawTable[29];
    for (void*& entry : drawTable)
        entry = reinterpret_cast<void*>(ForeignUnexpected);
    drawTable[5] = reinterpret_cast<void*>(ForeignDraw5);
    drawTable[6] = reinterpret_cast<void*>(ForeignDraw6);
    drawTable[9] = reinterpret_cast<void*>(ForeignDraw9);
    drawTable[19] = reinterpret_cast<void*>(ForeignDraw19);
    drawTable[20] = reinterpret_cast<void*>(ForeignDraw20);
    drawTable[21] = reinterpret_cast<void*>(ForeignDraw21);
    drawTable[22] = reinterpret_cast<void*>(ForeignDraw22);
    drawTable[27] = reinterpret_cast<void*>(ForeignDraw27);
    drawTable[28] = reinterpret_cast<void*>(ForeignDraw28);
    void* auxTable[9];
    for (void*& entry : auxTable)
        entry = reinterpret_cast<void*>(ForeignUnexpected);
    auxTable[2] = reinterpret_cast<void*>(ForeignAux2);
    auxTable[3] = reinterpret_cast<void*>(ForeignAux3);
    auxTable[7] = reinterpret_cast<void*>(ForeignAux7);
    auxTable[8] = reinterpret_cast<void*>(ForeignAux8);
    ForeignObject drawObject{drawTable};
    ForeignObject auxObject{auxTable};
    IRepDrawHost* draw = AsHost<IRepDrawHost>(&drawObject);
    IRepAuxHost* aux = AsHost<IRepAuxHost>(&auxObject);

    static const char kText[] = "text";
    static const YQRepParams13 kParams = {};
    static const unsigned char kBlock[4] = {};
    static char items[8];
    static int zeroValue;
    // Expected stack words; narrow arguments are compared in their own width only.
    struct Expected {
        uint32_t slot;
        const void* object;
        std::initializer_list<std::pair<uint32_t, uint32_t>> words;  // value, mask
    };
    constexpr uint32_t kByte = 0xFFu, kHalf = 0xFFFFu, kFull = 0xFFFFFFFFu;
    auto check = [](const Expected& e, uint32_t espBefore, uint32_t espAfter) {
        EXPECT_EQ(espAfter, espBefore) << "slot " << e.slot;
        EXPECT_EQ(g_foreignSlot, e.slot);
        EXPECT_EQ(g_foreignThis, Word(e.object)) << "slot " << e.slot;
        size_t i = 0;
        for (const auto& [value, mask] : e.words) {
            EXPECT_EQ(g_foreignArgs[i] & mask, value) << "slot " << e.slot << " word " << i;
            ++i;
        }
    };
    uint32_t before = 0;
    uint32_t after = 0;

    before = StackPointer();
    draw->OnCommand14(0x11, kText, 0x2233, 4, -5, 6, 0x7788, -9, 10);
    after = StackPointer();
    check({5,
           &drawObject,
           {{0x11, kByte},
            {Word(kText), kFull},
            {0x2233, kHalf},
            {4, kFull},
            {static_cast<uint32_t>(-5), kFull},
            {6, kFull},
            {0x7788, kHalf},
            {static_cast<uint16_t>(-9), kHalf},
            {10, kFull}}},
          before, after);
    before = StackPointer();
    draw->OnCommand13(0x21, &kParams, kText, 4, 0x3344);
    after = StackPointer();
    check({6,
           &drawObject,
           {{0x21, kByte},
            {Word(&kParams), kFull},
            {Word(kText), kFull},
            {4, kHalf},
            {0x3344, kHalf}}},
          before, after);
    before = StackPointer();
    draw->OnCommand1(kText, 640, 480, 0x5566);
    after = StackPointer();
    check({9, &drawObject, {{Word(kText), kFull}, {640, kFull}, {480, kFull}, {0x5566, kHalf}}},
          before, after);
    before = StackPointer();
    draw->OnCommand11(3, items, 2, 0xAB);
    after = StackPointer();
    check({19, &drawObject, {{3, kByte}, {Word(items), kFull}, {2, kByte}, {0xAB, kByte}}}, before,
          after);
    before = StackPointer();
    draw->OnCommand12(4, items, 1, kText, 0, &zeroValue);
    after = StackPointer();
    check({20,
           &drawObject,
           {{4, kByte},
            {Word(items), kFull},
            {1, kByte},
            {Word(kText), kFull},
            {0, kFull},
            {Word(&zeroValue), kFull}}},
          before, after);
    before = StackPointer();
    draw->OnCommand4(kText, 0, 0x99AA);
    after = StackPointer();
    check({21, &drawObject, {{Word(kText), kFull}, {0, kFull}, {0x99AA, kHalf}}}, before, after);
    before = StackPointer();
    draw->OnCommand17(100, -200, 300);
    after = StackPointer();
    check({22, &drawObject, {{100, kFull}, {static_cast<uint32_t>(-200), kFull}, {300, kFull}}},
          before, after);
    before = StackPointer();
    draw->OnCommand21(7, 8, kBlock);
    after = StackPointer();
    check({27, &drawObject, {{7, kFull}, {8, kFull}, {Word(kBlock), kFull}}}, before, after);
    before = StackPointer();
    draw->OnCommand20(12, true);
    after = StackPointer();
    check({28, &drawObject, {{12, kFull}, {1, kByte}}}, before, after);

    before = StackPointer();
    aux->OnCommand22(kText, 1, 2, 0xCD);
    after = StackPointer();
    check({2, &auxObject, {{Word(kText), kFull}, {1, kFull}, {2, kFull}, {0xCD, kByte}}}, before,
          after);
    before = StackPointer();
    aux->OnCommand23(kText);
    after = StackPointer();
    check({3, &auxObject, {{Word(kText), kFull}}}, before, after);
    before = StackPointer();
    aux->OnCommand24(kText, 5, 6);
    after = StackPointer();
    check({7, &auxObject, {{Word(kText), kFull}, {5, kFull}, {6, kFull}}}, before, after);
    before = StackPointer();
    aux->OnCommand25();
    after = StackPointer();
    check({8, &auxObject, {}}, before, after);
}

}  // namespace
