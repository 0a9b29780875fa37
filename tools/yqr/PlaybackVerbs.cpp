// The verbs that play replay files through the module itself: calls (every host call a
// playback makes) and diff (where the host calls of two replays part).
#include "PlaybackVerbs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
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

class CallsVerb final : public Verb {
  public:
    CallsVerb()
        : Verb("calls",
               "the host calls a playback makes, lead-in included, played by the module itself") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_flag("--jsonl", jsonl_, "one JSON object per host call");
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    bool jsonl_ = false;
};

class DiffVerb final : public Verb {
  public:
    DiffVerb()
        : Verb("diff", "where the host calls of two replays part; exit 0 when they play the same") {
    }
    void Declare(CLI::App& command) override {
        command.add_option("A", file_, "first replay file")->required();
        command.add_option("B", other_, "second replay file")->required();
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string other_;
};

// Plays the file through the module; 0 and the recorder filled, or the exit status.
int PlayThroughModule(LoadedReplay& replay, ModulePlayback& playback, CallRecorder* recorder,
                      bool progress) {
    const std::string packed = replay.Input().PackedPath();
    if (packed.empty()) {
        std::fprintf(stderr, "yqr: cannot write a packed copy of %s to the temporary folder\n",
                     replay.Path().c_str());
        return kExitIo;
    }
    std::string error;
    if (!playback.Play(packed, recorder, replay.Model().GroupCount(), progress, &error)) {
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
    if (const int status = PlayThroughModule(replay, playback, &recorder, context.progress);
        status != kExitOk)
        return status;
    const auto schedule = replay.Schedule();
    const std::string leadIn = LeadInName(replay);
    const auto& steps = recorder.Steps();
    const auto& results = playback.Results();
    for (size_t s = 0; s < steps.size(); ++s) {
        if (jsonl_) {
            int index = 0;
            for (const HostCall& call : steps[s]) {
                Json line = StepJson(s, schedule);
                line["index"] = index++;
                const Json fields = call.ToJson();
                for (const auto& [key, value] : fields.items())
                    line[key] = value;
                PrintJsonLine(line);
            }
            continue;
        }
        std::string head = StepName(s, schedule, leadIn);
        if (s > 0 && s - 1 < results.size())
            head += results[s - 1] ? " -> true" : " -> false (the playback ends)";
        std::printf("%s: %zu calls\n", head.c_str(), steps[s].size());
        for (const HostCall& call : steps[s])
            std::printf("%s\n", call.ToText("  ").c_str());
    }
    if (!jsonl_ && results.size() >= steps.size())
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
    if (const int status = PlayThroughModule(a, playback, &callsA, context.progress);
        status != kExitOk)
        return status;
    if (const int status = PlayThroughModule(b, playback, &callsB, context.progress);
        status != kExitOk)
        return status;
    const auto scheduleA = a.Schedule();
    const auto scheduleB = b.Schedule();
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
        std::printf("  %s: %s\n", nameA.c_str(), StepName(s, scheduleA, LeadInName(a)).c_str());
        if (s >= stepsA.size())
            std::printf("    (the playback has ended)\n");
        else if (at < left.size())
            std::printf("%s\n", left[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
        std::printf("  %s: %s\n", nameB.c_str(), StepName(s, scheduleB, LeadInName(b)).c_str());
        if (s >= stepsB.size())
            std::printf("    (the playback has ended)\n");
        else if (at < right.size())
            std::printf("%s\n", right[at].ToText("    ").c_str());
        else
            std::printf("    (no more calls in this step)\n");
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
