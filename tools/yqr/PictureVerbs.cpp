// The verbs that draw a replay: view (one self-contained HTML page that plays it on a canvas)
// and render (one frame group, or a contact sheet of evenly spaced groups, as SVG).
#include "PictureVerbs.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "HtmlViewer.h"
#include "LoadedReplay.h"
#include "ProgressBar.h"
#include "ReplayScenes.h"
#include "StandardStreams.h"
#include "SvgRenderer.h"
#include "ViewerData.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"

namespace yqr {

using yq::KRepHeader;

namespace {

// Turns a replay into one file to look at, an HTML page or an SVG picture. Both verbs take the
// same path: load the replay, build drawing data from its model while a progress bar moves, render
// into a string in memory and hand that to WriteText. The output is opened only after rendering,
// so a replay that does not load, or a group that does not exist, leaves an earlier output file
// untouched. Damage is reported last, so a damaged replay that still loads gives its picture first
// and then the exit status for the damage.
class ViewVerb final : public Verb {
  public:
    ViewVerb()
        : Verb("view", "write one self-contained HTML page that plays the replay on a canvas") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command
            .add_option("-o,--output", output_,
                        "the page to write (replay.html; - for standard output)")
            ->required();
        command
            .add_option("--tick-rate", tickRate_,
                        "the game's ticks per second, for the times the page shows (default 30)")
            ->check(CLI::Range(0.001, 100000.0));
    }
    int Run(const RunContext& context) override;

  private:
    std::string file_;
    std::string output_;
    double tickRate_ = 30;
};

// Draws either one frame group or a sheet of them. Three options name the group in different ways
// and a flag asks for the sheet; the parser lets through at most one of the four, and Incomplete
// turns away a command with none.
class RenderVerb final : public Verb {
  public:
    RenderVerb()
        : Verb("render",
               "draw one frame group, or a contact sheet of evenly spaced groups, as SVG") {}
    void Declare(CLI::App& command) override {
        DeclareFile(command, &file_);
        command.add_option("-o,--output", output_, "the SVG file to write (- for standard output)")
            ->required();
        auto* group = command.add_option(
            "--group", group_,
            "the frame group to draw by its number: the tick it starts at, as dump shows it "
            "(not its position: that is --group-index)");
        auto* index = command.add_option("--group-index", groupIndex_,
                                         "the frame group to draw by its position in play order "
                                         "(0 the first, as the page's #group=N counts)");
        index->check(CLI::NonNegativeNumber);
        auto* tick = command.add_option("--tick", tick_, "the frame group that holds this tick");
        tick->check(CLI::NonNegativeNumber);
        auto* sheet = command.add_flag("--sheet", sheet_, "a contact sheet instead of one frame");
        // CLI11 records an exclusion on both options, so naming each pair once is enough: 3 + 2 +
        // 1 covers the six pairs of the four options.
        group->excludes(index, tick, sheet);
        index->excludes(tick, sheet);
        tick->excludes(sheet);
        // Without --sheet, this option and --columns are refused rather than ignored.
        command.add_option("--frames", sheetCount_, "frames on the sheet")
            ->check(CLI::Range(1, 400))
            ->needs(sheet);
        command.add_option("--columns", sheetColumns_, "columns of the sheet")
            ->check(CLI::Range(1, 40))
            ->needs(sheet);
    }
    std::string Incomplete() const override {
        if (group_ < 0 && groupIndex_ < 0 && tick_ < 0 && !sheet_)
            return "render needs --group N, --group-index I, --tick T or --sheet";
        return "";
    }
    int Run(const RunContext& context) override;

  private:
    int Chosen(const std::vector<ReplayModel::GroupRef>& all) const;

    std::string file_;
    std::string output_;
    // A value of -1 means that the option was not given; Incomplete and Chosen both test for it by
    // sign.
    int group_ = -1;       // the frame group by its number
    int groupIndex_ = -1;  // by its position in play order
    int tick_ = -1;        // the frame group holding this tick
    bool sheet_ = false;
    int sheetCount_ = 12;  // frames on the sheet
    int sheetColumns_ = 4;
};

// Writes the page or picture to `path` ("-": standard output).
bool WriteText(const std::string& path, const std::string& text) {
    if (StandardStreams::IsStandard(path)) return StandardStreams::Write(text.data(), text.size());
    yq::KRepFile out;
    // Cleared so that the message below cannot show an error left by an earlier call.
    errno = 0;
    if (out.Open(path.c_str(), "wb") != 1) {
        std::fprintf(stderr, "yqr: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // An empty text skips the write and leaves an empty file, which counts as success.
    bool written = text.empty() || out.Write(text.data(), static_cast<int>(text.size()), 1) == 1;
    // The &= does not short-circuit, so the file is flushed and closed even after a failed write,
    // and an error that shows only at the flush or the close still makes the result false.
    written &= out.Flush() == 1;
    written &= out.Close() == 1;
    if (!written) std::fprintf(stderr, "yqr: could not write %s\n", path.c_str());
    return written;
}

// Joins the file name without its folders and, if there is one, the header's text in quotes:
// games/a.yqr with the text final gives a.yqr "final". The text is taken by its stored length, not
// up to a null byte.
std::string TitleOf(LoadedReplay& replay) {
    const KRepHeader& header = replay.Model().Header();
    std::string name = replay.Path();
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::string text(reinterpret_cast<const char*>(header.Text()),
                           static_cast<size_t>(header.TextLength()));
    return text.empty() ? name : name + " \"" + text + "\"";
}

// A (done, total) callback that moves `bar` when progress is to be drawn.
std::function<void(size_t, size_t)> Progress(bool progress, ProgressBar& bar) {
    // Holds `bar` by reference, so the callback must not outlive it; the callers keep the bar in
    // the block that uses it. The total arrives with each call and replaces the one the bar was
    // made with.
    return [progress, &bar](size_t done, size_t total) {
        if (!progress) return;
        bar.SetTotal(static_cast<long long>(total));
        bar.Update(static_cast<long long>(done));
    };
}

}  // namespace

int ViewVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    ViewerData data;
    {
        ProgressBar bar("decoding", 1);
        data.Build(replay.Model(), Progress(context.progress, bar));
    }
    if (!WriteText(output_, HtmlViewer::Page(data, TitleOf(replay), tickRate_))) return kExitIo;
    return replay.ReportDamage();
}

// The index in play order of the frame group the options name; -1, with the reason printed,
// when there is none.
int RenderVerb::Chosen(const std::vector<ReplayModel::GroupRef>& all) const {
    // At most one of the three is set, since the options exclude each other, so the order of these
    // tests does not matter. `all` must not be empty: the messages read its first and last
    // entries, and size() - 1 would wrap around at 0.
    if (groupIndex_ >= 0) {
        if (static_cast<size_t>(groupIndex_) < all.size()) return groupIndex_;
        std::fprintf(stderr, "yqr: %s has no frame group at index %d (it holds %zu: 0..%zu)\n",
                     file_.c_str(), groupIndex_, all.size(), all.size() - 1);
        return -1;
    }
    if (tick_ >= 0) {
        // A frame group holds the ticks from its number up to the next multiple of 3.
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].group <= tick_ && tick_ <= static_cast<int64_t>(all[i].group) + 2)
                return static_cast<int>(i);
        std::fprintf(stderr,
                     "yqr: %s has no frame group holding tick %d (its groups run from %d to %d)\n",
                     file_.c_str(), tick_, all.front().group, all.back().group);
        return -1;
    }
    // A number is not a position: with groups numbered 0, 3 and 6, the number 6 gives index 2. The
    // first match in play order wins.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].group == group_) return static_cast<int>(i);
    std::fprintf(stderr, "yqr: %s has no frame group %d (its groups run from %d to %d)\n",
                 file_.c_str(), group_, all.front().group, all.back().group);
    return -1;
}

int RenderVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    // Only the scenes drawn are built in full.
    std::vector<size_t> wanted;
    {
        const auto timeline = replay.Model().Timeline();
        // Has to come before Chosen, which relies on there being at least one group.
        if (timeline.empty()) {
            std::fprintf(stderr, "yqr: %s holds no frame group to draw\n", file_.c_str());
            return kExitFaulty;
        }
        if (sheet_) {
            wanted = SvgRenderer::EvenlySpaced(timeline.size(), static_cast<size_t>(sheetCount_));
        } else {
            const int index = Chosen(timeline);
            if (index < 0) return kExitFaulty;
            wanted.push_back(static_cast<size_t>(index));
        }
    }
    // The renderer draws from these scenes, so the indexes given to Build must include those asked
    // of Sheet or Frame below; `wanted` serves for both.
    ReplayScenes scenes;
    {
        ProgressBar bar("drawing", 1);
        scenes.Build(replay.Model(), wanted, Progress(context.progress, bar));
    }
    const SvgRenderer renderer(scenes);
    std::string svg;
    if (sheet_) {
        ProgressBar bar("rendering", sheetCount_);
        svg =
            renderer.Sheet(wanted, sheetColumns_, TitleOf(replay), Progress(context.progress, bar));
    } else {
        svg = renderer.Frame(wanted.front(), TitleOf(replay) + " · ");
    }
    if (!WriteText(output_, svg)) return kExitIo;
    return replay.ReportDamage();
}

std::unique_ptr<Verb> MakeViewVerb() {
    return std::make_unique<ViewVerb>();
}
std::unique_ptr<Verb> MakeRenderVerb() {
    return std::make_unique<RenderVerb>();
}

}  // namespace yqr
