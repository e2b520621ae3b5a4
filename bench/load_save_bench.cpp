// Cost of loading and saving the calendar data on a normalised 10,000-event
// folder, against floors measured in the same run:
//   load: the strict reader alone on the same file (read + parse);
//   save: parsing `data` and `expected`, one load and one changing atomic
//         write, done plainly.
// The *OverFloor benchmarks time a floor and the command in turn within each
// iteration and report their ratio: the machine's speed can drift by half
// between one benchmark and the next, and the pairs share whatever it is.
// The folder lives below /tmp or $VELLARIN_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "platform/file_io.h"
#include "records/app_data.h"
#include "storage/atomic_writer.h"
#include "storage/data_location.h"
#include "storage/load_app_data.h"
#include "storage/save_app_data.h"
#include "support/bench_sandbox.h"
#include "support/calendar_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

std::string compact(const AppData& d) {
  std::string out;
  write_app_data_compact(d, out);
  return out;
}

// A packaged-edition sandbox whose default data folder holds the calendar,
// already normalised by one load; `a` is stored, `b` differs in one event.
struct Folder : bench_support::BenchSandbox {
  fs::path file;
  std::string directory;
  AppData a, b;
  std::string a_text, b_text;

  Folder() {
    file = data_dir / "calendar-data.json";
    // The save refuses events the generator may make (a timed event ending
    // when it starts, say), so those are made storable first.
    AppData generated = bench_support::generate_calendar();
    for (auto& e : generated.events) {
      if (e.title.find_first_not_of(' ') == std::string::npos) e.title = "予定";
      if (!e.allDay && e.endDate <= e.date && !(e.endTime > e.startTime && !e.startTime.empty())) {
        e.startTime = "09:00";
        e.endTime = "10:00";
      }
    }
    if (!write_app_data_file(file, generated)) std::abort();
    auto loaded = load_app_data_body();
    if (!loaded || !validate_app_data(loaded->data)) std::abort();
    a = loaded->data;
    directory = loaded->directory;
    b = a;
    b.events[5000].title = "変更された予定";
    a_text = compact(a);
    b_text = compact(b);
  }

  void store(const AppData& d) {
    if (!write_app_data_file(file, d)) std::abort();
  }
  void clear_history() { fs::remove_all(data_dir / "calendar-history"); }
};

Folder& folder() {
  static Folder f;
  return f;
}

// Runs a command as a transport does and waits for its answer, which must not
// be a refusal.
void dispatch_ok(Dispatcher& dispatcher, std::string_view name, std::string_view args) {
  std::promise<std::string> answer;
  dispatcher.dispatch(name, args, [&](std::string e) { answer.set_value(std::move(e)); });
  if (!answer.get_future().get().starts_with("{\"ok\":")) std::abort();
}

std::string save_arguments(const Folder& f, const std::string& data_text,
                           const std::string& expected_text) {
  return "{\"data\":" + data_text + ",\"expected\":" + expected_text +
         ",\"expectedDirectory\":" + json_string(f.directory) + "}";
}

void strict_read(const Folder& f) {
  auto bytes = read_file_bytes(f.file);
  auto data = app_data_from_json(*bytes);
  if (!data) std::abort();
  benchmark::DoNotOptimize(data);
}

void save_floor(const Folder& f, const std::string& data_text, const std::string& expected_text) {
  auto data = app_data_from_json(data_text);
  auto expected = app_data_from_json(expected_text);
  auto stored = load_app_data_file(f.file);
  if (!data || !expected || !stored) std::abort();
  if (!write_app_data_file(f.file, *data, {.pre_update_copy = true, .expected = std::nullopt}))
    std::abort();
}

void BM_StrictRead(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  for (auto _ : state) strict_read(f);
}

void BM_LoadAppDataFile(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  for (auto _ : state) {
    auto data = load_app_data_file(f.file);
    if (!data) std::abort();
    benchmark::DoNotOptimize(data);
  }
}

// The command's body: storage mutex, the guarded frame with both lock files,
// the load and the compact answer.
void BM_LoadAppDataBody(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  for (auto _ : state) {
    auto answer = load_app_data_body();
    if (!answer) std::abort();
    benchmark::DoNotOptimize(serialize_data_with_directory(*answer));
  }
}

// The whole command as a transport sends it, answered through the pool.
void BM_LoadAppDataCommand(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  Dispatcher dispatcher;
  register_commands(dispatcher);
  for (auto _ : state) dispatch_ok(dispatcher, "load_app_data", "{}");
}

// Every iteration changes one event, alternating between the two documents.
template <class Save>
void alternate(benchmark::State& state, Save save) {
  Folder& f = folder();
  f.store(f.a);
  f.clear_history();
  bool to_b = true;
  for (auto _ : state) {
    save(to_b ? f.b_text : f.a_text, to_b ? f.a_text : f.b_text);
    to_b = !to_b;
    state.PauseTiming();
    f.clear_history();
    state.ResumeTiming();
  }
}

void BM_SaveFloor(benchmark::State& state) {
  Folder& f = folder();
  alternate(state, [&](const std::string& data_text, const std::string& expected_text) {
    save_floor(f, data_text, expected_text);
  });
}

void BM_SaveAppDataBody(benchmark::State& state) {
  Folder& f = folder();
  alternate(state, [&](const std::string& data_text, const std::string& expected_text) {
    auto data = app_data_from_json(data_text);
    auto expected = app_data_from_json(expected_text);
    if (!data || !expected) std::abort();
    auto saved = save_app_data_body(*data, *expected, f.directory);
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().c_str());
      std::abort();
    }
  });
}

// The whole command as a transport sends it: one arguments text, read straight
// into the two documents. The texts are built before timing starts, as the
// page builds them before it calls.
void BM_SaveAppDataCommand(benchmark::State& state) {
  Folder& f = folder();
  Dispatcher dispatcher;
  register_commands(dispatcher);
  const std::string to_b = save_arguments(f, f.b_text, f.a_text);
  const std::string to_a = save_arguments(f, f.a_text, f.b_text);
  alternate(state, [&](const std::string& data_text, const std::string&) {
    dispatch_ok(dispatcher, "save_app_data", &data_text == &f.b_text ? to_b : to_a);
  });
}

// Seconds `work` takes.
template <class Work>
double seconds(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, double floor, double command) {
  state.counters["floor_ms"] = benchmark::Counter(floor * 1000 / state.iterations());
  state.counters["command_ms"] = benchmark::Counter(command * 1000 / state.iterations());
  state.counters["ratio"] = command / floor;
}

void BM_LoadCommandOverStrictRead(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  Dispatcher dispatcher;
  register_commands(dispatcher);
  double floor = 0, command = 0;
  for (auto _ : state) {
    floor += seconds([&] { strict_read(f); });
    double took = seconds([&] { dispatch_ok(dispatcher, "load_app_data", "{}"); });
    command += took;
    state.SetIterationTime(took);
    dispatcher.wait_idle();
  }
  report(state, floor, command);
}

void BM_SaveCommandOverFloor(benchmark::State& state) {
  Folder& f = folder();
  f.store(f.a);
  Dispatcher dispatcher;
  register_commands(dispatcher);
  double floor = 0, command = 0;
  bool to_b = true;
  for (auto _ : state) {
    const std::string& data_text = to_b ? f.b_text : f.a_text;
    const std::string& expected_text = to_b ? f.a_text : f.b_text;
    std::string args = save_arguments(f, data_text, expected_text);
    f.clear_history();
    floor += seconds([&] { save_floor(f, data_text, expected_text); });
    // The floor wrote `data`; the command starts from `expected` again.
    f.store(to_b ? f.a : f.b);
    f.clear_history();
    double took = seconds([&] { dispatch_ok(dispatcher, "save_app_data", args); });
    command += took;
    state.SetIterationTime(took);
    dispatcher.wait_idle();
    to_b = !to_b;
  }
  report(state, floor, command);
}

BENCHMARK(BM_StrictRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAppDataFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAppDataBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadAppDataCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveAppDataBody)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveAppDataCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadCommandOverStrictRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_SaveCommandOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
