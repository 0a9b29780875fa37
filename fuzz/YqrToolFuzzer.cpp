// Arbitrary bytes as an unpacked replay file, through what the yqr tool does with a file: the
// module's readers with the tool's read log, every check of `yqr verify`, the dispatch of every
// command into the recording hosts, the scenes of every frame group, one frame as SVG, the
// page of `yqr view`, and `yqr cut` of a range picked by the input: a cut of a file that `yqr
// verify` finds sound must be sound too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "HtmlViewer.h"
#include "ReplayCutter.h"
#include "ReplayModel.h"
#include "ReplayScenes.h"
#include "ReplayVerifier.h"
#include "SvgRenderer.h"
#include "ViewerData.h"
#include "file/KYQRFile.h"

namespace {

// Cuts a range that the input's last bytes pick (with a lead-in the input picks too), reads the
// cut back and, when the source was sound, checks it.
void CutAndCheck(yqr::ReplayModel& model, const uint8_t* data, size_t size, bool sound) {
    const long long groups = model.GroupCount();
    if (groups == 0) return;
    const long long first = data[size - 1] % groups;
    const long long last = first + (size > 1 ? data[size - 2] : 0) % (groups - first);
    // A sound file's own lead-in; any other number for a file that is not.
    int leadIn = 0;
    if (model.BankCount() >= 1) {
        for (const auto& [group, ids] : model.GetBank(1).frames) {
            bool stops = false;
            for (uint16_t id : ids)
                if (const yq::KRepCommand* command = model.Command(1, id))
                    stops |= command->GetType() == 11 || command->GetType() == 13 ||
                             command->GetType() == 14;
            if (stops) break;
            ++leadIn;
        }
    }
    if (!sound && size > 2) leadIn = data[size - 3] % 8;
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr) return;
    {
        yq::KYQRFile cut(stream);
        yqr::ReplayCutter cutter(model, leadIn);
        const yqr::ReplayCutter::Outcome outcome = cutter.Write(first, last, &cut);
        if (outcome.error.empty() && sound) {
            cut.ReadHeader();
            if (cut.CheckMagic() == 0) __builtin_trap();
            yqr::ReplayModel reread;
            reread.Load(cut);
            yqr::ReplayVerifier check("", reread);
            check.Run();
            if (!check.Findings().empty()) __builtin_trap();
            if (reread.GroupCount() != last - first + 1 + (outcome.catchUpCommands > 0 ? 1 : 0))
                __builtin_trap();
        }
    }
    std::fclose(stream);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (stream == nullptr) return 0;
    {
        yq::KYQRFile file(stream);
        file.ReadHeader();
        if (file.CheckMagic() != 0) {
            yqr::ReplayModel model;
            model.Load(file);
            yqr::ReplayVerifier verifier("", model);
            verifier.Run();
            yqr::ReplayScenes scenes;
            scenes.Build(model, [](size_t, size_t) {});
            if (!scenes.Scenes().empty()) {
                const yqr::SvgRenderer renderer(scenes);
                const std::string frame = renderer.Frame(scenes.Scenes().size() / 2, "");
                if (frame.empty()) __builtin_trap();
            }
            yqr::ViewerData viewerData;
            viewerData.Build(model, [](size_t, size_t) {});
            if (viewerData.GroupCount() != scenes.Scenes().size()) __builtin_trap();
            if (yqr::HtmlViewer::Page(viewerData, "fuzz", 30).empty()) __builtin_trap();
            CutAndCheck(model, data, size, verifier.Findings().empty());
        }
    }
    std::fclose(stream);
    return 0;
}
