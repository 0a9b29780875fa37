// The verbs that play replay files through the module itself: calls (every host call a
// playback makes) and diff (where the host calls of two replays part).
#include "PlaybackVerbs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "ExitStatus.h"
#include "GroupDispatcher.h"
#include "GroupRange.h"
#include "JsonWriter.h"
#include "LoadedReplay.h"
#include "ModulePlayback.h"
#include "OutputBuffer.h"
#include "ReplayText.h"
#include "SelectingVerb.h"

#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL
#endif
#include <xxhash.h>

namespace yqr {

namespace {

class CallsVerb final : public SelectingVerb {
  public:
    CallsVerb()
        : SelectingVerb(
              "calls",
              "the host calls a playback makes, lead-in included, played by the module itself") {}
    void Declare(CLI::App& command) override {
        DeclareSelection(command, "one JSON object per host call",
                         "only the calls of these command types (repeatable)");
    }
    int Run(const RunContext& context) override;
};

class DiffVerb final : public Verb {
  public:
    DiffVerb()
        : Verb("diff", "where the host calls of two replays part; exit 0 when they play the same") {
    }
    void Declare(CLI::App& command) override {
        command.add_option("A", file_, "first replay file")->required();
        command.add_option("B", other_, "second replay file")->required();
        range_.Declare(command);
        command
            .add_option("--align", align_,
                        "with a range: 'range' plays the same range of both, 'cut' takes B as "
                        "yqr cut's cut of A's range (B's group 0, the catch-up, and group 1 "
                        "against the seek's step), 'auto' (the default) the latter when B holds "
                        "as many groups as the range and one more, and A does not")
            ->check(CLI::IsMember({"auto", "range", "cut"}));
    }
    std::string Incomplete() const override { return range_.Incomplete(); }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string other_;
    GroupRange range_;
    std::string align_ = "auto";
};

// What diff keeps of a step: how many calls and a 128-bit digest of what makes calls equal
// (host, slot and arguments), so two playbacks compare without holding either.
struct StepDigest {
    size_t calls = 0;
    XXH128_hash_t digest{};

    bool operator==(const StepDigest& other) const {
        return calls == other.calls && XXH128_isEqual(digest, other.digest);
    }
};

StepDigest DigestOf(const std::vector<HostCall>& calls) {
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (const HostCall& call : calls) {
        XXH3_128bits_update(&state, call.host, std::strlen(call.host) + 1);
        XXH3_128bits_update(&state, &call.slot, sizeof call.slot);
        const std::string& args = call.args.Bytes();
        const auto length = static_cast<uint64_t>(args.size());
        XXH3_128bits_update(&state, &length, sizeof length);
        XXH3_128bits_update(&state, args.data(), args.size());
    }
    return StepDigest{calls.size(), XXH3_128bits_digest(&state)};
}

// What the lead-in plays of bank 1: the whole groups before the first group with a command of
// type 11, 13 or 14, then that group's commands before that one.
std::string LeadInName(LoadedReplay& replay) {
    ReplayModel& model = replay.Model();
    if (model.BankCount() < 1 || model.GetBank(1).frames.GroupCount() == 0) return "lead-in";
    const yq::KRepFrameMap& frames = model.GetBank(1).frames;
    const int whole = replay.LeadInGroups();
    std::string name = "lead-in (bank 1: ";
    if (whole > 0) {
        int index = 0;
        int32_t last = frames.front().first;
        for (const auto& [group, ids] : frames)
            if (index++ < whole) last = group;
        name += whole == 1 ? "group " + std::to_string(frames.front().first)
                           : "groups " + std::to_string(frames.front().first) + ".." +
                                 std::to_string(last);
        name += " whole";
    }
    if (whole < frames.GroupCount()) {
        int index = 0;
        for (const auto& [group, ids] : frames)
            if (index++ == whole)
                name += std::string(whole > 0 ? ", then " : "") + "group " + std::to_string(group) +
                        " up to its first draw list or text";
    }
    return name + ")";
}

// What the verbs tell of a playback's steps, taken from the file before its tables are
// dropped (a playback needs only the file): the frame group each PlayFrame plays, the
// lead-in's name, how many frame groups the file holds.
// With a range (first >= 0) the playback seeks: step s plays group first + s, `groups` lists
// them from step 0 on, and step 0 begins with the catch-up.
//
// A cut (`cut`) is played from its start, and its steps are told as those of a seek to the range
// it was cut from (CutSteps): step 0 holds its groups 0 and 1, step s its group s + 1; `groups`
// lists all of its groups.
struct StepPlan {
    std::vector<std::pair<int, int32_t>> groups;  // (bank, group) of PlayFrame 1, 2, ...
    std::string leadIn;
    long long fileGroups = 0;
    long long first = -1;
    long long last = -1;
    bool cut = false;
    bool cutCatchUp = true;                // cut: its group 0 is the catch-up
    std::vector<size_t> leadInGroupCalls;  // cut: the host calls of each whole lead-in group
};

// The host calls each whole group of the lead-in makes (bank 1's groups before the one the
// lead-in stops in), made by the module's dispatch.
std::vector<size_t> LeadInGroupCalls(LoadedReplay& replay) {
    std::vector<size_t> calls;
    ReplayModel& model = replay.Model();
    if (model.BankCount() < 1) return calls;
    const int whole = replay.LeadInGroups();
    GroupDispatcher dispatcher(model, false);
    for (const auto& [group, ids] : model.GetBank(1).frames) {
        if (static_cast<int>(calls.size()) >= whole) break;
        calls.push_back(dispatcher.PlayGroup(1, ids).size());
    }
    return calls;
}

// Tells the steps of a cut's playback from its start (the lead-in, then one group per
// PlayFrame) as the steps of a seek to the range it was cut from. The lead-in's calls are split
// into its whole groups by their counts; what remains of it is the part of the group it stopped
// in, which the first PlayFrame plays again whole, so it is passed over. The cut's groups 0 (the
// catch-up) and 1 together are step 0, group g + 1 is step g.
class CutSteps {
  public:
    // `catchUp`: the cut has a group for the catch-up (not when the catch-up is empty).
    CutSteps(std::vector<size_t> leadInGroupCalls, bool catchUp, ModulePlayback::StepSink sink)
        : counts_(std::move(leadInGroupCalls)), sink_(std::move(sink)), groups_(catchUp ? 0 : 1) {}

    bool operator()(size_t step, const std::vector<HostCall>& calls) {
        if (step > 0) return Group(calls.begin(), calls.end());
        auto at = calls.begin();
        for (size_t count : counts_) {
            const size_t left = static_cast<size_t>(calls.end() - at);
            const auto end = at + static_cast<std::ptrdiff_t>(count < left ? count : left);
            if (!Group(at, end)) return false;
            at = end;
        }
        return true;
    }

  private:
    bool Group(std::vector<HostCall>::const_iterator begin,
               std::vector<HostCall>::const_iterator end) {
        const size_t group = groups_++;
        if (group == 0) {
            catchUp_.assign(begin, end);
            return true;
        }
        if (group == 1) {
            catchUp_.insert(catchUp_.end(), begin, end);
            const bool more = sink_(0, catchUp_);
            catchUp_.clear();
            return more;
        }
        return sink_(group - 1, std::vector<HostCall>(begin, end));
    }

    std::vector<size_t> counts_;
    ModulePlayback::StepSink sink_;
    size_t groups_;  // the cut's groups told so far, and 1 when it has no catch-up group
    std::vector<HostCall> catchUp_;
};

// The plan; false when the range holds no frame group of the file (said on stderr).
bool PlanAndDropTables(LoadedReplay& replay, const GroupRange& range, StepPlan* plan) {
    if (!range.Whole()) {
        const auto timeline = replay.Model().Timeline();
        if (!range.Resolve(timeline, &plan->first, &plan->last)) {
            std::fprintf(stderr, "yqr: %s: the range holds none of its %zu frame groups\n",
                         replay.Path().c_str(), timeline.size());
            return false;
        }
        replay.Model().Keep(
            (plan->last - plan->first + 1) * static_cast<int64_t>(sizeof(std::pair<int, int32_t>)),
            "the list of frame groups");
        for (long long g = plan->first; g <= plan->last; ++g)
            plan->groups.emplace_back(timeline[static_cast<size_t>(g)].bank,
                                      timeline[static_cast<size_t>(g)].group);
    } else {
        const auto schedule = replay.Schedule();
        replay.Model().Keep(static_cast<int64_t>(schedule.size() * sizeof(std::pair<int, int32_t>)),
                            "the list of frame groups");
        for (const ReplayModel::GroupRef& ref : schedule)
            plan->groups.emplace_back(ref.bank, ref.group);
    }
    plan->leadIn = LeadInName(replay);
    plan->fileGroups = replay.Model().GroupCount();
    replay.Model().DropTables();
    return true;
}

// Plays the file through the module as planned, each step told to `onStep`; 0, or the exit
// status.
int PlayThroughModule(LoadedReplay& replay, const StepPlan& plan, ModulePlayback& playback,
                      const ModulePlayback::StepSink& onStep, bool progress) {
    const std::string packed = replay.Input().PackedPath();
    if (packed.empty()) {
        std::fprintf(stderr, "yqr: cannot write a packed copy of %s to the temporary folder\n",
                     replay.Path().c_str());
        return kExitIo;
    }
    std::string error;
    const ModulePlayback::StepSink sink =
        plan.cut
            ? ModulePlayback::StepSink(CutSteps(plan.leadInGroupCalls, plan.cutCatchUp, onStep))
            : onStep;
    if (!playback.Play(packed, plan.fileGroups, progress, sink, &error, plan.first, plan.last)) {
        std::fprintf(stderr, "yqr: %s: %s\n", replay.Path().c_str(), error.c_str());
        return kExitFaulty;
    }
    return kExitOk;
}

std::string StepName(size_t step, const StepPlan& plan) {
    if (plan.cut) {
        const size_t group = plan.cutCatchUp ? step + 1 : step;
        std::string name = step == 0 && plan.cutCatchUp ? "group 0 (the catch-up) and group 1"
                                                        : "group " + std::to_string(group);
        if (group < plan.groups.size())
            name += " (bank " + std::to_string(plan.groups[group].first) + " group " +
                    std::to_string(plan.groups[group].second) + ")";
        return name;
    }
    if (plan.first >= 0) {
        std::string name = step == 0
                               ? "seek to group " + std::to_string(plan.first) + ": catch-up, then"
                               : "PlayFrame " + std::to_string(step) + ": group " +
                                     std::to_string(plan.first + static_cast<long long>(step));
        if (step < plan.groups.size())
            name += " (bank " + std::to_string(plan.groups[step].first) + " group " +
                    std::to_string(plan.groups[step].second) + ")";
        return name;
    }
    if (step == 0) return plan.leadIn;
    std::string name = "PlayFrame " + std::to_string(step);
    if (step - 1 < plan.groups.size())
        name += " (bank " + std::to_string(plan.groups[step - 1].first) + " group " +
                std::to_string(plan.groups[step - 1].second) + ")";
    return name;
}

// The fields that place a JSON line in its step, written into the open object.
void WriteStepFields(JsonWriter& out, size_t step, const StepPlan& plan) {
    out.Key("step").Uint(step);
    if (plan.first >= 0) {
        out.Key("phase").String(step == 0 ? "seek" : "frame");
        out.Key("group_index").Int(plan.first + static_cast<long long>(step));
        if (step < plan.groups.size()) {
            out.Key("bank").Int(plan.groups[step].first);
            out.Key("group").Int(plan.groups[step].second);
        }
        return;
    }
    if (step == 0) {
        out.Key("phase").String("lead-in");
    } else {
        out.Key("phase").String("frame");
        if (step - 1 < plan.groups.size()) {
            out.Key("bank").Int(plan.groups[step - 1].first);
            out.Key("group").Int(plan.groups[step - 1].second);
        }
    }
}

// The digests of every step of a playback and its host calls; 0, or the exit status.
int DigestPlayback(LoadedReplay& replay, const StepPlan& plan, ModulePlayback& playback,
                   bool progress, std::vector<StepDigest>* digests, long long* calls) {
    return PlayThroughModule(
        replay, plan, playback,
        [&](size_t, const std::vector<HostCall>& step) {
            replay.Model().Keep(sizeof(StepDigest), "the digests of the playback's steps");
            digests->push_back(DigestOf(step));
            *calls += static_cast<long long>(step.size());
            return true;
        },
        progress);
}

// The calls of one step of a playback (none when it has fewer steps); 0, or the exit status.
int StepOfPlayback(LoadedReplay& replay, const StepPlan& plan, ModulePlayback& playback,
                   size_t wanted, std::vector<HostCall>* calls) {
    return PlayThroughModule(
        replay, plan, playback,
        [&](size_t step, const std::vector<HostCall>& got) {
            if (step < wanted) return true;
            *calls = got;
            return false;
        },
        false);
}

}  // namespace

int CallsVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    StepPlan plan;
    if (!PlanAndDropTables(replay, range_, &plan)) return kExitUsage;
    ModulePlayback playback;
    OutputBuffer output;
    std::string& out = output.Text();
    size_t steps = 0;
    // --type keeps the calls of the listed command types (the number in the call's name).
    std::vector<HostCall> kept;
    auto print = [&](size_t s, const std::vector<HostCall>& all) {
        ++steps;
        const std::vector<HostCall>* calls = &all;
        if (!types_.empty()) {
            kept.clear();
            for (const HostCall& call : all)
                if (std::find(types_.begin(), types_.end(), std::atoi(call.name + 9)) !=
                    types_.end())
                    kept.push_back(call);
            calls = &kept;
        }
        if (jsonl_) {
            int index = 0;
            for (const HostCall& call : *calls) {
                JsonWriter line(out);
                line.BeginObject();
                WriteStepFields(line, s, plan);
                line.Key("index").Int(index++);
                call.WriteJsonFields(line);
                line.EndObject();
                output.EndLine();
            }
            return true;
        }
        const auto& results = playback.Results();
        out += StepName(s, plan);
        // A range has no lead-in: PlayFrame results begin with its step 0.
        const size_t result = plan.first >= 0 ? s : s - 1;
        if ((plan.first >= 0 || s > 0) && result < results.size())
            out += results[result] ? " -> true" : " -> false (the playback ends)";
        ReplayText::Append(out, ": ", calls->size(), " calls");
        output.EndLine();
        for (const HostCall& call : *calls) {
            call.AppendText(out, "  ");
            output.EndLine();
        }
        return true;
    };
    if (const int status = PlayThroughModule(replay, plan, playback, print, context.progress);
        status != kExitOk)
        return status;
    const auto& results = playback.Results();
    if (!jsonl_ && plan.first < 0 && results.size() >= steps) {
        ReplayText::Append(out, "PlayFrame ", results.size(), " -> false (the playback ends)");
        output.EndLine();
    }
    output.Flush();
    return replay.ReportDamage();
}

int DiffVerb::Run(const RunContext& context) {
    LoadedReplay a;
    LoadedReplay b;
    // What diff keeps of both files counts against one budget.
    b.Model().ShareBudgetOf(a.Model());
    if (const int status = a.Load(file_, context.progress); status != kExitOk) return status;
    StepPlan planA;
    if (!PlanAndDropTables(a, range_, &planA)) return kExitUsage;
    if (const int status = b.Load(other_, context.progress); status != kExitOk) return status;
    StepPlan planB;
    if (!range_.Whole() && align_ != "range") {
        // A cut holds the range's groups and one for the catch-up, or only the range's when
        // the catch-up is empty (possible from group 0 on only as a range of both).
        const long long groupsB = b.Model().GroupCount();
        const long long rangeGroups = planA.last - planA.first + 1;
        planB.cutCatchUp = groupsB != rangeGroups;
        planB.cut = align_ == "cut" ||
                    (groupsB != planA.fileGroups &&
                     (groupsB == rangeGroups + 1 || (groupsB == rangeGroups && planA.first > 0)));
    }
    if (planB.cut) {
        // B plays from its start, as any host plays it; its steps are told as a seek's.
        planB.leadInGroupCalls = LeadInGroupCalls(b);
        for (const ReplayModel::GroupRef& ref : b.Model().Timeline())
            planB.groups.emplace_back(ref.bank, ref.group);
        planB.leadIn = LeadInName(b);
        planB.fileGroups = b.Model().GroupCount();
        b.Model().DropTables();
    } else if (!PlanAndDropTables(b, range_, &planB)) {
        return kExitUsage;
    }
    // Both playbacks are digested step by step; only the first step where they part is
    // played again, to show its calls.
    ModulePlayback playback;
    std::vector<StepDigest> stepsA;
    std::vector<StepDigest> stepsB;
    long long callCountA = 0;
    long long callCountB = 0;
    if (const int status =
            DigestPlayback(a, planA, playback, context.progress, &stepsA, &callCountA);
        status != kExitOk)
        return status;
    if (const int status =
            DigestPlayback(b, planB, playback, context.progress, &stepsB, &callCountB);
        status != kExitOk)
        return status;
    const std::string nameA = ReplayText::Printable(file_);
    const std::string nameB = ReplayText::Printable(other_);

    const size_t steps = std::max(stepsA.size(), stepsB.size());
    size_t differing = 0;
    size_t first = steps;
    for (size_t s = 0; s < steps; ++s) {
        if (s < stepsA.size() && s < stepsB.size() && stepsA[s] == stepsB[s]) continue;
        ++differing;
        if (first == steps) first = s;
    }
    if (differing > 0) {
        const size_t s = first;
        std::vector<HostCall> left;
        std::vector<HostCall> right;
        if (s < stepsA.size())
            if (const int status = StepOfPlayback(a, planA, playback, s, &left); status != kExitOk)
                return status;
        if (s < stepsB.size())
            if (const int status = StepOfPlayback(b, planB, playback, s, &right); status != kExitOk)
                return status;
        size_t at = 0;
        while (at < left.size() && at < right.size() && left[at] == right[at])
            ++at;
        std::printf("first difference at call %zu of the step:\n", at);
        std::printf("  %s: %s\n", nameA.c_str(), StepName(s, planA).c_str());
        if (s >= stepsA.size())
            std::printf("    (the playback has ended)\n");
        else if (at < left.size())
            std::printf("%s\n", left[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
        std::printf("  %s: %s\n", nameB.c_str(), StepName(s, planB).c_str());
        if (s >= stepsB.size())
            std::printf("    (the playback has ended)\n");
        else if (at < right.size())
            std::printf("%s\n", right[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
    }
    if (differing == 0 && planB.cut) {
        std::printf(
            "%s groups %lld..%lld and the cut %s play the same: %zu steps (the seek and %zu "
            "PlayFrame calls; the cut's group 0 against the catch-up), %lld host calls\n",
            nameA.c_str(), planA.first, planA.last, nameB.c_str(), stepsA.size(),
            stepsA.empty() ? size_t{0} : stepsA.size() - 1, callCountA);
        const int damageA = a.ReportDamage();
        const int damageB = b.ReportDamage();
        return std::max(damageA, damageB);
    }
    if (differing == 0 && planA.first >= 0) {
        std::printf(
            "%s and %s play the same from group %lld: %zu steps (the seek and %zu PlayFrame "
            "calls), %lld host calls\n",
            nameA.c_str(), nameB.c_str(), planA.first, stepsA.size(),
            stepsA.empty() ? size_t{0} : stepsA.size() - 1, callCountA);
        return kExitOk;
    }
    if (differing == 0) {
        std::printf(
            "%s and %s play the same: %zu steps (lead-in and %zu PlayFrame calls), %lld "
            "host calls\n",
            nameA.c_str(), nameB.c_str(), stepsA.size(), stepsA.size() - 1, callCountA);
        // Equal calls say nothing of a file that is not sound: the module plays what it could
        // read and passes over the rest, so both are checked as info checks them.
        const int damageA = a.ReportDamage();
        const int damageB = b.ReportDamage();
        return std::max(damageA, damageB);
    }
    std::printf("%zu of %zu steps differ; %s makes %lld host calls in %zu steps, %s %lld in %zu\n",
                differing, steps, nameA.c_str(), callCountA, stepsA.size(), nameB.c_str(),
                callCountB, stepsB.size());
    return kExitFaulty;
}

std::unique_ptr<Verb> MakeCallsVerb() {
    return std::make_unique<CallsVerb>();
}
std::unique_ptr<Verb> MakeDiffVerb() {
    return std::make_unique<DiffVerb>();
}

}  // namespace yqr
