// Cost of the atomic writer on a 10,000-event calendar against a floor: the
// same fsync'd file writes and the same parses done plainly. Run from a
// folder on the disk that matters (the benchmark writes below /tmp or
// $VELLARIN_BENCH_DIR).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "records/app_data.h"
#include "storage/atomic_writer.h"
#include "support/calendar_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

struct Fixture {
  fs::path dir;
  fs::path target;
  AppData a, b;
  std::string a_bytes, b_bytes;

  Fixture() {
    const char* base = std::getenv("VELLARIN_BENCH_DIR");
    std::string pattern = (fs::path(base ? base : "/tmp") / "vellarin-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    target = dir / "calendar-data.json";
    a = bench_support::generate_calendar();
    b = a;
    b.events[5000].title = "変更された予定";
    write_app_data_pretty(a, a_bytes);
    write_app_data_pretty(b, b_bytes);
  }
  ~Fixture() { fs::remove_all(dir); }

  void clear_history() { fs::remove_all(dir / "calendar-history"); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void write_synced(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
      ::fsync(fd) != 0)
    std::abort();
  ::close(fd);
}

std::string read_all(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string bytes(fs::file_size(path), '\0');
  if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::close(fd);
  return bytes;
}

// Alternates between two documents, so every write is a real change: the
// writer reads the old file, parses both, keeps both in the history and
// writes the temporary file.
void BM_ChangingWrite(benchmark::State& state) {
  Fixture& f = fixture();
  write_synced(f.target, f.a_bytes);
  bool to_b = true;
  for (auto _ : state) {
    const std::string& bytes = to_b ? f.b_bytes : f.a_bytes;
    if (!write_json_atomic(f.target, [&] { return Result<std::string>(bytes); })) std::abort();
    to_b = !to_b;
    state.PauseTiming();
    f.clear_history();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(f.a_bytes.size()));
}

// The same with the record serialised by the writer, as a save does it.
void BM_ChangingWriteOfRecord(benchmark::State& state) {
  Fixture& f = fixture();
  write_synced(f.target, f.a_bytes);
  bool to_b = true;
  for (auto _ : state) {
    if (!write_app_data_file(f.target, to_b ? f.b : f.a)) std::abort();
    to_b = !to_b;
    state.PauseTiming();
    f.clear_history();
    state.ResumeTiming();
  }
}

// What a changing write cannot avoid: three fsync'd writes of the same
// bytes (old and new history entries, the temporary file) and one parse of
// each document.
void BM_ChangingFloor(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    write_synced(f.dir / "floor-old", f.a_bytes);
    write_synced(f.dir / "floor-new", f.b_bytes);
    write_synced(f.dir / "floor-tmp", f.b_bytes);
    benchmark::DoNotOptimize(nlohmann::json::parse(f.a_bytes));
    benchmark::DoNotOptimize(nlohmann::json::parse(f.b_bytes));
  }
}

void BM_NoChangeWrite(benchmark::State& state) {
  Fixture& f = fixture();
  write_synced(f.target, f.a_bytes);
  for (auto _ : state) {
    if (!write_app_data_file(f.target, f.a)) std::abort();
  }
}

// One read of the file and one serialisation of the record.
void BM_NoChangeFloor(benchmark::State& state) {
  Fixture& f = fixture();
  write_synced(f.target, f.a_bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_all(f.target));
    std::string bytes;
    write_app_data_pretty(f.a, bytes);
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(BM_ChangingWrite)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ChangingWriteOfRecord)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ChangingFloor)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_NoChangeWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_NoChangeFloor)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
