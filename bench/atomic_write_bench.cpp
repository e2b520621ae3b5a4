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

namespace {

namespace fs = std::filesystem;
using namespace vellarin;

// A realistic mix: timed and all-day events, series, reminders, Google links.
AppData generate_calendar(int events) {
  AppData data = default_app_data();
  GoogleAccount account;
  account.id = "acc-1";
  account.email = "user@example.com";
  account.calendarId = "primary";
  account.syncToken = "CPDAlvWDx70CEPDAlvWDx70CGAU=";
  data.settings.google.enabled = true;
  data.settings.google.accounts.push_back(account);
  for (int i = 0; i < events; ++i) {
    CalendarEvent event;
    event.id = "6f1c2a8e-" + std::to_string(100000 + i) + "-4b7d-9c1e-5a3f2d8b7c6e";
    event.title = "打ち合わせ " + std::to_string(i);
    event.date = "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-" +
                 std::to_string(10 + i % 18);
    event.endDate = event.date;
    event.allDay = i % 3 == 0;
    if (!event.allDay) {
      event.startTime = "09:30";
      event.endTime = "10:45";
    }
    event.location = i % 4 == 0 ? "本社 会議室B" : "";
    event.notes = i % 5 == 0 ? "資料を持参すること。議事録は共有フォルダーへ。" : "";
    event.reminders.useGoogleDefault = false;
    event.reminders.popupMinutes = {10, 60};
    event.style.color = "#4a7bd0";
    if (i % 10 == 0) {
      SimpleRecurrence rule;
      rule.frequency = "weekly";
      rule.interval = 1;
      rule.weekDays = {1, 3};
      rule.monthlyMode = "day-of-month";
      rule.end = RecurrenceCount{20};
      event.recurrence = rule;
    }
    if (i % 7 == 0) {
      event.origin = GoogleOrigin{"acc-1"};
      event.syncTargets = {"acc-1"};
      GoogleEventLink link;
      link.accountId = "acc-1";
      link.calendarId = "primary";
      link.eventId = "g" + std::to_string(i) + "abcdef0123456789";
      link.etag = "\"3391827364512000\"";
      link.googleUpdatedAt = "2026-12-01T03:04:05.123+00:00";
      link.localUpdatedAt = "2026-12-01T03:04:05.123+00:00";
      event.googleLinks.push_back(link);
    }
    event.createdAt = "2026-11-30T12:00:00.000+00:00";
    event.updatedAt = "2026-12-01T03:04:05.123+00:00";
    data.events.push_back(std::move(event));
  }
  return data;
}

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
    a = generate_calendar(10000);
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
