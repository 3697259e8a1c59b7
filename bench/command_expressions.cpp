// Expression evaluation (1M expressions per run, counted allocations must
// stay at zero), a generated 10,000-line script run through a parser and long
// scripts of 10,000 to 1,000,000 lines.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "command/JQCommandParser.h"
#include "framework/util/JQTextStream.h"
#include "bench/JQBenchAllocCount.h"

namespace {

void BM_EvaluateExpressions(benchmark::State& state) {
  cJQExpressionEvaluator evaluator;
  // Together these take in precedence, vectors, constants, functions, logic, component selection
  // and the conditional, each evaluated 200,000 times per iteration.
  const char* expressions[] = {"1 + 2 * 3", "(1,2,3) * 2 + pi", "sqrt(16) > 3 and not 0", "(1,2).yx = (2,1) ? 5 : 6",
                               "deg2rad(180) / 2 % 1"};
  for (auto _ : state) {
    long before = gAllocations.load();
    float sum = 0;
    for (int i = 0; i < 1000000; ++i) {
      cJQExpressionValue v;
      // Summing the first component gives DoNotOptimize a result that depends on every evaluation.
      sum += evaluator.Evaluate(v, expressions[i % 5]).mValues[0];
    }
    benchmark::DoNotOptimize(sum);
    // Overwritten in each iteration, so the counter shows the last one's allocations.
    state.counters["allocations"] = static_cast<double>(gAllocations.load() - before);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_EvaluateExpressions)->Unit(benchmark::kMillisecond);

void BM_RunScript(benchmark::State& state) {
  std::string script;
  script += "define add(n v)\nseti total&{n} \"&v + 1\"\nenddef\n";
  // Each group of five steps writes 11 lines, so with the definition the script has 22,003. The if
  // tests the b set one step earlier: at i = 2 it is 1 * 2 + 1 = 3 and the else branch runs, from
  // i = 7 on it is at least 13.
  for (int i = 0; i < 10000; ++i) {
    switch (i % 5) {
      case 0: script += "set a" + std::to_string(i % 100) + " " + std::to_string(i) + "\n"; break;
      case 1: script += "seti b \"" + std::to_string(i) + " * 2 + 1\"\n"; break;
      case 2: script += "if \"$b > 10\" # compare\nsetf c 1/3\nelse\nset c 0\nendif\n"; break;
      case 3: script += "namespace n" + std::to_string(i % 7) + "\nset x $b\nend\n"; break;
      default: script += "create add(" + std::to_string(i % 10) + " $b)\n"; break;
    }
  }
  for (auto _ : state) {
    // A new parser per iteration keeps variables and definitions from carrying over; its setup is
    // part of the measured time.
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    parser->RegisterBuiltinCommands(false);
    parser->SetOutput(new cJQONullStream);
    // The parser gets a fresh writable buffer, so script is the same for every iteration.
    std::string copy = script;
    try {
      parser->ParseText(copy.data(), static_cast<uint32>(copy.size()), "bench.txt");
    } catch (const cIJQExceptionBase& e) {
      // This ends the measuring loop, but Shutdown below still runs for the current parser.
      state.SkipWithError(e.GetText());
    }
    parser->Shutdown();
  }
}
BENCHMARK(BM_RunScript)->Unit(benchmark::kMillisecond);

// A long script saved with LF line ends (the lines are found in one pass: the time per
// line stays the same from 10,000 to 1,000,000 lines).
void BM_RunLongScript(benchmark::State& state) {
  std::string script;
  // Every line is the same 8 bytes, so only the line count changes between sizes.
  for (int64_t i = 0; i < state.range(0); ++i) script += "set a 1\n";
  for (auto _ : state) {
    cJQRefPtr<cJQCommandParser> parser(new cJQCommandParser);
    parser->RegisterBuiltinCommands(false);
    parser->SetOutput(new cJQONullStream);
    std::string copy = script;
    try {
      parser->ParseText(copy.data(), static_cast<uint32>(copy.size()), "bench.txt");
    } catch (const cIJQExceptionBase& e) {
      state.SkipWithError(e.GetText());
    }
    parser->Shutdown();
  }
  // Reported as lines per second, which can be compared directly across the three sizes.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RunLongScript)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
