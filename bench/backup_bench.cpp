// Backups of a folder with the shared 10,000-event calendar and a 1 MiB
// sound, against floors measured in the same run:
//   export_backup vs `zip -6 -X -q` of the same two files plus an fsync of
//   its output (the split of the export is reported as counters);
//   read_backup_zip vs `unzip -tq`;
//   apply_backup_restore vs read_backup_zip + writing and fsyncing the same
//   members + one load_app_data_file;
//   a run_due_backup that is not due vs get_auto_backup.
// The *OverFloor benchmarks time the floor and the path in turn within each
// iteration and report floor_ms, path_ms and their ratio, so that a machine
// whose speed drifts between benchmarks cannot fake a ratio. Their floors
// also read the data file strictly, as each path must, and the restore's
// floor makes the same flushes as the restore: every file it leaves is
// written and flushed once, the data file as often as the restore writes it.
// The folders live below /tmp or $VELLARIN_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "backup/auto_backup.h"
#include "backup/export.h"
#include "backup/restore.h"
#include "backup/zip_reader.h"
#include "backup/zip_writer.h"
#include "platform/file_io.h"
#include "records/app_data.h"
#include "storage/atomic_writer.h"
#include "storage/load_app_data.h"
#include "support/bench_sandbox.h"
#include "support/calendar_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

struct Folder : bench_support::BenchSandbox {
  fs::path archive;
  int next = 0;

  Folder() {
    fs::create_directories(data_dir / "notification-sounds");
    if (!write_app_data_file(data_dir / "calendar-data.json", bench_support::generate_calendar()))
      std::abort();
    if (!load_app_data_file(data_dir / "calendar-data.json")) std::abort();  // normalised once
    std::mt19937 random(1);
    std::string sound(1 << 20, '\0');
    for (char& c : sound) c = static_cast<char>(random());
    write(data_dir / "notification-sounds" / "custom.mp3", sound);
    archive = root / "backup.zip";
    if (!export_backup_body(archive.string())) std::abort();
  }

  static void write(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || !write_all_and_sync(fd, bytes)) std::abort();
    ::close(fd);
  }
  fs::path fresh(const char* stem) { return root / (stem + std::to_string(next++)); }
};

Folder& folder() {
  static Folder f;
  return f;
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::abort();
}

void BM_ExportBackup(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    fs::path destination = f.fresh("export-") += ".zip";
    if (!export_backup_body(destination.string())) std::abort();
    state.PauseTiming();
    fs::remove(destination);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExportBackup)->Unit(benchmark::kMillisecond);

// The writer alone, with the time of each of its phases.
void BM_WriteBackupZipPhases(benchmark::State& state) {
  Folder& f = folder();
  BackupWriteTimings timings;
  BackupWriteOptions options;
  options.timings = &timings;
  for (auto _ : state) {
    fs::path destination = f.fresh("phases-") += ".zip";
    if (!write_backup_zip(f.data_dir, destination.string(), options)) std::abort();
    state.PauseTiming();
    fs::remove(destination);
    state.ResumeTiming();
  }
  auto ms = [&](std::chrono::nanoseconds total) {
    return benchmark::Counter(static_cast<double>(total.count()) / 1e6 /
                              static_cast<double>(state.iterations()));
  };
  state.counters["load_ms"] = ms(timings.load);
  state.counters["pack_ms"] = ms(timings.pack);
  state.counters["flush_ms"] = ms(timings.flush);
  state.counters["read_back_ms"] = ms(timings.read_back);
}
BENCHMARK(BM_WriteBackupZipPhases)->Unit(benchmark::kMillisecond);

void BM_ZipToolFloor(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    fs::path destination = f.fresh("zip-") += ".zip";
    run("cd '" + f.data_dir.string() + "' && zip -6 -X -q '" + destination.string() +
        "' calendar-data.json notification-sounds/custom.mp3");
    int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) std::abort();
    ::close(fd);
    state.PauseTiming();
    fs::remove(destination);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZipToolFloor)->Unit(benchmark::kMillisecond);

void BM_ReadBackupZip(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    auto members = read_backup_zip(f.archive);
    if (!members) std::abort();
    benchmark::DoNotOptimize(members);
  }
}
BENCHMARK(BM_ReadBackupZip)->Unit(benchmark::kMillisecond);

void BM_UnzipTestFloor(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) run("unzip -tq '" + f.archive.string() + "' >/dev/null");
}
BENCHMARK(BM_UnzipTestFloor)->Unit(benchmark::kMillisecond);

void BM_ApplyBackupRestore(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path target = f.fresh("restored-");
    fs::create_directories(target);
    auto preview = preview_backup_restore_body(f.archive.string(), target.string());
    if (!preview) std::abort();
    state.ResumeTiming();
    if (!apply_backup_restore_body(preview->token)) std::abort();
  }
}
BENCHMARK(BM_ApplyBackupRestore)->Unit(benchmark::kMillisecond);

void BM_RestoreFloor(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    state.PauseTiming();
    fs::path target = f.fresh("floor-");
    fs::create_directories(target / "notification-sounds");
    state.ResumeTiming();
    auto members = read_backup_zip(f.archive);
    if (!members) std::abort();
    for (const auto& [name, content] : *members) Folder::write(target / name, content);
    if (!load_app_data_file(target / "calendar-data.json")) std::abort();
  }
}
BENCHMARK(BM_RestoreFloor)->Unit(benchmark::kMillisecond);

// Seconds `work` takes.
template <class Work>
double seconds(Work work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The calling thread's processor time so far (its own and the system's on
// its behalf), which a busy machine disturbs less than the clock on the wall.
double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void report(benchmark::State& state, double floor, double path) {
  state.counters["floor_ms"] = benchmark::Counter(floor * 1000 / state.iterations());
  state.counters["path_ms"] = benchmark::Counter(path * 1000 / state.iterations());
  state.counters["ratio"] = path / floor;
}

// The strict reader on the data file, which every backup path runs at least
// once.
void strict_read(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) std::abort();
  auto data = app_data_from_json(*bytes);
  if (!data) std::abort();
  benchmark::DoNotOptimize(data);
}

void sync_path(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) std::abort();
  ::close(fd);
}

void BM_ExportOverFloor(benchmark::State& state) {
  Folder& f = folder();
  double floor = 0, path = 0;
  for (auto _ : state) {
    fs::path zipped = f.fresh("zip-") += ".zip";
    fs::path exported = f.fresh("export-") += ".zip";
    floor += seconds([&] {
      run("cd '" + f.data_dir.string() + "' && zip -6 -X -q '" + zipped.string() +
          "' calendar-data.json notification-sounds/custom.mp3");
      sync_path(zipped);
      strict_read(f.data_dir / "calendar-data.json");
    });
    double took = seconds([&] {
      if (!export_backup_body(exported.string())) std::abort();
    });
    path += took;
    state.SetIterationTime(took);
    fs::remove(zipped);
    fs::remove(exported);
  }
  report(state, floor, path);
}
BENCHMARK(BM_ExportOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

void BM_ReadOverFloor(benchmark::State& state) {
  Folder& f = folder();
  double floor = 0, path = 0;
  for (auto _ : state) {
    floor += seconds([&] {
      run("unzip -tq '" + f.archive.string() + "' >/dev/null");
      strict_read(f.data_dir / "calendar-data.json");
    });
    double took = seconds([&] {
      auto members = read_backup_zip(f.archive);
      if (!members) std::abort();
      benchmark::DoNotOptimize(members);
    });
    path += took;
    state.SetIterationTime(took);
  }
  report(state, floor, path);
}
BENCHMARK(BM_ReadOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Reading the archive, writing its members as new flushed files, one load of
// the data file, and the flushes a restore cannot do without: its pending
// marker, its state file, the data file's new version, its pre-update copy
// and the two history entries of the change (each a whole flushed file), the
// folders' entries, and the storage location.
void restore_floor(const Folder& f, const fs::path& target) {
  auto members = read_backup_zip(f.archive);
  if (!members) std::abort();
  fs::create_directories(target / "notification-sounds");
  Folder::write(target / "restore-marker", "marker");
  for (const auto& [name, content] : *members) Folder::write(target / name, content);
  sync_path(target / "notification-sounds");
  sync_path(target);
  if (!load_app_data_file(target / "calendar-data.json")) std::abort();
  const std::string& data = members->at("calendar-data.json");
  Folder::write(target / "state.json", "{\"version\":1}");
  fs::create_directories(target / "history");
  Folder::write(target / "history" / "old.json", data);
  Folder::write(target / "history" / "new.json", data);
  sync_path(target / "history");
  Folder::write(target / "companion.json", data);
  Folder::write(target / "data.json.tmp", data);
  fs::rename(target / "data.json.tmp", target / "data.json");
  sync_path(target);
  Folder::write(target / "location.json", "{\"version\":1}");
  sync_path(target);
}

void BM_RestoreOverFloor(benchmark::State& state) {
  Folder& f = folder();
  double floor = 0, path = 0, floor_cpu = 0, path_cpu = 0;
  for (auto _ : state) {
    fs::path floor_target = f.fresh("floor-");
    fs::path target = f.fresh("restored-");
    fs::create_directories(target);
    auto preview = preview_backup_restore_body(f.archive.string(), target.string());
    if (!preview) std::abort();
    floor_cpu -= thread_cpu_seconds();
    floor += seconds([&] { restore_floor(f, floor_target); });
    floor_cpu += thread_cpu_seconds();
    path_cpu -= thread_cpu_seconds();
    double took = seconds([&] {
      if (!apply_backup_restore_body(preview->token)) std::abort();
    });
    path_cpu += thread_cpu_seconds();
    path += took;
    state.SetIterationTime(took);
    fs::remove_all(floor_target);
  }
  report(state, floor, path);
  state.counters["floor_cpu_ms"] = benchmark::Counter(floor_cpu * 1000 / state.iterations());
  state.counters["path_cpu_ms"] = benchmark::Counter(path_cpu * 1000 / state.iterations());
}
BENCHMARK(BM_RestoreOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);

void prepare_auto_backup(Folder& f) {
  static bool done = false;
  if (done) return;
  done = true;
  fs::create_directories(f.root / "auto");
  if (!configure_auto_backup_body(true, (f.root / "auto").string(), "daily", 10)) std::abort();
  if (!run_due_backup_body()) std::abort();
}

void BM_RunDueBackupNotDue(benchmark::State& state) {
  Folder& f = folder();
  prepare_auto_backup(f);
  for (auto _ : state) {
    auto ran = run_due_backup_body();
    if (!ran || *ran) std::abort();
  }
}
BENCHMARK(BM_RunDueBackupNotDue)->Unit(benchmark::kMicrosecond);

void BM_GetAutoBackup(benchmark::State& state) {
  Folder& f = folder();
  prepare_auto_backup(f);
  for (auto _ : state) {
    auto record = get_auto_backup_body();
    if (!record) std::abort();
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_GetAutoBackup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
