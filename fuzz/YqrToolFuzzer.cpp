// Arbitrary bytes as an unpacked replay file, through what the yqr tool does with a file: the
// module's readers with the tool's read log, every check of `yqr verify`, the dispatch of every
// command into the recording hosts, the scenes of every frame group, one frame as SVG and the
// page of `yqr view`.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "HtmlViewer.h"
#include "ReplayModel.h"
#include "ReplayScenes.h"
#include "ReplayVerifier.h"
#include "SvgRenderer.h"
#include "ViewerData.h"
#include "file/KYQRFile.h"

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
        }
    }
    std::fclose(stream);
    return 0;
}
