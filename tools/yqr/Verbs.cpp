/*
 * Runs the verbs of yqr: a Run function takes the parsed Options and returns the exit status. All
 * but unpack and pack load a LoadedReplay first, stop if that fails, and work on its model; info,
 * dump, stats, calls, view and render give their output before ReportDamage supplies the status,
 * so a damaged replay that loads is still shown. calls and diff play a packed copy through the
 * module and read the recorded host calls, whereas dump asks a GroupDispatcher for them. unpack
 * and pack need only the ReplayInput. Findings go to stdout or the output file, failures to
 * stderr.
 */
#include "Verbs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CallRecorder.h"
#include "GroupDispatcher.h"
#include "HtmlViewer.h"
#include "LoadedReplay.h"
#include "ModulePlayback.h"
#include "ProgressBar.h"
#include "ReplayScenes.h"
#include "ReplayText.h"
#include "ReplayVerifier.h"
#include "SvgRenderer.h"
#include "ViewerData.h"
#include "file/KRepFile.h"
#include "file/KRepHeader.h"
#include "file/KYQRFile.h"

namespace yqr {

using Json = nlohmann::ordered_json;
using yq::KRepHeader;

namespace {

// Writes one value as one line, which is what makes the --jsonl style output of dump, stats and
// calls readable line by line.
void PrintJson(const Json& value) {
    // Indent -1 gives the compact form without line breaks. The replace handler puts U+FFFD for
    // bytes that are not valid UTF-8; the default handler would throw on them, and text from a
    // replay may hold such bytes.
    const std::string line = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

// Words for the mark that RunInfo prints beside the number. A value other than the two known ones
// still gets a text, so the line is complete for a damaged header too.
std::string CaptureMarkMeaning(int mark) {
    if (mark == 0)
        return "no mode command (type 20) was handled while the recording's file existed";
    if (mark == KRepHeader::kCaptureMarkSeen)
        return "a mode command (type 20) was handled while the recording's file existed";
    return "an unknown value (the module writes 0 or 3)";
}

// Sums the frame groups of all banks. Bank numbers start at 1, so the loops over banks run up to
// and including BankCount().
long long GroupCount(ReplayModel& model) {
    long long groups = 0;
    for (int b = 1; b <= model.BankCount(); ++b)
        groups += model.GetBank(b).frames.GroupCount();
    return groups;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// info

int RunInfo(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    ReplayInput& input = replay.Input();
    ReplayModel& model = replay.Model();
    const KRepHeader& header = model.Header();
    std::printf("file:            %s\n", ReplayText::Printable(options.file).c_str());
    if (input.WasPacked()) {
        std::printf("form:            packed\n");
        std::printf("packed size:     %lld bytes\n", input.InputSize());
        std::printf("unpacked size:   %lld bytes", input.UnpackedSize());
        // An input size of 0 would make the ratio a division by zero, so it is left out then. 3000
        // bytes unpacked from 1000 packed print as (3.00:1).
        if (input.InputSize() > 0)
            std::printf(" (%.2f:1)", static_cast<double>(input.UnpackedSize()) / input.InputSize());
        std::printf("\n");
    } else {
        std::printf("form:            unpacked\n");
        std::printf("unpacked size:   %lld bytes\n", input.UnpackedSize());
    }
    std::printf("version:         %u (header of %d bytes)\n", header.Version(),
                KRepHeader::SizeForVersion(header.Version()));
    // The length comes from the header, so the string does not depend on a terminating zero.
    // Printable is applied before the text reaches the terminal.
    const std::string text(reinterpret_cast<const char*>(header.Text()),
                           static_cast<size_t>(header.TextLength()));
    std::printf("text:            \"%s\"\n", ReplayText::Printable(text).c_str());
    std::printf("value:           %d\n", header.Value());
    std::printf("capture mark:    %u: %s\n", header.CaptureMark(),
                CaptureMarkMeaning(header.CaptureMark()).c_str());
    std::printf("banks:           %u\n", header.BankCount());
    const auto timeline = model.Timeline();
    // An empty timeline has no front(), so this case has to be split off before the range is
    // worked out.
    if (timeline.empty()) {
        std::printf("duration:        no frame group\n");
    } else {
        // The whole timeline is scanned for its lowest and highest group rather than taking its
        // ends, so the result does not rest on the order of the entries.
        int32_t first = timeline.front().group;
        int32_t last = timeline.front().group;
        for (const auto& ref : timeline) {
            first = std::min(first, ref.group);
            last = std::max(last, ref.group);
        }
        // A group numbered g covers the ticks g to g + 2, hence + 3 for the count and + 2 for the
        // last tick. Groups 0 to 30 give 33 ticks (0..32). The casts widen before adding, so a
        // group near the int32_t limit does not overflow.
        std::printf("duration:        %lld ticks (%d..%lld), %zu frame groups\n",
                    static_cast<long long>(last) - first + 3, first,
                    static_cast<long long>(last) + 2, timeline.size());
    }
    for (int b = 1; b <= model.BankCount(); ++b) {
        ReplayModel::Bank& bank = model.GetBank(b);
        // Counts the listed ids, so a command named by several groups counts once for each
        // listing; ReverseCount() below gives the table's entries instead.
        long ids = 0;
        for (const auto& [group, list] : bank.frames)
            ids += static_cast<long>(list.size());
        std::printf("bank %3d at %10d: %5d commands, %5d frame groups", b, header.BankOffset(b),
                    bank.commands.ReverseCount(), bank.frames.GroupCount());
        // The range is printed only when there is a group, since begin() and back() of an empty
        // map have no element to read.
        if (bank.frames.GroupCount() > 0)
            std::printf(" (%d..%d)", bank.frames.begin()->first, bank.frames.back().first);
        // A bank counts as whole only if it was both read and found ok; either one missing marks
        // the line.
        std::printf(", %ld ids%s\n", ids, bank.read && bank.ok ? "" : "  DAMAGED");
    }
    // Point tables are numbered from 0, unlike the banks above.
    for (int t = 0; t < model.PointTableCount(); ++t) {
        ReplayModel::PointTable& table = model.GetPointTable(t);
        std::printf("point table %2d at %10d: %5d points%s\n", t, header.PointOffset(t),
                    table.points.ReverseCount(), table.ok ? "" : "  DAMAGED");
    }
    std::printf("named refs at %10d: %5d entries%s\n", header.NamedRefOffset(),
                model.NamedRefs().ReverseCount(), model.NamedRefsOk() ? "" : "  DAMAGED");
    std::printf("strings    at %10d: %5d entries%s\n", header.StringOffset(),
                model.Strings().ReverseCount(), model.StringsOk() ? "" : "  DAMAGED");
    // Comes last so that the figures are printed whatever the damage; its result is the exit
    // status.
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// verify

int RunVerify(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk) {
        return status;
    }
    // The verifier gets the input's error text along with the model, so trouble met while opening
    // the file can count beside what the model shows.
    ReplayVerifier verifier(replay.Input().Error(), replay.Model());
    verifier.Run();
    const std::string name = ReplayText::Printable(options.file);
    for (const std::string& note : verifier.Notes())
        std::printf("note: %s\n", note.c_str());
    // Many faults of one kind in one place say no more than the first few.
    constexpr int kShownPerText = 20;
    // Findings printed or passed over so far, by kind.
    std::map<std::string, int> shown;
    long long hidden = 0;
    for (const ReplayVerifier::Finding& finding : verifier.Findings()) {
        // The kind is the text before the first colon. Without a colon find gives npos and substr
        // takes the whole text, so such a finding is grouped only with identical ones.
        std::string key = finding.text.substr(0, finding.text.find(':'));
        // The count goes up before the test, so exactly 20 of a kind are shown. Of 25 findings
        // with the same key the last 5 only raise hidden.
        if (++shown[key] > kShownPerText) {
            ++hidden;
            continue;
        }
        // A negative offset means the finding has no place in the file, so it is printed without
        // one.
        if (finding.offset >= 0)
            std::printf("at %lld: %s\n", static_cast<long long>(finding.offset),
                        finding.text.c_str());
        else
            std::printf("%s\n", finding.text.c_str());
    }
    if (hidden > 0) std::printf("(%lld more faults of the kinds above not shown)\n", hidden);
    ReplayModel& model = replay.Model();
    // Judged by the findings alone: notes were printed above but do not make the replay faulty.
    if (verifier.Findings().empty()) {
        long long commands = 0;
        for (int b = 1; b <= model.BankCount(); ++b)
            commands += model.GetBank(b).commands.ReverseCount();
        std::printf("%s: sound: %d banks, %lld frame groups, %lld commands\n", name.c_str(),
                    model.BankCount(), GroupCount(model), commands);
        return kExitOk;
    }
    // The total includes the findings that were held back as hidden.
    std::printf("%s: %zu faults\n", name.c_str(), verifier.Findings().size());
    return kExitFaulty;
}

// ---------------------------------------------------------------------------------------------
// dump

int RunDump(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    ReplayModel& model = replay.Model();
    // One dispatcher serves the whole file and is fed the commands bank by bank, in the order the
    // frame maps list them.
    GroupDispatcher dispatcher(model);
    for (int b = 1; b <= model.BankCount(); ++b) {
        ReplayModel::Bank& bank = model.GetBank(b);
        for (const auto& [group, ids] : bank.frames) {
            if (!options.jsonl)
                std::printf("bank %d group %d (ticks %d..%lld, %zu commands)\n", b, group, group,
                            static_cast<long long>(group) + 2, ids.size());
            // Position of the id in its group's list. It also advances past ids that do not
            // resolve, so the printed indices match the list as stored.
            int index = 0;
            for (uint16_t id : ids) {
                const yq::KRepCommand* command = model.Command(b, id);
                const int64_t offset = replay.CommandOffset(b, id);
                // An id without a command behind it is reported and passed over; everything below
                // dereferences the pointer.
                if (command == nullptr) {
                    if (options.jsonl) {
                        PrintJson(Json{{"bank", b},
                                       {"group", group},
                                       {"index", index},
                                       {"id", id},
                                       {"resolved", false}});
                    } else {
                        std::printf("  [%d] id %u: does not resolve (playback passes over it)\n",
                                    index, id);
                    }
                    // Needed here because continue skips the increment at the end of the loop
                    // body.
                    ++index;
                    continue;
                }
                // Null when the dispatcher makes no host call of the command. Both output forms
                // then show the raw block in hex, so nothing in the replay goes unseen.
                const HostCall* call = dispatcher.Play(b, *command);
                const int type = command->GetType();
                const int size = command->BlockSize();
                if (options.jsonl) {
                    // Json is the ordered variant, so the keys come out in the order written here.
                    Json line{{"bank", b},        {"group", group},
                              {"index", index},   {"id", id},
                              {"resolved", true}, {"offset", offset},
                              {"type", type},     {"type_name", ReplayText::TypeName(type)},
                              {"size", size}};
                    // A line carries either "call" or "block", and a reader can tell by the key
                    // whether the command was played.
                    if (call != nullptr)
                        line["call"] = call->ToJson();
                    else
                        line["block"] = ReplayText::Hex(command->GetBlock(), size);
                    PrintJson(line);
                } else {
                    std::printf("  [%d] id %u %s (type %d, %d bytes at %lld): ", index, id,
                                ReplayText::TypeName(type).c_str(), type, size,
                                static_cast<long long>(offset));
                    // ToText indents by the six spaces it is given. substr(6) cuts them from the
                    // start, because the call continues the line printed above, while further
                    // lines of the same call keep their indent.
                    if (call != nullptr)
                        std::printf("%s\n", call->ToText("      ").substr(6).c_str());
                    else
                        std::printf("not played, block %s\n",
                                    ReplayText::Hex(command->GetBlock(), size).c_str());
                }
                ++index;
            }
        }
    }
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// stats

namespace {

// Figures for one command type, kept both for a single bank and for the whole file. commands and
// bytes come from the read log and uses from the frame groups, so a command that no group lists
// still counts in the first two.
struct TypeFigures {
    long long commands = 0;  // distinct commands (entries of the command tables)
    long long bytes = 0;     // their block bytes
    long long uses = 0;      // ids listed in frame groups

    // Uses per command (0 without commands).
    double Repeat() const { return commands > 0 ? static_cast<double>(uses) / commands : 0.0; }
};

// What RunStats shows for one bank. Tally expects it empty, as it only adds.
struct BankFigures {
    // Keyed by type number, so tables and JSON lists come out in ascending order of type.
    std::map<int, TypeFigures> types;
    long long groups = 0;
    struct Block {
        int bank;
        uint16_t id;
        int type;
        int size;
    };
    // Holds every counted command of the bank after Tally; KeepLargest then sorts it and cuts it
    // down.
    std::vector<Block> largest;
};

// Adds bank b to its own figures and, in the same pass, to the running total and block list of the
// file. It must therefore run once per bank, with fresh figures but the same total and allBlocks.
void Tally(ReplayModel& model, int b, BankFigures* figures, std::map<int, TypeFigures>* total,
           std::vector<BankFigures::Block>* allBlocks) {
    ReplayModel::Bank& bank = model.GetBank(b);
    const ReadLog::SectionRead* read = model.Log().Find(yq::IRepReadObserver::kBankSection, b);
    // Without a log of this bank's section the commands and bytes stay 0, but the groups and uses
    // below are still counted.
    if (read != nullptr) {
        for (const ReadLog::Entry& entry : read->entries) {
            // Entries that were read but not kept are left out.
            if (!entry.kept) continue;
            const yq::KRepCommand* command = model.Command(b, entry.id);
            if (command == nullptr) continue;
            // operator[] creates a zeroed entry the first time a type is met, so types that do not
            // occur have no row.
            TypeFigures& figure = figures->types[command->GetType()];
            ++figure.commands;
            figure.bytes += command->BlockSize();
            TypeFigures& sum = (*total)[command->GetType()];
            ++sum.commands;
            sum.bytes += command->BlockSize();
            // The bank number goes into the block because allBlocks mixes the banks, and an id
            // alone would not say which command is meant.
            const BankFigures::Block block{b, entry.id, command->GetType(), command->BlockSize()};
            figures->largest.push_back(block);
            allBlocks->push_back(block);
        }
    }
    // Second pass, over the groups: each listing of an id is one use. A command listed in three
    // groups gives 1 command and 3 uses, a repeat of 3.0.
    for (const auto& [group, ids] : bank.frames) {
        ++figures->groups;
        for (uint16_t id : ids) {
            const yq::KRepCommand* command = model.Command(b, id);
            // Ids that do not resolve have no type to count under, though their group is already
            // counted.
            if (command == nullptr) continue;
            ++figures->types[command->GetType()].uses;
            ++(*total)[command->GetType()].uses;
        }
    }
}

// Puts the biggest blocks first and drops all but `keep` of them. A shorter list is only sorted.
void KeepLargest(std::vector<BankFigures::Block>* blocks, size_t keep) {
    // The stable sort keeps blocks of equal size in the order they were tallied, so the same file
    // gives the same list each time, even where a tie falls on the cut.
    std::stable_sort(
        blocks->begin(), blocks->end(),
        [](const BankFigures::Block& a, const BankFigures::Block& b) { return a.size > b.size; });
    if (blocks->size() > keep) blocks->resize(keep);
}

Json TypesJson(const std::map<int, TypeFigures>& types) {
    // Made an array from the start so that an empty map prints as [] and not as null.
    Json list = Json::array();
    for (const auto& [type, figure] : types)
        list.push_back(Json{{"type", type},
                            {"type_name", ReplayText::TypeName(type)},
                            {"commands", figure.commands},
                            {"bytes", figure.bytes},
                            {"uses", figure.uses},
                            {"repeat", figure.Repeat()}});
    return list;
}

// Keeps the order of the list, so KeepLargest has to run first for it to be largest first.
Json BlocksJson(const std::vector<BankFigures::Block>& blocks) {
    Json list = Json::array();
    for (const auto& block : blocks)
        list.push_back(Json{{"bank", block.bank},
                            {"id", block.id},
                            {"type", block.type},
                            {"type_name", ReplayText::TypeName(block.type)},
                            {"size", block.size}});
    return list;
}

// Prints the rows in ascending type, then a sum row. The repeat column is eight wide: seven for
// the number and one for the x.
void PrintTypes(const std::map<int, TypeFigures>& types) {
    std::printf("  %-20s %9s %12s %9s %8s\n", "type", "commands", "bytes", "uses", "repeat");
    // Gathers the sums. Its repeat is worked out from them and is not an average of the rows: 10
    // commands used 20 times and 30 used 30 times give 50 / 40, shown as 1.3x (or 1.2x by
    // rounding), not 1.5x.
    TypeFigures all;
    for (const auto& [type, figure] : types) {
        std::printf("  %-20s %9lld %12lld %9lld %7.1fx\n",
                    (std::to_string(type) + " " + ReplayText::TypeName(type)).c_str(),
                    figure.commands, figure.bytes, figure.uses, figure.Repeat());
        all.commands += figure.commands;
        all.bytes += figure.bytes;
        all.uses += figure.uses;
    }
    std::printf("  %-20s %9lld %12lld %9lld %7.1fx\n", "all", all.commands, all.bytes, all.uses,
                all.Repeat());
}

}  // namespace

// Reports bank by bank and then the whole file. In the JSON form that is one line per bank and a
// last line for the total, told apart by "kind".
int RunStats(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    ReplayModel& model = replay.Model();
    constexpr size_t kLargest = 5;
    std::map<int, TypeFigures> total;
    std::vector<BankFigures::Block> allBlocks;
    for (int b = 1; b <= model.BankCount(); ++b) {
        // Declared inside the loop so each bank starts from zero, while total and allBlocks above
        // live on across the banks.
        BankFigures figures;
        Tally(model, b, &figures, &total, &allBlocks);
        // Trims only this bank's list; allBlocks has its own copies and stays complete.
        KeepLargest(&figures.largest, kLargest);
        if (options.jsonl) {
            PrintJson(
                Json{{"kind", "bank"},
                     {"bank", b},
                     {"frame_groups", figures.groups},
                     {"points",
                      model.PointsOfBank(b) != nullptr ? model.PointsOfBank(b)->ReverseCount() : 0},
                     {"types", TypesJson(figures.types)},
                     {"largest", BlocksJson(figures.largest)}});
        } else {
            std::printf("bank %d: %lld frame groups\n", b, figures.groups);
            PrintTypes(figures.types);
            std::printf("  largest blocks:");
            for (const auto& block : figures.largest)
                std::printf(" id %u (%s) %d bytes;", block.id,
                            ReplayText::TypeName(block.type).c_str(), block.size);
            std::printf("\n");
        }
    }
    // Can only be cut once all banks are in, since any bank may hold the largest blocks of the
    // file.
    KeepLargest(&allBlocks, kLargest);
    long long stringBytes = 0;
    long long strings = 0;
    // Strings are counted from the read log, as the commands are in Tally. No log leaves both
    // figures at 0.
    const ReadLog::SectionRead* read = model.Log().Find(yq::IRepReadObserver::kStringSection, 0);
    if (read != nullptr)
        for (const ReadLog::Entry& entry : read->entries)
            if (entry.kept) {
                ++strings;
                // Four bytes of each entry's size are not counted as text, so an entry of 14 bytes
                // adds 10.
                stringBytes += entry.size - 4;
            }
    // One count per table, in table order, so the position in the array is the table's number.
    Json pointTables = Json::array();
    for (int t = 0; t < model.PointTableCount(); ++t)
        pointTables.push_back(model.GetPointTable(t).points.ReverseCount());
    if (options.jsonl) {
        PrintJson(Json{{"kind", "total"},
                       {"banks", model.BankCount()},
                       {"frame_groups", GroupCount(model)},
                       {"types", TypesJson(total)},
                       {"largest", BlocksJson(allBlocks)},
                       {"strings", strings},
                       {"string_bytes", stringBytes},
                       {"named_refs", model.NamedRefs().ReverseCount()},
                       {"point_tables", pointTables}});
    } else {
        std::printf("all %d banks: %lld frame groups\n", model.BankCount(), GroupCount(model));
        PrintTypes(total);
        std::printf("  largest blocks:");
        for (const auto& block : allBlocks)
            std::printf(" bank %d id %u (%s) %d bytes;", block.bank, block.id,
                        ReplayText::TypeName(block.type).c_str(), block.size);
        std::printf("\n");
        std::printf("strings:          %lld (%lld bytes of text)\n", strings, stringBytes);
        std::printf("named references: %d\n", model.NamedRefs().ReverseCount());
        std::printf("points:          ");
        for (int t = 0; t < model.PointTableCount(); ++t)
            std::printf(" table %d: %d;", t, model.GetPointTable(t).points.ReverseCount());
        std::printf("\n");
    }
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// calls and diff

namespace {

// Plays the file through the module; 0 and the recorder filled, or the exit status.
int PlayThroughModule(LoadedReplay& replay, ModulePlayback& playback, CallRecorder* recorder,
                      bool progress) {
    // The module is given a packed file, whichever form the input has. An empty path means that no
    // such copy could be made.
    const std::string packed = replay.Input().PackedPath();
    if (packed.empty()) {
        std::fprintf(stderr, "yqr: cannot write a packed copy of %s to the temporary folder\n",
                     replay.Path().c_str());
        return kExitIo;
    }
    std::string error;
    // A playback that fails counts as a fault of the replay, unlike the missing copy above, which
    // is an I/O failure.
    if (!playback.Play(packed, recorder, GroupCount(replay.Model()), progress, &error)) {
        std::fprintf(stderr, "yqr: %s: %s\n", replay.Path().c_str(), error.c_str());
        return kExitFaulty;
    }
    return kExitOk;
}

// The groups of bank 1 that the lead-in plays: the whole groups before the first group with a
// command of type 11, 13 or 14, and the start of that group.
std::string LeadInName(LoadedReplay& replay) {
    ReplayModel& model = replay.Model();
    // front() and back() below need at least one group in bank 1.
    if (model.BankCount() < 1 || model.GetBank(1).frames.GroupCount() == 0) return "lead-in";
    const yq::KRepFrameMap& frames = model.GetBank(1).frames;
    // Number of groups played whole, and so also the position of the group that is only started.
    // With groups 0, 3, 6, 9 and a value of 2 the name reads "group 0 up to the start of group 6";
    // with 4 it reads "group 0 to group 9".
    const int whole = replay.LeadInGroups();
    std::string name = "lead-in (bank 1 group " + std::to_string(frames.front().first);
    if (whole < frames.GroupCount()) {
        // Counts positions while walking the map, because the group numbers are keys and not
        // positions.
        int index = 0;
        for (const auto& [group, ids] : frames)
            if (index++ == whole) name += " up to the start of group " + std::to_string(group);
    } else {
        name += " to group " + std::to_string(frames.back().first);
    }
    return name + ")";
}

// Names a recorder step for the text output. Step 0 is the lead-in and step n is the nth PlayFrame
// call, which plays schedule[n - 1].
std::string StepName(size_t step, const std::vector<ReplayModel::GroupRef>& schedule,
                     const std::string& leadIn = "lead-in") {
    if (step == 0) return leadIn;
    std::string name = "PlayFrame " + std::to_string(step);
    // A step past the end of the schedule keeps its PlayFrame number but gets no bank and group.
    if (step - 1 < schedule.size())
        name += " (bank " + std::to_string(schedule[step - 1].bank) + " group " +
                std::to_string(schedule[step - 1].group) + ")";
    return name;
}

// JSON counterpart of StepName with the same numbering. "bank" and "group" are absent for the
// lead-in and for steps past the schedule, so a reader must not count on them.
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

// Lists the recorded host calls step by step. The JSON form writes one line per call, so a step
// without calls leaves no line there, whereas the text form still prints its heading with 0 calls.
int RunCalls(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    ModulePlayback playback;
    CallRecorder recorder;
    if (const int status = PlayThroughModule(replay, playback, &recorder, options.progress);
        status != kExitOk)
        return status;
    const auto schedule = replay.Schedule();
    const std::string leadIn = LeadInName(replay);
    const auto& steps = recorder.Steps();
    const auto& results = playback.Results();
    for (size_t s = 0; s < steps.size(); ++s) {
        if (options.jsonl) {
            // Restarts with each step, so a call is identified by step and index together.
            int index = 0;
            for (const HostCall& call : steps[s]) {
                Json line = StepJson(s, schedule);
                line["index"] = index++;
                // Kept in a variable because items() refers to the object it is called on; a
                // temporary would be gone while the loop still reads it.
                const Json fields = call.ToJson();
                // Copied in after the step's own keys, so these stay in front. A call field of the
                // same name would replace one of them.
                for (const auto& [key, value] : fields.items())
                    line[key] = value;
                PrintJson(line);
            }
            continue;
        }
        std::string head = StepName(s, schedule, leadIn);
        // The lead-in has no PlayFrame result, which shifts the results by one against the steps:
        // results[0] belongs to step 1.
        if (s > 0 && s - 1 < results.size())
            head += results[s - 1] ? " -> true" : " -> false (the playback ends)";
        std::printf("%s: %zu calls\n", head.c_str(), steps[s].size());
        for (const HostCall& call : steps[s])
            std::printf("%s\n", call.ToText("  ").c_str());
    }
    // As step 0 has no result, results as many as steps mean a last PlayFrame without a step of
    // its own. With 5 steps the results 1 to 4 are shown in the headings, and the fifth is
    // reported here.
    if (!options.jsonl && results.size() >= steps.size())
        std::printf("PlayFrame %zu -> false (the playback ends)\n", results.size());
    return replay.ReportDamage();
}

// Compares two replays by the host calls they cause, not by their bytes, so files stored
// differently can still play the same. Only the first differing step is shown in detail; the
// others are counted.
int RunDiff(const Options& options) {
    LoadedReplay a;
    LoadedReplay b;
    // Both files are loaded before either is played, so a bad second file is found without waiting
    // for a playback.
    if (const int status = a.Load(options.file, options.progress); status != kExitOk) return status;
    if (const int status = b.Load(options.other, options.progress); status != kExitOk)
        return status;
    // The playback object is used for both files in turn. The recorders are separate, since all
    // the steps of both are needed at once below.
    ModulePlayback playback;
    CallRecorder callsA;
    CallRecorder callsB;
    if (const int status = PlayThroughModule(a, playback, &callsA, options.progress);
        status != kExitOk)
        return status;
    if (const int status = PlayThroughModule(b, playback, &callsB, options.progress);
        status != kExitOk)
        return status;
    const auto scheduleA = a.Schedule();
    const auto scheduleB = b.Schedule();
    const auto& stepsA = callsA.Steps();
    const auto& stepsB = callsB.Steps();
    const std::string nameA = ReplayText::Printable(options.file);
    const std::string nameB = ReplayText::Printable(options.other);

    long long callCountA = 0;
    long long callCountB = 0;
    for (const auto& step : stepsA)
        callCountA += static_cast<long long>(step.size());
    for (const auto& step : stepsB)
        callCountB += static_cast<long long>(step.size());
    // Runs to the end of the longer playback, so every extra step counts as differing.
    const size_t steps = std::max(stepsA.size(), stepsB.size());
    size_t differing = 0;
    bool shown = false;
    for (size_t s = 0; s < steps; ++s) {
        // Stands in for a step that the shorter playback does not have, so the code below can read
        // left and right without a special case.
        static const std::vector<HostCall> kNone;
        const auto& left = s < stepsA.size() ? stepsA[s] : kNone;
        const auto& right = s < stepsB.size() ? stepsB[s] : kNone;
        // Both steps must exist to be the same. Otherwise a step that made no calls would equal
        // one that was never reached.
        const bool same = s < stepsA.size() && s < stepsB.size() && left == right;
        if (same) continue;
        ++differing;
        if (shown) continue;
        shown = true;
        // Finds the first call that differs, or the end of the shorter list. For calls A B C
        // against A B D it stops at 2; for A B against A B C it stops at 2 as well, and the left
        // side then has no more calls.
        size_t at = 0;
        while (at < left.size() && at < right.size() && left[at] == right[at])
            ++at;
        std::printf("first difference at call %zu of the step:\n", at);
        std::printf("  %s: %s\n", nameA.c_str(), StepName(s, scheduleA, LeadInName(a)).c_str());
        // Tested before the call list, because a missing step and a step that ran out of calls
        // both have nothing at this position but mean different things.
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
    // No step differs, which also means both have the same number of steps and calls, so the
    // figures of the first file speak for both.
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
    // Differing replays share the status of faulty ones, so a script can tell them from equal ones
    // by the exit status.
    return kExitFaulty;
}

// ---------------------------------------------------------------------------------------------
// view and render

namespace {

// Creates or overwrites the file and reports a failure itself; callers only turn false into
// kExitIo.
bool WriteText(const std::string& path, const std::string& text) {
    yq::KRepFile out;
    // Cleared so that the message cannot quote an error left by an earlier call.
    errno = 0;
    if (out.Open(path.c_str(), "wb") != 1) {
        std::fprintf(stderr, "yqr: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // An empty text needs no Write and counts as written. Otherwise the text goes out as one item,
    // so success is a count of 1.
    bool written = text.empty() || out.Write(text.data(), static_cast<int>(text.size()), 1) == 1;
    // &= does not short-circuit, unlike &&: Flush and Close run even after a failed write, so the
    // file is closed in every case. Their results count because buffered data may fail only here.
    written &= out.Flush() == 1;
    written &= out.Close() == 1;
    if (!written) std::fprintf(stderr, "yqr: could not write %s\n", path.c_str());
    return written;
}

// Title for the page and the pictures: the file name without folders and, if the header has a
// text, that text in quotes. The path games/final with the text round 2 gives final "round 2".
std::string TitleOf(LoadedReplay& replay) {
    const KRepHeader& header = replay.Model().Header();
    std::string name = replay.Path();
    // Looks for both kinds of separator, so a Windows path is shortened as well.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const std::string text(reinterpret_cast<const char*>(header.Text()),
                           static_cast<size_t>(header.TextLength()));
    return text.empty() ? name : name + " \"" + text + "\"";
}

// A (done, total) callback that moves `bar` when the command line asks for progress.
std::function<void(size_t, size_t)> Progress(const Options& options, ProgressBar& bar) {
    // The callback holds references, so it may be used only while both options and the bar exist.
    // Callers keep the bar in the scope of the call that reports to it.
    return [&options, &bar](size_t done, size_t total) {
        if (!options.progress) return;
        // Set on each call because the total is known only to the work being done; some bars are
        // created with a total of 1 until then.
        bar.SetTotal(static_cast<long long>(total));
        bar.Update(static_cast<long long>(done));
    };
}

// Loads the file and builds its scenes; 0 or the exit status.
int BuildScenes(const Options& options, LoadedReplay& replay, ReplayScenes& scenes) {
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    // Lives until this function returns, which covers the whole of Build.
    ProgressBar bar("drawing", 1);
    scenes.Build(replay.Model(), Progress(options, bar));
    return kExitOk;
}

}  // namespace

// Writes the replay as one HTML page to the output path.
int RunView(const Options& options) {
    LoadedReplay replay;
    if (const int status = replay.Load(options.file, options.progress); status != kExitOk)
        return status;
    ViewerData data;
    {
        // The inner block ends the bar's life before the page is made and any error message is
        // printed.
        ProgressBar bar("decoding", 1);
        data.Build(replay.Model(), Progress(options, bar));
    }
    // An output that cannot be written decides the status at once; damage in the replay is then
    // not reported.
    if (!WriteText(options.output, HtmlViewer::Page(data, TitleOf(replay), options.tickRate)))
        return kExitIo;
    return replay.ReportDamage();
}

// Draws either a contact sheet or the single frame group asked for, and writes the SVG to the
// output path.
int RunRender(const Options& options) {
    LoadedReplay replay;
    ReplayScenes scenes;
    if (const int status = BuildScenes(options, replay, scenes); status != kExitOk) return status;
    // Must come before the drawing: an empty list has no scenes to spread over a sheet, and the
    // message below reads front() and back().
    if (scenes.Scenes().empty()) {
        std::fprintf(stderr, "yqr: %s holds no frame group to draw\n", options.file.c_str());
        return kExitFaulty;
    }
    // Keeps a reference to scenes, which therefore has to outlive it.
    const SvgRenderer renderer(scenes);
    std::string svg;
    if (options.sheet) {
        ProgressBar bar("rendering", options.sheetCount);
        const auto indices = SvgRenderer::EvenlySpaced(scenes.Scenes().size(),
                                                       static_cast<size_t>(options.sheetCount));
        svg =
            renderer.Sheet(indices, options.sheetColumns, TitleOf(replay), Progress(options, bar));
    } else {
        // Turns a group number into a position in the scene list; a negative result means there is
        // no such group. The check must precede the cast to size_t, which would make a huge index
        // of it.
        const int index = scenes.Find(options.group);
        if (index < 0) {
            const auto& all = scenes.Scenes();
            std::fprintf(stderr, "yqr: %s has no frame group %d (its groups run from %d to %d)\n",
                         options.file.c_str(), options.group, all.front().group, all.back().group);
            return kExitFaulty;
        }
        svg = renderer.Frame(static_cast<size_t>(index), TitleOf(replay) + " · ");
    }
    if (!WriteText(options.output, svg)) return kExitIo;
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// unpack and pack

int RunUnpack(const Options& options) {
    // Opened directly, without a LoadedReplay: the bytes are copied, so no model is needed.
    ReplayInput input;
    const ReplayInput::Status status = input.Open(options.file, options.progress);
    if (status == ReplayInput::kCannotOpen || status == ReplayInput::kNoScratch) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitIo;
    }
    // Packed data that unpack to something other than a replay are written all the same, so
    // they can be looked at; the status still says what they are.
    if (status == ReplayInput::kNotReplay && !(input.WasPacked() && input.HasFile())) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitFaulty;
    }
    // Unpacking a file that is not packed is refused, and no copy is made.
    if (!input.WasPacked()) {
        std::fprintf(stderr, "yqr: %s is already unpacked\n", options.file.c_str());
        return kExitFaulty;
    }
    yq::KYQRFile& file = input.File();
    yq::KRepFile out;
    // The output is opened only after all the refusals above, because "wb" empties an existing
    // file.
    errno = 0;
    if (out.Open(options.output.c_str(), "wb") != 1) {
        std::fprintf(stderr, "yqr: cannot create %s: %s\n", options.output.c_str(),
                     std::strerror(errno));
        return kExitIo;
    }
    // Back to the start, as opening and checking the input may have moved the position. If this
    // fails the loop does not run and the failure is reported below.
    bool written = file.Seek(0, 0) == 1;
    char chunk[32768];
    int got;
    // written is tested first, so nothing more is read after a failed write. The last chunk is
    // usually short and is written with the length actually read: 70000 bytes go out as 32768,
    // 32768 and 4464.
    while (written && (got = file.Read(chunk, 1, sizeof chunk)) > 0)
        written = out.Write(chunk, got, 1) == 1;
    // As in WriteText, both calls run even after a failure, so the output is closed.
    written &= out.Flush() == 1;
    written &= out.Close() == 1;
    if (!written) {
        std::fprintf(stderr, "yqr: could not write %s\n", options.output.c_str());
        return kExitIo;
    }
    // The bytes are in the output by now; the status still tells a caller that they are not a
    // sound replay.
    if (status == ReplayInput::kDamaged || status == ReplayInput::kNotReplay) {
        std::fprintf(stderr, "yqr: %s (what unpacked is written)\n", input.Error().c_str());
        return kExitFaulty;
    }
    return kExitOk;
}

// Packs an unpacked replay into the output path. Input that is no replay or is packed already is
// turned away before the output is touched.
int RunPack(const Options& options) {
    ReplayInput input;
    const ReplayInput::Status status = input.Open(options.file, false);
    if (status == ReplayInput::kCannotOpen || status == ReplayInput::kNoScratch) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitIo;
    }
    if (status == ReplayInput::kNotReplay) {
        std::fprintf(stderr, "yqr: %s\n", input.Error().c_str());
        return kExitFaulty;
    }
    // Tested after the status, so a packed file that holds no replay gets the error about its
    // content and not this one.
    if (input.WasPacked()) {
        std::fprintf(stderr, "yqr: %s is packed already, not an unpacked replay file\n",
                     options.file.c_str());
        return kExitFaulty;
    }
    // Pack writes the output itself, and 0 is its failure value.
    if (input.File().Pack(options.output.c_str()) == 0) {
        std::fprintf(stderr, "yqr: could not write %s\n", options.output.c_str());
        return kExitIo;
    }
    return kExitOk;
}

}  // namespace yqr
