// The verbs that play replay files through the module itself: calls (every host call a
// playback makes) and diff (where the host calls of two replays part).
#include "PlaybackVerbs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "ExitStatus.h"
#include "JsonLine.h"
#include "LoadedReplay.h"
#include "ModulePlayback.h"
#include "ReplayText.h"

namespace yqr {

using Json = nlohmann::ordered_json;

namespace {

// The range options of calls and diff.
void DeclareRange(CLI::App& command, GroupRange* range) {
    command.add_option("--from-group", range->fromGroup,
                       "seek to this frame group (0.., numbered across banks) and play from there");
    command.add_option("--to-group", range->toGroup, "the last frame group to play");
    command.add_option("--from-tick", range->fromTick,
                       "seek to the first frame group keyed at or after this tick");
    command.add_option("--to-tick", range->toTick,
                       "the last frame group keyed at or before this tick");
}

std::string RangeIncomplete(const GroupRange& range) {
    if (range.fromGroup >= 0 && range.fromTick >= 0)
        return "--from-group and --from-tick exclude each other";
    if (range.toGroup >= 0 && range.toTick >= 0)
        return "--to-group and --to-tick exclude each other";
    return "";
}

class CallsVerb final : public Verb {
  public:
    CallsVerb()
        : Verb("calls",
               "the host calls a playback makes, lead-in included, played by the module itself") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_flag("--jsonl", jsonl_, "one JSON object per host call");
        DeclareRange(command, &range_);
        command.add_option("--type", types_, "only the calls of these command types (repeatable)");
    }
    std::string Incomplete() const override { return RangeIncomplete(range_); }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    bool jsonl_ = false;
    GroupRange range_;
    std::vector<int> types_;
};

class DiffVerb final : public Verb {
  public:
    DiffVerb()
        : Verb("diff", "where the host calls of two replays part; exit 0 when they play the same") {
    }
    void Declare(CLI::App& command) override {
        command.add_option("A", file_, "first replay file")->required();
        command.add_option("B", other_, "second replay file")->required();
        DeclareRange(command, &range_);
    }
    std::string Incomplete() const override { return RangeIncomplete(range_); }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string other_;
    GroupRange range_;
};

// Plays the file through the module; 0 and the recorder filled, or the exit status.
int PlayThroughModule(LoadedReplay& replay, ModulePlayback& playback, CallRecorder* recorder,
                      bool progress, const GroupRange& range = GroupRange()) {
    const std::string packed = replay.Input().PackedPath();
    if (packed.empty()) {
        std::fprintf(stderr, "yqr: cannot write a packed copy of %s to the temporary folder\n",
                     replay.Path().c_str());
        return kExitIo;
    }
    std::string error;
    if (!playback.Play(packed, recorder, replay.Model().GroupCount(), progress, &error, range)) {
        std::fprintf(stderr, "yqr: %s: %s\n", replay.Path().c_str(), error.c_str());
        return kExitFaulty;
    }
    return kExitOk;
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

// The groups a ranged playback plays, step by step (the schedule for StepName and StepJson,
// which a ranged playback gives no lead-in step: step s plays schedule[s]).
std::vector<ReplayModel::GroupRef> RangeSchedule(LoadedReplay& replay,
                                                 const ModulePlayback& playback) {
    const auto timeline = replay.Model().Timeline();
    std::vector<ReplayModel::GroupRef> out;
    for (long long g = playback.FirstGroup(); g <= playback.LastGroup(); ++g)
        if (g >= 0 && g < static_cast<long long>(timeline.size()))
            out.push_back(timeline[static_cast<size_t>(g)]);
    return out;
}

std::string RangeStepName(size_t step, const std::vector<ReplayModel::GroupRef>& schedule,
                          long long first) {
    std::string name = step == 0 ? "seek to group " + std::to_string(first) + ": catch-up, then"
                                 : "PlayFrame " + std::to_string(step) + ": group " +
                                       std::to_string(first + static_cast<long long>(step));
    if (step < schedule.size())
        name += " (bank " + std::to_string(schedule[step].bank) + " group " +
                std::to_string(schedule[step].group) + ")";
    return name;
}

std::string StepName(size_t step, const std::vector<ReplayModel::GroupRef>& schedule,
                     const std::string& leadIn = "lead-in") {
    if (step == 0) return leadIn;
    std::string name = "PlayFrame " + std::to_string(step);
    if (step - 1 < schedule.size())
        name += " (bank " + std::to_string(schedule[step - 1].bank) + " group " +
                std::to_string(schedule[step - 1].group) + ")";
    return name;
}

Json StepJson(size_t step, const std::vector<ReplayModel::GroupRef>& schedule) {
    Json out{{"step", step}};
    if (step == 0) {
        out["phase"] = "lead-in";
    } else {
        out["phase"] = "frame";
        if (step - 1 < schedule.size()) {
            out["bank"] = schedule[step - 1].bank;
            out["group"] = schedule[step - 1].group;
        }
    }
    return out;
}

}  // namespace

int CallsVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    ModulePlayback playback;
    CallRecorder recorder;
    if (const int status = PlayThroughModule(replay, playback, &recorder, context.progress, range_);
        status != kExitOk)
        return status;
    const bool ranged = !range_.Whole();
    const auto schedule = ranged ? RangeSchedule(replay, playback) : replay.Schedule();
    const std::string leadIn = LeadInName(replay);
    auto& steps = recorder.Steps();
    const auto& results = playback.Results();
    // --type keeps the calls of the listed command types (the number in the call's name).
    if (!types_.empty())
        for (auto& step : steps)
            step.erase(std::remove_if(step.begin(), step.end(),
                                      [&](const HostCall& call) {
                                          const int type = std::atoi(call.name + 9);
                                          return std::find(types_.begin(), types_.end(), type) ==
                                                 types_.end();
                                      }),
                       step.end());
    for (size_t s = 0; s < steps.size(); ++s) {
        if (jsonl_) {
            int index = 0;
            for (const HostCall& call : steps[s]) {
                Json line =
                    ranged
                        ? Json{{"step", s},
                               {"phase", s == 0 ? "seek" : "frame"},
                               {"group_index", playback.FirstGroup() + static_cast<long long>(s)}}
                        : StepJson(s, schedule);
                if (ranged && s < schedule.size()) {
                    line["bank"] = schedule[s].bank;
                    line["group"] = schedule[s].group;
                }
                line["index"] = index++;
                const Json fields = call.ToJson();
                for (const auto& [key, value] : fields.items())
                    line[key] = value;
                PrintJsonLine(line);
            }
            continue;
        }
        std::string head = ranged ? RangeStepName(s, schedule, playback.FirstGroup())
                                  : StepName(s, schedule, leadIn);
        const size_t result = ranged ? s : s - 1;
        if ((ranged || s > 0) && result < results.size())
            head += results[result] ? " -> true" : " -> false (the playback ends)";
        std::printf("%s: %zu calls\n", head.c_str(), steps[s].size());
        for (const HostCall& call : steps[s])
            std::printf("%s\n", call.ToText("  ").c_str());
    }
    if (!jsonl_ && !ranged && results.size() >= steps.size())
        std::printf("PlayFrame %zu -> false (the playback ends)\n", results.size());
    return replay.ReportDamage();
}

int DiffVerb::Run(const RunContext& context) {
    LoadedReplay a;
    LoadedReplay b;
    if (const int status = a.Load(file_, context.progress); status != kExitOk) return status;
    if (const int status = b.Load(other_, context.progress); status != kExitOk) return status;
    ModulePlayback playback;
    CallRecorder callsA;
    CallRecorder callsB;
    if (const int status = PlayThroughModule(a, playback, &callsA, context.progress, range_);
        status != kExitOk)
        return status;
    const bool ranged = !range_.Whole();
    const auto scheduleA = ranged ? RangeSchedule(a, playback) : a.Schedule();
    const long long firstA = playback.FirstGroup();
    if (const int status = PlayThroughModule(b, playback, &callsB, context.progress, range_);
        status != kExitOk)
        return status;
    const auto scheduleB = ranged ? RangeSchedule(b, playback) : b.Schedule();
    const long long firstB = playback.FirstGroup();
    auto nameOf = [&](size_t s, bool left) {
        if (ranged) return RangeStepName(s, left ? scheduleA : scheduleB, left ? firstA : firstB);
        return StepName(s, left ? scheduleA : scheduleB, LeadInName(left ? a : b));
    };
    const auto& stepsA = callsA.Steps();
    const auto& stepsB = callsB.Steps();
    const std::string nameA = ReplayText::Printable(file_);
    const std::string nameB = ReplayText::Printable(other_);

    long long callCountA = 0;
    long long callCountB = 0;
    for (const auto& step : stepsA)
        callCountA += static_cast<long long>(step.size());
    for (const auto& step : stepsB)
        callCountB += static_cast<long long>(step.size());
    const size_t steps = std::max(stepsA.size(), stepsB.size());
    size_t differing = 0;
    bool shown = false;
    for (size_t s = 0; s < steps; ++s) {
        static const std::vector<HostCall> kNone;
        const auto& left = s < stepsA.size() ? stepsA[s] : kNone;
        const auto& right = s < stepsB.size() ? stepsB[s] : kNone;
        const bool same = s < stepsA.size() && s < stepsB.size() && left == right;
        if (same) continue;
        ++differing;
        if (shown) continue;
        shown = true;
        size_t at = 0;
        while (at < left.size() && at < right.size() && left[at] == right[at])
            ++at;
        std::printf("first difference at call %zu of the step:\n", at);
        std::printf("  %s: %s\n", nameA.c_str(), nameOf(s, true).c_str());
        if (s >= stepsA.size())
            std::printf("    (the playback has ended)\n");
        else if (at < left.size())
            std::printf("%s\n", left[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
        std::printf("  %s: %s\n", nameB.c_str(), nameOf(s, false).c_str());
        if (s >= stepsB.size())
            std::printf("    (the playback has ended)\n");
        else if (at < right.size())
            std::printf("%s\n", right[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
    }
    if (differing == 0 && ranged) {
        std::printf(
            "%s and %s play the same from group %lld: %zu steps (the seek and %zu PlayFrame "
            "calls), %lld host calls\n",
            nameA.c_str(), nameB.c_str(), firstA, stepsA.size(),
            stepsA.empty() ? size_t{0} : stepsA.size() - 1, callCountA);
        return kExitOk;
    }
    if (differing == 0) {
        std::printf(
            "%s and %s play the same: %zu steps (lead-in and %zu PlayFrame calls), %lld "
            "host calls\n",
            nameA.c_str(), nameB.c_str(), stepsA.size(), stepsA.size() - 1, callCountA);
        return kExitOk;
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
