// Backups of a folder with the shared 10,000-event calendar and a 1 MiB
// sound, against floors measured in the same run:
//   export_backup vs `zip -6 -X -q` of the same two files plus an fsync of
//   its output (the split of the export is reported as counters);
//   read_backup_zip vs `unzip -tq`;
//   apply_backup_restore vs read_backup_zip + writing and fsyncing the same
//   members + one load_app_data_file;
//   a run_due_backup that is not due vs get_auto_backup.
// The folders live below /tmp or $VELLARIN_BENCH_DIR.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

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
