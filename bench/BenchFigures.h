// The figures a benchmark program measures, each beside its floor: every benchmark adds one per
// repetition, and at the end the program prints, for every figure, the median over its
// repetitions with the floor and the ratio. The table goes to stderr, so that every output
// format (console, csv, json) stays parseable on stdout.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace yq::bench {

class BenchFigures {
  public:
    // Records one repetition of `figure` and sets the benchmark's counters: `value`, `floor`
    // and `ratio`, the same three in every benchmark (csv needs one set for all rows).
    static void Add(benchmark::State& state, const std::string& figure, const std::string& unit,
                    double value, double floor);
    // Records one repetition of a figure for the table only (a benchmark measuring several
    // figures keeps its counters for the first).
    static void AddToTable(const std::string& figure, const std::string& unit, double value,
                           double floor);
    // Prints the medians to stderr.
    static void Print();
    // A benchmark program's main: runs the benchmarks its command line names, then prints the
    // medians (to stderr, so that stdout stays in the chosen format). The program's exit status.
    static int RunProgram(int argc, char** argv);

  private:
    struct Figure {
        std::string unit;
        std::vector<double> values;
        std::vector<double> floors;
    };
    static std::map<std::string, Figure>& Table();
    static std::vector<std::string>& Order();
};

}  // namespace yq::bench
