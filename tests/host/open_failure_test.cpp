// Why a recording did not open, told from the file as a user finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "host/open_failure.h"

namespace kqhost {
namespace {

class OpenFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/kqhost_open_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string Make(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};

TEST_F(OpenFailure, SaysWhatIsWrongWithTheFile) {
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {
      {dir_ + "/none.kq", "no such file"},
      {Make("file", "x") + "/below.kq", "a part of the path is not a directory"},
      {dir_, "it is a directory"},
      {Make("empty.kq", ""), "the file is empty"},
      {Make("8300.kq", "KQTR8300" + std::string(56, '\0')),
       "a recorder format that the module refuses (it begins with \"KQTR8300\")"},
      {Make("okwb.kq", "OKWB"), "(it begins with \"OKWB\")"},
      {Make("5200.kq", "KQTR5200Q and more"), "not a stream the module knows"},  // one byte off the magic
      {Make("text.txt", "just some words, no stream"), "not a stream the module knows"},
  };
  for (const Case& c : cases) EXPECT_NE(WhyNotOpened(c.path).find(c.why), std::string::npos) << c.path;
}

// The reason as a user without rights to the file gets it: root reads every file, so a
// child that runs as root gives its rights up first.
std::string WhyNotOpenedForAUser(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    const std::string why = WhyNotOpened(path);
    const ssize_t ignored = write(fds[1], why.data(), why.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return why;
}

TEST_F(OpenFailure, SaysWhenTheFileOrItsDirectoryCannotBeRead) {
  const std::string path = Make("locked.kq", "KQTRIPCA");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  EXPECT_EQ(WhyNotOpenedForAUser(path), "permission denied on a directory of the path");
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  EXPECT_EQ(WhyNotOpenedForAUser(path), "permission denied: the file cannot be read");
}

}  // namespace
}  // namespace kqhost
