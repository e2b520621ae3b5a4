// Helper process: marks a copy as started and then as complete in the folder
// given as its first argument, with the token given as its second, on what
// behaves like a network or user-space file system that knows no rename
// flags: every rename with flags answers EINVAL. Prints "completed" or the
// refusal.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <iostream>

#include "storage/switch/switch_markers.h"

namespace {

bool refuse_rename_flags() {
  constexpr unsigned flags_low = offsetof(seccomp_data, args) + 4 * sizeof(__u64);
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flags_low),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  if (!refuse_rename_flags()) {
    std::cout << "no seccomp" << std::endl;
    return 3;
  }
  using namespace vellarin;
  if (Status marked = create_pending_marker(argv[1]); !marked) {
    std::cout << marked.error() << std::endl;
    return 1;
  }
  Status completed = complete_pending_marker(argv[1], argv[2]);
  std::cout << (completed ? std::string("completed") : completed.error()) << std::endl;
  return completed ? 0 : 1;
}
