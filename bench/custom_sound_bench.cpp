// Cost of storing and loading a 15 MiB custom sound through the dispatcher,
// against floors measured in the same run:
//   save: writing the same bytes to a new file in the same folder and
//         flushing it;
//   load: reading the stored file.
// BM_SaveOverFloor times, within each iteration, the scan of the arguments
// text plus that write and flush, then the command, and reports floor_ms,
// command_ms and their ratio, so that a machine whose speed drifts between
// benchmarks cannot fake a ratio.
// The data folder lives below /tmp or $VELLARIN_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "app/commands/command_table.h"
#include "app/commands/dispatcher.h"
#include "platform/file_io.h"
#include "records/byte_array.h"
#include "storage/guarded.h"
#include "support/bench_sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

struct Folder : bench_support::BenchSandbox {
  fs::path sounds;
  std::vector<std::uint8_t> wav;
  std::string save_args;

  Folder() {
    sounds = data_dir / "notification-sounds";
    fs::create_directories(sounds);
    // A WAV header, then bytes of every value (a sound's samples spread over
    // the whole range, so the text form has numbers of one to three digits).
    wav.resize(kCustomSoundMaxBytes);
    std::string header("RIFF\0\0\0\0WAVEfmt ", 16);
    std::copy(header.begin(), header.end(), wav.begin());
    std::uint32_t x = 12345;
    for (std::size_t i = header.size(); i < wav.size(); ++i) {
      x = x * 1103515245 + 12345;
      wav[i] = static_cast<std::uint8_t>(x >> 24);
    }
    save_args = "{\"fileName\":\"alarm.wav\",\"bytes\":";
    write_byte_array(wav, save_args);
    save_args += "}";
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

Dispatcher& dispatcher() {
  static Dispatcher d;
  static bool registered = (register_commands(d), true);
  (void)registered;
  return d;
}

template <class Text>
std::string invoke(std::string_view command, Text&& args) {
  std::promise<std::string> answer;
  auto done = answer.get_future();
  dispatcher().invoke(command, std::forward<Text>(args),
                      [&](std::string envelope) { answer.set_value(std::move(envelope)); });
  return done.get();
}

void BM_WriteFloor(benchmark::State& state) {
  auto& f = folder();
  fs::path file = f.sounds / "floor.wav";
  for (auto _ : state) {
    fs::remove(file);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (!write_all_and_sync(
            fd, std::string_view(reinterpret_cast<const char*>(f.wav.data()), f.wav.size())))
      state.SkipWithError("write failed");
    ::close(fd);
  }
  fs::remove(file);
}

void BM_SaveCommand(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    // The transport hands over the text it received, as the window's does.
    state.PauseTiming();
    std::string args = f.save_args;
    state.ResumeTiming();
    std::string envelope = invoke("save_custom_notification_sound", std::move(args));
    if (!envelope.starts_with("{\"ok\":")) state.SkipWithError(envelope.c_str());
  }
  state.counters["argument MB"] = static_cast<double>(f.save_args.size()) / 1e6;
}

// Seconds `work` takes.
template <class Work>
double seconds(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SaveOverFloor(benchmark::State& state) {
  auto& f = folder();
  fs::path file = f.sounds / "floor.wav";
  double floor = 0, command = 0;
  for (auto _ : state) {
    fs::remove(file);
    floor += seconds([&] {
      auto args = Arguments::scan(f.save_args, "save_custom_notification_sound");
      if (!args) std::abort();
      benchmark::DoNotOptimize(args);
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (!write_all_and_sync(
              fd, std::string_view(reinterpret_cast<const char*>(f.wav.data()), f.wav.size())))
        std::abort();
      ::close(fd);
    });
    std::string args = f.save_args;
    double took = seconds([&] {
      std::string envelope = invoke("save_custom_notification_sound", std::move(args));
      if (!envelope.starts_with("{\"ok\":")) std::abort();
    });
    command += took;
    state.SetIterationTime(took);
  }
  fs::remove(file);
  state.counters["floor_ms"] = benchmark::Counter(floor * 1000 / state.iterations());
  state.counters["command_ms"] = benchmark::Counter(command * 1000 / state.iterations());
  state.counters["ratio"] = command / floor;
}

void BM_ReadFloor(benchmark::State& state) {
  auto& f = folder();
  invoke("save_custom_notification_sound", f.save_args);
  for (auto _ : state) {
    auto bytes = read_file_bytes(f.sounds / "custom.wav");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_LoadCommand(benchmark::State& state) {
  auto& f = folder();
  invoke("save_custom_notification_sound", f.save_args);
  for (auto _ : state) {
    std::string envelope =
        invoke("load_custom_notification_sound", R"({"storedFileName":"custom.wav"})");
    if (!envelope.starts_with("{\"ok\":[")) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(envelope);
  }
}

}  // namespace

BENCHMARK(BM_WriteFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveCommand)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_ReadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
void BM_LoadPieces(benchmark::State& state) {
  auto& f = folder();
  invoke("save_custom_notification_sound", f.save_args);
  for (auto _ : state) {
    auto sound = guarded_load_custom_sound("custom.wav", [](auto, auto) { return true; });
    std::string out;
    write_byte_array(std::span(reinterpret_cast<const std::uint8_t*>(sound->data()), sound->size()),
                     out);
    benchmark::DoNotOptimize(out);
  }
}
void BM_ScanOnly(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto args = Arguments::scan(f.save_args, "save_custom_notification_sound");
    benchmark::DoNotOptimize(args);
  }
}
void BM_ScanArgs(benchmark::State& state) {
  auto& f = folder();
  for (auto _ : state) {
    auto args = Arguments::scan(f.save_args, "save_custom_notification_sound");
    auto bytes = byte_array_from_text(*args->find("bytes"));
    benchmark::DoNotOptimize(bytes);
  }
}
}  // namespace
BENCHMARK(BM_LoadPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
