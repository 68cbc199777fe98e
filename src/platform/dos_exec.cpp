// Program execution (function 4B00h). By default no host program runs: the
// call fails as for a missing program. With the host's --allow-exec, the DOS
// path is resolved inside its drive like any file and the host file found
// there is started directly (never through a shell): the command tail is
// split at blanks into its arguments, the DOS environment is its
// environment, and its working directory is the host directory of the
// current DOS directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/drives.h"
#include "platform/runtime.h"
#include "platform/volume.h"

uint16_t dos_exec(const char* program, const char* command_tail, uint16_t* exit_code) {
  rt_check_break();
  *exit_code = 0;
  if (!rt_exec_allowed()) return DOS_E_FILE_NOT_FOUND;
  dos_resolved r;
  if (uint16_t e = dos_resolve(program, 0, &r)) return e;
  std::string host;
  struct stat st;
  if (!r.exists || r.is_dir || !r.vol->host_path(r.path, &host) || stat(host.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return DOS_E_FILE_NOT_FOUND;
  if (access(host.c_str(), X_OK) != 0) return DOS_E_ACCESS_DENIED;

  drives_flush();  // the program sees every file the run has finished
  std::vector<std::string> args{host};
  std::string word;
  for (const char* p = command_tail ? command_tail : ""; ; ++p) {
    if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\r') {
      if (!word.empty()) args.push_back(word);
      word.clear();
      if (*p == '\0' || *p == '\r') break;  // a DOS tail ends at its CR
    } else {
      word += *p;
    }
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = rt_env_entries();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child starts in the host directory of the current DOS directory.
  dos_resolved cwd;
  std::string here = std::string(1, static_cast<char>('A' + dos_get_drive())) + ":.";
  std::string cwd_host;
  bool have_cwd = dos_resolve(here.c_str(), 0, &cwd) == DOS_OK && cwd.vol->host_path(cwd.path, &cwd_host);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))
  if (have_cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd_host.c_str());
#else
  (void)have_cwd;
#endif
  pid_t pid;
  int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc == ENOMEM ? DOS_E_NO_MEMORY : DOS_E_FILE_NOT_FOUND;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return DOS_E_GENERAL_FAILURE;
  }
  *exit_code = WIFEXITED(status) ? static_cast<uint16_t>(WEXITSTATUS(status)) : 0xFF;
  return DOS_OK;
}
