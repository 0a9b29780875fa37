/*
 * Gathers samples in process-wide containers while the benchmarks run and reduces them to one
 * table row per figure at the end. AddToTable does the storing, and Add goes through it before
 * setting the counters of the current benchmark. The samples sit in a map keyed by figure name,
 * while a separate vector remembers the order in which names first appeared, which Print follows.
 * No lock guards either container, so samples must be added from one thread at a time.
 */
#include "bench/BenchFigures.h"

#include <algorithm>
#include <cstdio>

namespace yq::bench {

namespace {

// Works on its own copy, so sorting leaves the stored samples in order of arrival. An even count
// averages the middle pair: 1, 2, 4, 10 gives (2 + 4) / 2 = 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 != 0 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace

std::map<std::string, BenchFigures::Figure>& BenchFigures::Table() {
    static std::map<std::string, Figure> table;
    return table;
}

std::vector<std::string>& BenchFigures::Order() {
    static std::vector<std::string> order;
    return order;
}

void BenchFigures::AddToTable(const std::string& figure, const std::string& unit, double value,
                              double floor) {
    auto [it, added] = Table().try_emplace(figure);
    // Only the first sample of a name enters the order; otherwise each repetition would print its
    // own row.
    if (added) Order().push_back(figure);
    it->second.unit = unit;
    it->second.values.push_back(value);
    it->second.floors.push_back(floor);
}

void BenchFigures::Add(benchmark::State& state, const std::string& figure, const std::string& unit,
                       double value, double floor) {
    AddToTable(figure, unit, value, floor);
    state.counters["value"] = value;
    state.counters["floor"] = floor;
    state.counters["ratio"] = floor > 0 ? value / floor : 0;
    state.SetLabel(unit);
}

void BenchFigures::Print() {
    if (Order().empty()) return;
    std::fprintf(stderr, "\n%-44s %14s %14s %8s  %s\n", "figure (median of repetitions)", "value",
                 "floor", "ratio", "unit");
    for (const std::string& name : Order()) {
        const Figure& f = Table()[name];
        // The two medians are taken independently, so the printed ratio is that of the medians,
        // not the median of the per-repetition ratios.
        const double value = Median(f.values);
        const double floor = Median(f.floors);
        std::fprintf(stderr, "%-44s %14.3f %14.3f %8.2f  %s (%zu runs)\n", name.c_str(), value,
                     floor, floor > 0 ? value / floor : 0.0, f.unit.c_str(), f.values.size());
    }
}

int BenchFigures::RunProgram(int argc, char** argv) {
    // Must come first: it removes the flags the library knows from argv, so that what remains can
    // be reported as unrecognised.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Print();
    return 0;
}

}  // namespace yq::bench
