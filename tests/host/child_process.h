// Programs the host tests start: their output read, and their end awaited, each within a
// time limit, so a failing test never hangs or leaves a host playing.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kqhost::testing {

// Reads fd until `until` appears (empty: to the end), for at most a minute (a hang: the
// programs answer in well under a second, on a loaded machine in a few).
inline bool ReadUntil(int fd, std::string* out, const std::string& until) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  char buf[4096];
  while (std::chrono::steady_clock::now() < limit) {
    if (!until.empty() && out->find(until) != std::string::npos) return true;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return until.empty();
    out->append(buf, static_cast<size_t>(n));
  }
  return false;
}

// The child's exit code; a child that has not ended within a minute is killed (-1).
inline int Wait(pid_t pid) {
  int st = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    usleep(10000);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Starts `args` (the program first) in a session of its own, with `env` (NAME=VALUE each)
// added to its environment, its standard input from `in` and its output into `out`, or
// into `in` too when `out` is -1 (a terminal, which becomes its controlling terminal); its
// standard error goes with its output unless `err` is given.
// Everything is made ready before the fork: the child only calls what is safe there.
inline pid_t Spawn(std::vector<std::string> args, int in, int out, const std::vector<std::string>& env, int err = -1) {
  std::vector<std::string> vars(env);
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('=') + 1);
    bool replaced = false;
    for (const std::string& v : env) replaced = replaced || v.rfind(name, 0) == 0;
    if (!replaced) vars.push_back(var);
  }
  std::vector<char*> argv, envp;
  for (std::string& a : args) argv.push_back(a.data());
  for (std::string& v : vars) envp.push_back(v.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const int to = out >= 0 ? out : in;
  const int to_err = err >= 0 ? err : to;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  dup2(in, STDIN_FILENO);
  dup2(to, STDOUT_FILENO);
  dup2(to_err, STDERR_FILENO);
  if (isatty(STDIN_FILENO)) ioctl(STDIN_FILENO, TIOCSCTTY, 0);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

// Everything a program writes to fd until it has been quiet for a moment.
inline void ReadUntilQuiet(int fd, std::string* out) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 300) <= 0) return;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    out->append(buf, static_cast<size_t>(n));
  }
}

// The host in a terminal of its own, typed at.
class Terminal {
 public:
  Terminal(std::vector<std::string> args, const std::vector<std::string>& env) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0)
      pid_ = kqhost::testing::Spawn(std::move(args), slave_, -1, env);
  }
  ~Terminal() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait(pid_);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  // Types `keys`, then reads until `answer` comes after what was read before.
  bool Press(const std::string& keys, const std::string& answer) {
    if (pid_ <= 0) return false;
    if (!keys.empty() && write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return false;
    std::string more;
    const bool said = ReadUntil(master_, &more, answer);
    out_ += more;
    return said;
  }
  // Types `keys` that end the program, and reads what it writes until it is quiet: its
  // exit code.
  int Finish(const std::string& keys) {
    if (pid_ <= 0 || write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) return -1;
    const int status = Wait(pid_);
    pid_ = -1;
    ReadUntilQuiet(master_, &out_);
    return status;
  }
  int Quit() { return Finish("q"); }
  const std::string& out() const { return out_; }
  int terminal() const { return slave_; }  // the program's side

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  std::string out_;
};

struct Outcome {
  int status = -1;  // exit code, or -1 when the program did not exit normally
  std::string out;
};

// Runs a shell command with no input, its standard error into its output.
inline Outcome Shell(const std::string& cmd) {
  Outcome r;
  FILE* p = popen((cmd + " </dev/null 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace kqhost::testing
