// The CUPS backend of the remote printer ("zarvik:/").  CUPS runs it as root
// (it is installed with mode 0700) with
//   zarvik job-id user title copies options [file]
// It renders the job's pages (PDF or PostScript, from the file or standard
// input) with Ghostscript into the print-job folder of the user who printed,
// as zrpimg1.png, zrpimg2.png ..., and starts zrpproc's collect run, so that
// user's viewer sends the job to the remote computer.  Without arguments it
// lists its device for lpinfo.
//
// The user name comes from CUPS and is only looked up (getpwnam), never
// given to a shell; root and unknown users are refused.  Everything of the
// user's (the job folder, Ghostscript, zrpproc) is touched only after the
// process has become that user.
//
// Environment (set by CUPS, from cupsd.conf's SetEnv): ZARVIK_PROGRAM_DIR
// names the viewer's program folder instead of the installed one; ZRPPROC_DIR
// names the print-job folder as it does for the viewer.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zarvik/platform/folders.h"
#include "zarvik/zrpproc/job_folder.h"

#ifndef ZARVIK_INSTALLED_PROGRAM_DIR
#define ZARVIK_INSTALLED_PROGRAM_DIR "/usr/lib/zarvik"
#endif

namespace {

// CUPS's backend exit codes.
constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;
constexpr int kBackendCancel = 5;  // this job cannot be printed; the queue goes on

// The remote side draws each page into 794 x 1123 units: A4 at 96 dpi.
constexpr int kRenderDpi = 96;

constexpr char kRenderPrefix[] = "zrpcups-";

int Fail(int code, const char* format, const char* detail = "") {
  std::fprintf(stderr, "ERROR: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n");
  return code;
}

// Runs words[0] (looked up in PATH) with the other words as its arguments,
// no shell; true when it exits with 0.
bool Run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Ghostscript and zrpproc only write to standard error for CUPS's log.
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(2, 1);
    }
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "ERROR: cannot start %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Becomes the user for good: groups, then group, then user, each checked,
// and root must be out of reach afterwards.
bool BecomeUser(const passwd& user) {
  if (::geteuid() != 0) return ::getuid() == user.pw_uid && ::geteuid() == user.pw_uid;
  const gid_t gid = user.pw_gid;
  if (::initgroups(user.pw_name, gid) != 0 && ::setgroups(1, &gid) != 0) return false;
  if (::setgid(gid) != 0 || ::setuid(user.pw_uid) != 0) return false;
  if (::getuid() != user.pw_uid || ::geteuid() != user.pw_uid) return false;
  if (::getgid() != gid || ::getegid() != gid) return false;
  return ::setuid(0) != 0;
}

bool CopyAll(int from, int to) {
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer + done, size_t(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using zarvik::zrpproc::JoinPath;
  if (argc == 1) {
    std::printf("direct zarvik:/ \"Zarvik Remote Printer\" \"Zarvik Remote Printer\"\n");
    return kBackendOk;
  }
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "Usage: %s job-id user title copies options [file]\n", argv[0]);
    return kBackendFailed;
  }
  const std::string userName = argv[2];
  const passwd* found = userName.empty() ? nullptr : ::getpwnam(userName.c_str());
  if (!found) return Fail(kBackendCancel, "unknown user \"%s\"", userName.c_str());
  if (found->pw_uid == 0) return Fail(kBackendCancel, "%s", "jobs of root are not sent");
  // getpwnam's record is overwritten by the next look-up (initgroups makes some).
  passwd user = *found;
  const std::string name = user.pw_name, home = user.pw_dir ? user.pw_dir : "/";
  user.pw_name = const_cast<char*>(name.c_str());

  // The job is CUPS's spool file: opened while still root.
  int job = 0;
  if (argc == 7) {
    job = ::open(argv[6], O_RDONLY | O_CLOEXEC);
    if (job < 0) return Fail(kBackendFailed, "cannot open the job: %s", std::strerror(errno));
  }
  if (!BecomeUser(user)) return Fail(kBackendFailed, "cannot run as user \"%s\"", userName.c_str());
  // The folders are the ones the user's own viewer computes.
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("USER", name.c_str(), 1);
  ::setenv("LOGNAME", name.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::umask(077);

  const char* programOver = std::getenv("ZARVIK_PROGRAM_DIR");
  const std::string programDir =
      programOver && *programOver ? programOver : ZARVIK_INSTALLED_PROGRAM_DIR;
  const std::string base = zarvik::platform::PrintJobFolderBeside(programDir);
  if (!zarvik::platform::EnsureDirectory(base))
    return Fail(kBackendFailed, "cannot create the print-job folder %s", base.c_str());

  // The pages are rendered in a folder of their own and only then moved
  // into the print-job folder, so a collect run never packs half a page.
  const std::string work = zarvik::zrpproc::CreateRunFolder(base, kRenderPrefix);
  if (work.empty()) return Fail(kBackendFailed, "cannot create a folder in %s", base.c_str());
  const std::string input = JoinPath(work, "job");
  int copy = ::open(input.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool copied = copy >= 0 && CopyAll(job, copy);
  if (copy >= 0 && ::close(copy) != 0) return Fail(kBackendFailed, "%s", "cannot keep the job");
  if (job > 0) ::close(job);
  if (!copied) {
    zarvik::zrpproc::RemoveRunFolder(work);
    return Fail(kBackendFailed, "%s", "cannot read the job");
  }

  const bool rendered = Run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m",
                             "-r" + std::to_string(kRenderDpi),
                             "-sOutputFile=" + JoinPath(work, "zrpimg%d.png"), input});
  unsigned pages = 0;
  if (rendered) {
    for (unsigned n = 1; n <= zarvik::zrpproc::kMaxPages; ++n) {
      const std::string page = zarvik::zrpproc::PageImagePath(work, n);
      if (::access(page.c_str(), F_OK) != 0) break;
      if (::rename(page.c_str(), zarvik::zrpproc::PageImagePath(base, n).c_str()) != 0) {
        zarvik::zrpproc::RemoveRunFolder(work);
        return Fail(kBackendFailed, "cannot move page %s", std::to_string(n).c_str());
      }
      ++pages;
    }
  }
  zarvik::zrpproc::RemoveRunFolder(work);
  if (!rendered || pages == 0)
    return Fail(kBackendFailed, "%s", "Ghostscript could not render the job");
  std::fprintf(stderr, "INFO: %u pages for the remote computer\n", pages);

  if (!Run({JoinPath(programDir, "zrpproc")}))
    return Fail(kBackendFailed, "%s", "zrpproc could not pack the job");
  return kBackendOk;
}
