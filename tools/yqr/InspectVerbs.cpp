// The verbs that look inside one replay file: info (header, sizes, sections), verify (every
// rule the module keeps when it writes a file), dump (every frame group decoded) and stats
// (commands, bytes and repeats per type).
#include "InspectVerbs.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ExitStatus.h"
#include "GroupDispatcher.h"
#include "GroupRange.h"
#include "JsonLine.h"
#include "JsonWriter.h"
#include "LoadedReplay.h"
#include "OutputBuffer.h"
#include "ReplayText.h"
#include "ReplayVerifier.h"
#include "SelectingVerb.h"
#include "file/KRepHeader.h"

namespace yqr {

using Json = nlohmann::ordered_json;
using yq::KRepHeader;

namespace {

// Compares with the number 0 and with kCaptureMarkSeen. Every other value falls through to the
// last text, so a file with an odd mark still gets its info printed.
std::string CaptureMarkMeaning(int mark) {
    if (mark == 0)
        return "no mode command (type 20) was handled while the recording's file existed";
    if (mark == KRepHeader::kCaptureMarkSeen)
        return "a mode command (type 20) was handled while the recording's file existed";
    return "an unknown value (the module writes 0 or 3)";
}

// A verb that takes one or more files and looks at each in turn; its exit status is the
// highest of theirs (a file that cannot be read outweighs one that is not sound).
class EachFileVerb : public Verb {
  public:
    using Verb::Verb;
    // CLI11 binds the option to files_ by reference and fills it while parsing, so this object
    // must outlive the parse and Run must come after it. The option is required, so Run never gets
    // an empty list from the command line.
    void Declare(CLI::App& command) override {
        command.add_option("FILE", files_, "replay files (- for standard input)")->required();
    }
    // A file that fails does not stop the loop: the later ones are still looked at, and a blank
    // line parts the reports. std::max works only while the exit statuses are numbered by severity
    // with kExitOk lowest.
    int Run(const RunContext& context) override {
        int status = kExitOk;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (i > 0) std::printf("\n");
            status = std::max(status, RunOne(files_[i], context));
        }
        return status;
    }

  protected:
    // Loads and reports one file, prints its own text and returns an exit status. Run merges the
    // results, so an implementation should keep no state from one file to the next.
    virtual int RunOne(const std::string& file, const RunContext& context) = 0;

  private:
    std::vector<std::string> files_;
};

class InfoVerb final : public EachFileVerb {
  public:
    InfoVerb() : EachFileVerb("info", "the header, duration, sizes and what every section holds") {}

  private:
    int RunOne(const std::string& file, const RunContext& context) override;
};

class VerifyVerb final : public EachFileVerb {
  public:
    VerifyVerb()
        : EachFileVerb("verify",
                       "check every rule the module keeps when it writes a file; each fault with "
                       "its offset; exit 0 only for a sound file") {}
    // The base declaration has to be called as well, since it registers the FILE argument that Run
    // loops over. Negative limits are refused while parsing; RunOne gives 0 its own meaning.
    void Declare(CLI::App& command) override {
        EachFileVerb::Declare(command);
        command
            .add_option("--max-faults", maxFaults_,
                        "list at most N faults of a file, then count the rest (0: list every one)")
            ->check(CLI::NonNegativeNumber);
    }

  private:
    int RunOne(const std::string& file, const RunContext& context) override;

    // Faults listed per file; beyond, only their count. Many faults of one kind in one place
    // say no more than the first few, so one kind gets at most kShownPerKind of them.
    long long maxFaults_ = 100;
    // The kind is a finding's text before its first colon, as RunOne cuts it. The cap does not
    // apply when maxFaults_ is 0.
    static constexpr int kShownPerKind = 20;
};

// The base class supplies file_, range_, types_ and jsonl_, which Run reads after the command line
// is parsed. Unlike the verbs above, this one takes a single file.
class DumpVerb final : public SelectingVerb {
  public:
    DumpVerb()
        : SelectingVerb("dump",
                        "every frame group of every bank, its commands decoded field by field") {}
    void Declare(CLI::App& command) override {
        DeclareSelection(command, "one JSON object per command (schema in the README)",
                         "only the commands of these types (repeatable)");
    }
    int Run(const RunContext& context) override;
};

class StatsVerb final : public SelectingVerb {
  public:
    StatsVerb()
        : SelectingVerb(
              "stats",
              "commands and bytes per type, repeats, strings, points, largest blocks per bank") {}
    void Declare(CLI::App& command) override {
        DeclareSelection(command, "one JSON object per bank and one for the file",
                         "only the commands of these types (repeatable)");
    }
    int Run(const RunContext& context) override;
};

// What dump and stats are limited to: the frame groups of the range (indexes in the file's
// timeline) and the command types (none listed: every type).
struct Selection {
    // As set here the range is empty, since last lies before first. Select has to run before
    // KeepsGroup is asked anything.
    long long first = 0;
    long long last = -1;
    // True when no range was given. Tally then also counts stored commands that no frame group
    // lists, which a range would leave out.
    bool whole = true;
    std::vector<int> types;

    // Both ends belong to the range. The index counts groups through the whole file from 0; it is
    // neither a tick nor a position within a bank.
    bool KeepsGroup(long long index) const { return index >= first && index <= last; }
    bool KeepsType(int type) const {
        return types.empty() || std::find(types.begin(), types.end(), type) != types.end();
    }
};

// False when the range holds no frame group of the file (said on stderr).
bool Select(LoadedReplay& replay, const GroupRange& range, const std::vector<int>& types,
            Selection* selection) {
    selection->types = types;
    selection->whole = range.Whole();
    // For a file without frame groups this gives -1, so KeepsGroup accepts nothing. Without a
    // range that still counts as success, and the verbs go on to print an empty result.
    selection->last = replay.Model().GroupCount() - 1;
    if (selection->whole) return true;
    // The timeline is built only when there is a range to look up in it. Resolve then replaces
    // first and last with indexes into it.
    const auto timeline = replay.Model().Timeline();
    if (range.Resolve(timeline, &selection->first, &selection->last)) return true;
    std::fprintf(stderr, "yqr: %s: the range holds none of its %zu frame groups\n",
                 replay.Path().c_str(), timeline.size());
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// info

int InfoVerb::RunOne(const std::string& file, const RunContext& context) {
    LoadedReplay replay;
    // A status other than kExitOk ends the report for this file before anything is printed here.
    // Damage inside a file that did load is marked line by line below and settled by ReportDamage
    // at the end.
    if (const int status = replay.Load(file, context.progress); status != kExitOk) return status;
    ReplayInput& input = replay.Input();
    ReplayModel& model = replay.Model();
    const KRepHeader& header = model.Header();
    std::printf("file:            %s\n", ReplayText::Printable(file).c_str());
    if (input.WasPacked()) {
        std::printf("form:            packed\n");
        std::printf("packed size:     %lld bytes\n", input.InputSize());
        std::printf("unpacked size:   %lld bytes", input.UnpackedSize());
        // An input size of 0 would divide by zero, so the ratio is left out then. A file of 1000
        // bytes that unpacks to 3500 shows (3.50:1).
        if (input.InputSize() > 0)
            std::printf(" (%.2f:1)", static_cast<double>(input.UnpackedSize()) / input.InputSize());
        std::printf("\n");
    } else {
        std::printf("form:            unpacked\n");
        std::printf("unpacked size:   %lld bytes\n", input.UnpackedSize());
    }
    std::printf("version:         %u (header of %d bytes)\n", header.Version(),
                KRepHeader::SizeForVersion(header.Version()));
    // Built from pointer and length, so the text needs no terminating zero and a zero byte within
    // it does not cut it short.
    const std::string text(reinterpret_cast<const char*>(header.Text()),
                           static_cast<size_t>(header.TextLength()));
    std::printf("text:            \"%s\"\n", ReplayText::Printable(text).c_str());
    std::printf("value:           %d\n", header.Value());
    std::printf("capture mark:    %u: %s\n", header.CaptureMark(),
                CaptureMarkMeaning(header.CaptureMark()).c_str());
    std::printf("banks:           %u\n", header.BankCount());
    // Banks are summarised as the file was read: none is read again.
    if (model.GroupCount() == 0) {
        std::printf("duration:        no frame group\n");
    } else {
        // Tells whether first and last hold a real group yet. Starting from the plain zeros would
        // be wrong: with banks covering 300 to 600, std::min would leave first at 0.
        bool any = false;
        int32_t first = 0;
        int32_t last = 0;
        for (int b = 1; b <= model.BankCount(); ++b) {
            const ReplayModel::BankSummary& bank = model.SummaryOfBank(b);
            // A bank without groups has no first or last one to offer, so it must not take part in
            // the minimum and maximum.
            if (bank.groups == 0) continue;
            first = any ? std::min(first, bank.firstGroup) : bank.firstGroup;
            last = any ? std::max(last, bank.lastGroup) : bank.lastGroup;
            any = true;
        }
        // A frame group stands for three ticks, its own number and the two after it. With first 0
        // and last 297 this prints 300 ticks (0..299). The sums are made in long long because a
        // damaged file may hold a last group near the top of int32_t, where adding 2 or 3 would
        // overflow.
        std::printf("duration:        %lld ticks (%d..%lld), %lld frame groups\n",
                    static_cast<long long>(last) - first + 3, first,
                    static_cast<long long>(last) + 2, model.GroupCount());
    }
    for (int b = 1; b <= model.BankCount(); ++b) {
        // Banks are numbered from 1 here and in the calls to the model, while the point tables
        // below are numbered from 0.
        const ReplayModel::BankSummary& bank = model.SummaryOfBank(b);
        std::printf("bank %3d at %10d: %5d commands, %5d frame groups", b, header.BankOffset(b),
                    bank.commands, bank.groups);
        if (bank.groups > 0) std::printf(" (%d..%d)", bank.firstGroup, bank.lastGroup);
        // A bank that was not read at all is marked as damaged too, not just one that was read
        // with errors. Its counts are still printed.
        std::printf(", %lld ids%s\n", bank.ids, bank.read && bank.ok ? "" : "  DAMAGED");
    }
    for (int t = 0; t < model.PointTableCount(); ++t) {
        const ReplayModel::PointSummary& table = model.SummaryOfPointTable(t);
        std::printf("point table %2d at %10d: %5d points%s\n", t, header.PointOffset(t),
                    table.points, table.ok ? "" : "  DAMAGED");
    }
    std::printf("named refs at %10d: %5d entries%s\n", header.NamedRefOffset(),
                model.NamedRefs().ReverseCount(), model.NamedRefsOk() ? "" : "  DAMAGED");
    std::printf("strings    at %10d: %5d entries%s\n", header.StringOffset(),
                model.Strings().ReverseCount(), model.StringsOk() ? "" : "  DAMAGED");
    // The report is complete by now, so a damaged file still shows everything that could be read
    // of it. The return value becomes this file's part of the exit status.
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// verify

int VerifyVerb::RunOne(const std::string& file, const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file, context.progress); status != kExitOk) {
        return status;
    }
    // The verifier is handed the input's error along with the model, so trouble met while reading
    // the input can count beside faults in the decoded content.
    ReplayVerifier verifier(replay.Input().Error(), replay.Model());
    // Has to come before the notes, findings and counts are read below.
    verifier.Run();
    const std::string name = ReplayText::Printable(file);
    for (const std::string& note : verifier.Notes())
        std::printf("note: %s\n", note.c_str());
    // Which faults are listed: all of them with --max-faults 0; otherwise at most maxFaults_,
    // the leading ones (header and section placement) chosen first and at most kShownPerKind
    // of one kind; those chosen are listed in file order.
    const auto& findings = verifier.Findings();
    // One flag per finding, because the choice is made in one order and the printing in another.
    // With a limit of 0 all flags start true and the choosing loop below does not run.
    std::vector<bool> chosen(findings.size(), maxFaults_ == 0);
    long long listed = maxFaults_ == 0 ? static_cast<long long>(findings.size()) : 0;
    std::map<std::string, int> shown;
    // Two passes over the findings, leading ones first, sharing one limit and one count per kind.
    // With a limit of 100, 3 leading faults of different kinds and 150 others of one further kind,
    // the first pass takes 3 and the second 20; the remaining 130 are reported as hidden.
    for (const bool leading : {true, false})
        for (size_t i = 0; i < findings.size() && maxFaults_ > 0 && listed < maxFaults_; ++i) {
            if (findings[i].leading != leading) continue;
            // Without a colon, find returns npos and substr keeps the whole text, so such a
            // finding is a kind of its own.
            const std::string key = findings[i].text.substr(0, findings[i].text.find(':'));
            // A finding over the cap is passed by without adding to listed, so the room it would
            // have taken stays free for other kinds.
            if (++shown[key] > kShownPerKind) continue;
            chosen[i] = true;
            ++listed;
        }
    for (size_t i = 0; i < findings.size(); ++i) {
        if (!chosen[i]) continue;
        const ReplayVerifier::Finding& finding = findings[i];
        // A negative offset means that the finding has no place in the file, so only its text is
        // printed.
        if (finding.offset >= 0)
            std::printf("at %lld: %s\n", static_cast<long long>(finding.offset),
                        finding.text.c_str());
        else
            std::printf("%s\n", finding.text.c_str());
    }
    // Findings that were kept but not chosen. With --max-faults 0 this is 0, as listed was set to
    // the full size.
    const long long hidden = static_cast<long long>(findings.size()) - listed;
    if (hidden > 0)
        std::printf(
            "(%lld more faults not listed: at most %lld in all and %d of one kind are; "
            "--max-faults 0 lists every one)\n",
            hidden, maxFaults_, kShownPerKind);
    // FindingCount counts beyond what the verifier stores, so the difference is the faults whose
    // text is gone. These cannot be listed, even with --max-faults 0, which is why they get a
    // message of their own.
    const long long unkept = verifier.FindingCount() - static_cast<long long>(findings.size());
    if (unkept > 0)
        std::printf(
            "(%lld more faults only counted: yqr keeps at most %zu of a file in its memory "
            "budget)\n",
            unkept, ReplayVerifier::kMaxKeptFindings);
    ReplayModel& model = replay.Model();
    // Soundness rests on the full count, not on what was listed or kept. Notes have no influence
    // on it.
    if (verifier.FindingCount() == 0) {
        long long commands = 0;
        for (int b = 1; b <= model.BankCount(); ++b)
            commands += model.SummaryOfBank(b).commands;
        std::printf("%s: sound: %d banks, %lld frame groups, %lld commands\n", name.c_str(),
                    model.BankCount(), model.GroupCount(), commands);
        return kExitOk;
    }
    std::printf("%s: %lld faults\n", name.c_str(), verifier.FindingCount());
    return kExitFaulty;
}

// ---------------------------------------------------------------------------------------------
// dump

int DumpVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    ReplayModel& model = replay.Model();
    Selection selection;
    // A range that matches nothing is treated as a usage error, after Select has said so on
    // stderr; no dump output is produced.
    if (!Select(replay, range_, types_, &selection)) return kExitUsage;
    // The dump shows the minimap blocks by their checksums: the blocks are not kept.
    GroupDispatcher dispatcher(model, false);
    OutputBuffer output;
    std::string& out = output.Text();
    // Raised before each use, so the first group gets index 0. It runs on from bank to bank and
    // must step for each group, shown or not, to stay in line with the timeline indexes in the
    // selection.
    long long groupIndex = -1;
    for (int b = 1; b <= model.BankCount(); ++b) {
        ReplayModel::Bank& bank = model.GetBank(b);
        for (const auto& [group, ids] : bank.frames) {
            // Groups and commands left out are still dispatched, so what is shown decodes as
            // in the whole dump.
            const bool shown = selection.KeepsGroup(++groupIndex);
            // The heading depends on the range alone: with a type filter, a group can show its
            // heading and no commands below it. The count in it is of all ids in the group,
            // whatever the filter.
            if (!jsonl_ && shown) {
                ReplayText::Append(out, "bank ", b, " group ", group, " (ticks ", group, "..",
                                   static_cast<long long>(group) + 2, ", ", ids.size(),
                                   " commands)");
                output.EndLine();
            }
            // Position of the id within its group. It also counts the entries that are left out,
            // so a command keeps the same index with and without a type filter; hence each early
            // continue below has to raise it first.
            int index = 0;
            for (uint16_t id : ids) {
                const yq::KRepCommand* command = model.Command(b, id);
                const int64_t offset = replay.CommandOffset(b, id);
                if (command == nullptr) {
                    // An id without a command has no type to compare, so any type filter leaves it
                    // out. There is nothing to dispatch for it either.
                    if (!shown || !selection.types.empty()) {
                        ++index;
                        continue;
                    }
                    if (jsonl_) {
                        JsonWriter line(out);
                        line.BeginObject();
                        line.Key("bank").Int(b).Key("group").Int(group).Key("index").Int(index);
                        line.Key("id").Uint(id).Key("resolved").Bool(false);
                        line.EndObject();
                    } else {
                        ReplayText::Append(out, "  [", index, "] id ", id,
                                           ": does not resolve (playback passes over it)");
                    }
                    output.EndLine();
                    ++index;
                    continue;
                }
                // Stands before the filter on purpose: the dispatcher must see each resolved
                // command in file order. Moving it below the check would make the decoding of
                // later commands depend on the selection. It returns null for a command that is
                // not played.
                const HostCall* call = dispatcher.Play(b, *command);
                const int type = command->GetType();
                const int size = command->BlockSize();
                if (!shown || !selection.KeepsType(type)) {
                    ++index;
                    continue;
                }
                if (jsonl_) {
                    JsonWriter line(out);
                    line.BeginObject();
                    line.Key("bank").Int(b).Key("group").Int(group).Key("index").Int(index);
                    line.Key("id").Uint(id).Key("resolved").Bool(true).Key("offset").Int(offset);
                    line.Key("type").Int(type).Key("type_name").String(ReplayText::TypeName(type));
                    line.Key("size").Int(size);
                    if (call != nullptr) {
                        line.Key("call").BeginObject();
                        call->WriteJsonFields(line);
                        line.EndObject();
                    } else {
                        // Without a host call there are no decoded fields, so the raw block is
                        // written in hex under "block" in place of "call". A reader of the JSON
                        // can tell the two cases apart by which key is present.
                        std::string hex;
                        ReplayText::AppendHex(hex, command->GetBlock(), static_cast<size_t>(size));
                        line.Key("block").String(hex);
                    }
                    line.EndObject();
                } else {
                    ReplayText::Append(out, "  [", index, "] id ", id, ' ',
                                       ReplayText::TypeName(type), " (type ", type, ", ", size,
                                       " bytes at ", offset, "): ");
                    if (call != nullptr) {
                        call->AppendText(out, "      ", false);
                    } else {
                        out += "not played, block ";
                        ReplayText::AppendHex(out, command->GetBlock(), static_cast<size_t>(size));
                    }
                }
                output.EndLine();
                ++index;
            }
        }
    }
    // Writes out what is still buffered before the damage is reported, so the dump stands complete
    // by then.
    output.Flush();
    return replay.ReportDamage();
}

// ---------------------------------------------------------------------------------------------
// stats

namespace {

// Tally fills these from two sources: uses from the frame groups, commands and bytes from the log
// of entries read. A command can therefore count without any use.
struct TypeFigures {
    long long commands = 0;  // distinct commands (entries of the command tables)
    long long bytes = 0;     // their block bytes
    long long uses = 0;      // ids listed in frame groups

    // Uses per command (0 without commands).
    double Repeat() const { return commands > 0 ? static_cast<double>(uses) / commands : 0.0; }
};

struct BankFigures {
    // Keyed by type number; the ordered map makes tables and JSON lists come out in ascending
    // type.
    std::map<int, TypeFigures> types;
    long long groups = 0;
    // Carries its bank because the same struct also fills the file-wide list, where an id alone
    // would not say which command is meant.
    struct Block {
        int bank;
        uint16_t id;
        int type;
        int size;
    };
    // Holds every counted block of the bank after Tally, and just the largest ones once
    // KeepLargest has cut it.
    std::vector<Block> largest;
};

// Bank `b`'s figures. With a range, the commands are those its groups in the range list;
// `groupIndex` is the index of the group before the bank's first.
void Tally(ReplayModel& model, int b, const Selection& selection, long long* groupIndex,
           BankFigures* figures, std::map<int, TypeFigures>* total,
           std::vector<BankFigures::Block>* allBlocks) {
    ReplayModel::Bank& bank = model.GetBank(b);
    // One flag for each possible 16-bit id, set when a group in the range lists it. Without a
    // range nothing looks at the flags, so the vector stays empty.
    std::vector<bool> listed(selection.whole ? 0 : 65536, false);
    for (const auto& [group, ids] : bank.frames) {
        // The index is raised before the test, and so also for groups left out. It is shared by
        // all banks through the pointer, and skipping a step would shift the range for everything
        // after.
        if (!selection.KeepsGroup(++*groupIndex)) continue;
        ++figures->groups;
        for (uint16_t id : ids) {
            const yq::KRepCommand* command = model.Command(b, id);
            if (command == nullptr || !selection.KeepsType(command->GetType())) continue;
            if (!selection.whole) listed[id] = true;
            // Counted once per listing, so an id that appears in 30 groups adds 30 here. The same
            // amount goes to the file's total, which keeps the two in step.
            ++figures->types[command->GetType()].uses;
            ++(*total)[command->GetType()].uses;
        }
    }
    // Commands and bytes come from the read log, not from the groups, so a stored command counts
    // once however often it is listed. Without a range, commands that no group lists are counted
    // too.
    const ReadLog::SectionRead* read = model.BankRead(b);
    if (read != nullptr) {
        for (const ReadLog::Entry& entry : read->entries) {
            // The order of the conditions matters: listed is empty without a range, so it may be
            // indexed only after whole has proved false.
            if (!entry.kept || (!selection.whole && !listed[entry.id])) continue;
            const yq::KRepCommand* command = model.Command(b, entry.id);
            if (command == nullptr || !selection.KeepsType(command->GetType())) continue;
            TypeFigures& figure = figures->types[command->GetType()];
            ++figure.commands;
            figure.bytes += command->BlockSize();
            TypeFigures& sum = (*total)[command->GetType()];
            ++sum.commands;
            sum.bytes += command->BlockSize();
            const BankFigures::Block block{b, entry.id, command->GetType(), command->BlockSize()};
            figures->largest.push_back(block);
            // Grows across banks; the caller trims it after each one.
            allBlocks->push_back(block);
        }
    }
}

// The points of the table that serves bank `b`, as the file was read (0 when it was not).
int PointsOfBank(const ReplayModel& model, int b) {
    // A bank may map to no table of this file, so the index is checked at both ends before the
    // summary is asked for.
    const int table = KRepHeader::PointTableOfBank(b);
    if (table < 0 || table >= model.PointTableCount()) return 0;
    const ReplayModel::PointSummary& summary = model.SummaryOfPointTable(table);
    return summary.read ? summary.points : 0;
}

// Sorts by size, largest first, and cuts the list to keep entries. Equal sizes stay in the order
// they came in. A shorter list is only sorted, never padded.
void KeepLargest(std::vector<BankFigures::Block>* blocks, size_t keep) {
    std::stable_sort(
        blocks->begin(), blocks->end(),
        [](const BankFigures::Block& a, const BankFigures::Block& b) { return a.size > b.size; });
    if (blocks->size() > keep) blocks->resize(keep);
}

Json TypesJson(const std::map<int, TypeFigures>& types) {
    // Made an array explicitly, so that no types at all gives [] and not null. The ordered JSON
    // type keeps the keys in the order written here.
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

Json BlocksJson(const std::vector<BankFigures::Block>& blocks) {
    // An explicit array again, so a bank without blocks still gives a list. The entries keep the
    // order that KeepLargest left.
    Json list = Json::array();
    for (const auto& block : blocks)
        list.push_back(Json{{"bank", block.bank},
                            {"id", block.id},
                            {"type", block.type},
                            {"type_name", ReplayText::TypeName(block.type)},
                            {"size", block.size}});
    return list;
}

void PrintTypes(const std::map<int, TypeFigures>& types) {
    std::printf("  %-20s %9s %12s %9s %8s\n", "type", "commands", "bytes", "uses", "repeat");
    // The last row is worked out from the sums and is not the mean of the rows. With 10 commands
    // used 100 times (10.0x) and 90 used 90 times (1.0x) it shows 190 uses over 100 commands,
    // 1.9x.
    TypeFigures all;
    for (const auto& [type, figure] : types) {
        // The joined number and name is a temporary string. Its c_str() is valid here because the
        // temporary lives until the whole printf call has ended.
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

int StatsVerb::Run(const RunContext& context) {
    LoadedReplay replay;
    if (const int status = replay.Load(file_, context.progress); status != kExitOk) return status;
    ReplayModel& model = replay.Model();
    Selection selection;
    if (!Select(replay, range_, types_, &selection)) return kExitUsage;
    constexpr size_t kLargest = 5;
    // The total and allBlocks gather over all banks, while a fresh BankFigures is made for each
    // bank in the loop.
    std::map<int, TypeFigures> total;
    std::vector<BankFigures::Block> allBlocks;
    long long groupIndex = -1;
    long long groups = 0;
    for (int b = 1; b <= model.BankCount(); ++b) {
        BankFigures figures;
        // Runs for every bank, even one outside the range, because it also moves groupIndex past
        // that bank's groups.
        Tally(model, b, selection, &groupIndex, &figures, &total, &allBlocks);
        KeepLargest(&figures.largest, kLargest);
        // The largest of all banks so far: the stable sort keeps earlier banks first among
        // equals, as one sort of every block would.
        KeepLargest(&allBlocks, kLargest);
        groups += figures.groups;
        // A range leaves out the banks it holds no group of.
        if (!selection.whole && figures.groups == 0) continue;
        if (jsonl_) {
            PrintJsonLine(Json{{"kind", "bank"},
                               {"bank", b},
                               {"frame_groups", figures.groups},
                               {"points", PointsOfBank(model, b)},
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
    KeepLargest(&allBlocks, kLargest);
    // The strings, named references and point tables below are figures of the whole file; neither
    // the range nor the type filter narrows them.
    long long stringBytes = 0;
    long long strings = 0;
    const ReadLog::SectionRead* read = model.Log().Find(yq::IRepReadObserver::kStringSection, 0);
    // The log has no record when the section was not read; both figures then stay 0.
    if (read != nullptr)
        for (const ReadLog::Entry& entry : read->entries)
            if (entry.kept) {
                ++strings;
                // Four bytes of each entry are not counted as text: an entry of 20 bytes adds 16.
                stringBytes += entry.size - 4;
            }
    Json pointTables = Json::array();
    for (int t = 0; t < model.PointTableCount(); ++t)
        pointTables.push_back(model.SummaryOfPointTable(t).points);
    if (jsonl_) {
        PrintJsonLine(Json{{"kind", "total"},
                           {"banks", model.BankCount()},
                           {"frame_groups", groups},
                           {"types", TypesJson(total)},
                           {"largest", BlocksJson(allBlocks)},
                           {"strings", strings},
                           {"string_bytes", stringBytes},
                           {"named_refs", model.NamedRefs().ReverseCount()},
                           {"point_tables", pointTables}});
    } else {
        std::printf("all %d banks: %lld frame groups\n", model.BankCount(), groups);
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
            std::printf(" table %d: %d;", t, model.SummaryOfPointTable(t).points);
        std::printf("\n");
    }
    // Damage is reported last and sets the exit status, so the figures above are printed for a
    // damaged file too.
    return replay.ReportDamage();
}

// The verb classes live in an unnamed namespace, so other source files can get at them only
// through these four functions, as a Verb pointer that the caller owns.
std::unique_ptr<Verb> MakeInfoVerb() {
    return std::make_unique<InfoVerb>();
}
std::unique_ptr<Verb> MakeVerifyVerb() {
    return std::make_unique<VerifyVerb>();
}
std::unique_ptr<Verb> MakeDumpVerb() {
    return std::make_unique<DumpVerb>();
}
std::unique_ptr<Verb> MakeStatsVerb() {
    return std::make_unique<StatsVerb>();
}

}  // namespace yqr
