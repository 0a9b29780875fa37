#include "ModulePlayback.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "ProgressBar.h"
#include "facade/KYqReplay.h"
#include "platform/System.h"
#include "play/K2DPlay.h"
#include "play/KRepDispatch.h"

namespace yqr {

namespace {

constexpr int kStatePlaying = 4;
constexpr int kStateIdle = 0;

std::string LoadFailure(int result) {
    switch (result) {
        case YQ_PLAY_NOT_REPLAY:
            return "it is not a replay file";
        case YQ_PLAY_DAMAGED:
            return "its packed data or header is damaged";
        case YQ_PLAY_OVER_BUDGET:
            return "its tables need more memory than a playback may use";
        default:
            return "its state went back to idle";
    }
}

}  // namespace

ModulePlayback::~ModulePlayback() {
    if (used_) {
        yq::KYqReplay* replay = yq::PeekReplay();
        if (replay != nullptr) replay->Release();
        yq::platform::SetExecutablePathForTesting(nullptr);
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool ModulePlayback::PrepareFolder(std::string* error) {
    if (!folder_.empty()) return true;
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        *error = "no temporary folder for the module's files: " + failed.message();
        return false;
    }
    const auto tag = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / ("yqr-play-" + std::to_string(tag) + "-" + std::to_string(attempt));
        if (std::filesystem::create_directory(candidate, failed)) {
            folder_ = candidate.string();
            break;
        }
    }
    if (folder_.empty()) {
        *error = "cannot create a folder for the module's files in " + base.string();
        return false;
    }
    // The module takes the directory of this path as its host's executable directory.
    const std::string executable = folder_ + yq::platform::kPathSeparator + "yqr";
    yq::platform::SetExecutablePathForTesting(executable.c_str());
    return true;
}

bool ModulePlayback::Play(const std::string& packedPath, long long groups, bool progress,
                          const StepSink& onStep, std::string* error, long long first,
                          long long last) {
    results_.clear();
    // The steps are told as text and fields; the minimap blocks themselves are not kept.
    auto owned = std::make_unique<CallRecorder>(false);
    CallRecorder* recorder = owned.get();
    if (!PrepareFolder(error)) return false;
    yq::KYqReplay* replay = yq::GetReplay();
    if (replay == nullptr) {
        *error = "the module could not be created";
        return false;
    }
    used_ = true;
    // Each playback starts from the draw-list buffer of a fresh process, so two files compare
    // by what they hold and not by what an earlier playback left in the buffer.
    std::memset(yq::KRepDispatch::DrawListBuffer(), 0, yq::KRepDispatch::kDrawListBufferSize);
    replay->SetDrawHost(recorder);
    replay->SetAuxHost(recorder);
    if (!replay->OpenReplay(packedPath.c_str())) {
        replay->SetDrawHost(nullptr);
        replay->SetAuxHost(nullptr);
        *error =
            "the module refused to open the replay (path too long, or no temporary file "
            "in " +
            folder_ + ")";
        return false;
    }
    {
        ProgressBar bar("loading", 1);
        for (;;) {
            const int state = replay->GetReplayState();
            if (state == kStatePlaying) break;
            if (state == kStateIdle && !yq::K2DPlay::IsLoaderRunning()) {
                replay->SetDrawHost(nullptr);
                replay->SetAuxHost(nullptr);
                *error = "the module gave up loading the replay: " +
                         LoadFailure(replay->GetPlayResult());
                return false;
            }
            if (progress) {
                bar.SetTotal(replay->GetLoadTotal());
                bar.Update(replay->GetLoadDone());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The lead-in is complete once the state reads playing; each later step once its
    // PlayFrame returned. The last PlayFrame may have played a group before it said the
    // playback had ended; one that played nothing makes no step.
    auto& steps = recorder->Steps();
    bool wanted = true;
    if (first >= 0) {
        // A seek: until the target is ready PlayFrame plays nothing and the index stays on it.
        steps.clear();
        recorder->BeginStep();
        replay->SeekToGroup(static_cast<int>(first));
        for (;;) {
            const bool more = replay->PlayFrame();
            if (more && steps.back().empty() &&
                replay->GetGroupIndex() == static_cast<int>(first)) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }
            results_.push_back(more);
            wanted = onStep(0, steps.back()) && more;
            break;
        }
        steps.clear();
    } else {
        wanted = onStep(0, steps.back());
        steps.clear();
    }
    ProgressBar bar("playing", groups > 0 ? groups : 1);
    long long played = 0;
    for (size_t step = 1; wanted; ++step) {
        // A range ends after its last group.
        if (first >= 0 && !(replay->GetGroupIndex() >= 0 && replay->GetGroupIndex() <= last)) break;
        recorder->BeginStep();
        const bool more = replay->PlayFrame();
        results_.push_back(more);
        if (progress) bar.Update(++played);
        if (more || !steps.back().empty()) wanted = onStep(step, steps.back());
        steps.clear();
        if (!more) break;
    }
    // A later bank over the memory budget ends the playback early.
    if (replay->GetPlayResult() == YQ_PLAY_OVER_BUDGET)
        std::fprintf(stderr,
                     "yqr: the module ended the playback early: a bank needs more memory than a "
                     "playback may use\n");
    // A playback stopped early is ended here: the stop takes effect at the next PlayFrame,
    // which returns once the module has cleaned up. So the next playback starts from idle and
    // no call reaches the recorder after it is gone.
    if (replay->GetReplayState() == kStatePlaying) {
        replay->StopPlay();
        replay->PlayFrame();
    }
    replay->SetDrawHost(nullptr);
    replay->SetAuxHost(nullptr);
    return true;
}

}  // namespace yqr
