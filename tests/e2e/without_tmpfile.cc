// without_tmpfile PROGRAM ARG...: runs PROGRAM where the kernel refuses
// every open with O_TMPFILE (EOPNOTSUPP), as a file system without it
// (NFS) does, so that the program takes its fallback of named files. A
// seccomp filter, kept across the exec.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: without_tmpfile PROGRAM ARG...\n");
    return 2;
  }
  // The flag bit of O_TMPFILE that O_DIRECTORY does not share.
  constexpr unsigned kTmpfileBit = 020000000;
  const auto nr = offsetof(struct seccomp_data, nr);
  const auto arch = offsetof(struct seccomp_data, arch);
  // The low half of an argument, on this little-endian machine.
  const auto arg = [](int i) {
    return static_cast<unsigned>(offsetof(struct seccomp_data, args) + 8 * i);
  };
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, nr),
      // open(path, flags, mode): flags in argument 1.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_open, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(1)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 4, 5),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // openat(dir, path, flags, mode): flags in argument 2.
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg(2)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program = {
      static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::perror("without_tmpfile: seccomp");
    return 2;
  }
  execv(argv[1], argv + 1);
  std::perror("without_tmpfile: exec");
  return 127;
}
