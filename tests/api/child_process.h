// Runs a host program of these tests as a child process and collects how it ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kq::testing {

struct Outcome {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string stdoutText;
  std::string stderrText;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the program to its end (killed after `limit`, which counts as a hang), its output
// and errors going through files named after `outputs` (.out, .err), removed afterwards.
inline Outcome RunChild(const std::vector<std::string>& args, const std::string& outputs,
                        std::chrono::seconds limit = std::chrono::minutes(1)) {
  Outcome out;
  const std::string outPath = outputs + ".out", errPath = outputs + ".err";
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    out.stderrText = "could not start " + args[0];
    return out;
  }
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + limit;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    out.stderrText = "hung; ";
  }
  out.exited = WIFEXITED(status);
  out.code = out.exited ? WEXITSTATUS(status) : -1;
  out.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  out.stdoutText = ReadText(outPath);
  out.stderrText += ReadText(errPath);
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return out;
}

// A sanitizer that finds a fault says so on stderr, whatever exit code it is set to give.
inline bool SanitizerSpoke(const std::string& text) {
  return text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos;
}

}  // namespace kq::testing
