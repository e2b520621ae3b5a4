/*
 * Reads and changes JSON documents on disk. change_stand_in holds a lock while it reads the
 * document, runs the caller's change and, if that answers true, has replace_file_atomically swap
 * in the new text. Plain reads take no lock and see either the old or the new file.
 */
#include "platform/linux/stand_in_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_io.h"
#include "platform/os_error.h"

namespace vellarin {

namespace fs = std::filesystem;

Result<nlohmann::ordered_json> read_stand_in(const fs::path& file) {
  auto exists = path_exists(file);
  if (!exists) return fail(exists.error());
  if (!*exists) return nlohmann::ordered_json::object();
  auto text = read_file_bytes(file, LastLink::refuse);
  if (!text) return fail(text.error());
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches.
  auto document = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object())
    return fail(file.string() + " is not a JSON object");
  return document;
}

Status replace_file_atomically(const fs::path& file, std::string_view text) {
  fs::path temporary = file;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(last_os_error_text());
  Status written = write_all_and_sync(fd, text);
  // A failed close counts only if the write went well, so the first error is the one reported.
  if (::close(fd) != 0 && written) written = fail(last_os_error_text());
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // Taken before unlink, which may change errno.
    std::string error = last_os_error_text();
    ::unlink(temporary.c_str());
    return fail(std::move(error));
  }
  // An error here is reported although the new file is already in place.
  return sync_folder(file.parent_path());
}

Status change_stand_in(const fs::path& file,
                       const std::function<Result<bool>(nlohmann::ordered_json&)>& change) {
  if (auto made = create_folders(file.parent_path()); !made) return made;
  // The lock needs a file of its own: the rename puts a new file under the document's name, and a
  // lock on the old one would no longer keep others out.
  fs::path lock_path = file;
  lock_path += ".lock";
  int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) return fail(last_os_error_text());
  while (::flock(lock, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    std::string error = last_os_error_text();
    ::close(lock);
    return fail(std::move(error));
  }
  // The lambda lets each early return still reach the close below.
  Status result = [&]() -> Status {
    auto document = read_stand_in(file);
    if (!document) return fail(document.error());
    auto changed = change(*document);
    if (!changed) return fail(changed.error());
    if (!*changed) return {};
    return replace_file_atomically(file, document->dump(2) + "\n");
  }();
  ::close(lock);  // releases the lock
  return result;
}

}  // namespace vellarin
