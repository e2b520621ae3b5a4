// The strict calendar data reader against a plain DOM parse of the same text,
// and the pretty writer against dump(2) of the same document, on a generated
// calendar of 10,000 events and 2,000 tombstones.
#include <benchmark/benchmark.h>

#include "nlohmann/json.hpp"
#include "records/record_io.h"
#include "support/calendar_generator.h"

namespace vellarin {
namespace {

const std::string& calendar_text() {
  // Generated and written once, on first use. Each benchmark here takes its input from this text,
  // so readers, writers and DOM work on the same document.
  static const std::string text = [] {
    std::string out;
    write_app_data_pretty(bench_support::generate_calendar(), out);
    return out;
  }();
  return text;
}

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = calendar_text();
  for (auto _ : state) {
    Result<AppData> data = app_data_from_json(text);
    if (!data) state.SkipWithError(data.error().c_str());
    benchmark::DoNotOptimize(data);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_DomParse(benchmark::State& state) {
  const std::string& text = calendar_text();
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DomParse)->Unit(benchmark::kMillisecond);

void BM_PrettyWriter(benchmark::State& state) {
  AppData data = *app_data_from_json(calendar_text());
  // Declared outside the loop because the byte count is set after it. Each pass writes the same
  // document, so the last size holds for all passes.
  std::size_t size = 0;
  for (auto _ : state) {
    // Starting from an empty string makes buffer growth part of the cost, as it is for dump, which
    // returns a new string each time.
    std::string out;
    write_app_data_pretty(data, out);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PrettyWriter)->Unit(benchmark::kMillisecond);

void BM_Dump2(benchmark::State& state) {
  // nlohmann::json keeps object members in a sorted map, so the dumped text can order them
  // differently from the pretty writer's; the rate below uses this text's own size.
  nlohmann::json value = nlohmann::json::parse(calendar_text());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = value.dump(2);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_Dump2)->Unit(benchmark::kMillisecond);

// Sets no byte count, so it reports time without throughput.
void BM_CompactWriter(benchmark::State& state) {
  AppData data = *app_data_from_json(calendar_text());
  for (auto _ : state) {
    std::string out;
    write_app_data_compact(data, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CompactWriter)->Unit(benchmark::kMillisecond);

// Times turning the typed records into a DOM tree; the tree is also destroyed within each
// iteration, so freeing it counts.
void BM_ValueForm(benchmark::State& state) {
  AppData data = *app_data_from_json(calendar_text());
  for (auto _ : state) {
    nlohmann::json value = app_data_to_value(data);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ValueForm)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vellarin

BENCHMARK_MAIN();
