// kqplay: the command-line host of the playback module. It loads the library the way a
// viewing application does, opens a recording (or pushes it to a live-stream port) and
// plays it into an X11 window, or into a memory window when no display answers, with a
// progress line and the keys users of command-line players know. Everything goes through
// the exported functions; one that the library does not export makes the control that
// needs it say so.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/decode_one.h"
#include "host/module.h"
#include "host/options.h"
#include "host/session.h"
#include "host/terminal.h"

namespace kqhost {
namespace {

std::vector<std::string> ListLibrary(const std::string& library) {
  auto family = [](const std::string& n) -> std::string {
    if (n.rfind("KQ_PLAY_", 0) == 0) return "player functions (KQ_PLAY_*)";
    if (n.rfind("RU_DEVIZ_", 0) == 0) return "voice codec functions (RU_DEVIZ_*)";
    if (n.rfind("KQ_WINDOW_", 0) == 0) return "window functions (KQ_WINDOW_*)";
    if (n.rfind("KQ_SOUND_", 0) == 0) return "sound output (KQ_SOUND_*)";
    if (n == "KQ_DecProc") return "command dispatcher";
    return "other";
  };
  std::map<std::string, std::vector<std::string>> families;
  for (const std::string& n : ExportedNames(library)) families[family(n)].push_back(n);
  std::vector<std::string> lines;
  for (const auto& [f, list] : families) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "  %-40s %zu", f.c_str(), list.size());
    lines.emplace_back(buf);
    for (const std::string& n : list) lines.push_back("      " + n);
  }
  return lines;
}

}  // namespace
}  // namespace kqhost

#ifdef KQ_SANITIZE_BUILD
// The sanitizer runtime misreads the dynamic thread-local storage of libraries loaded with
// dlopen once their threads have used it, and its leak check then crashes at exit. Without
// tracking it the check still scans every thread's static storage and stack.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
  using namespace kqhost;
  std::setlocale(LC_CTYPE, "");
  Options opts;
  ParseResult parsed = ParseOptions(argc, argv, &opts);
  if (opts.help) {
    std::fputs((UsageText() + Session::KeyHelp()).c_str(), stdout);
    return 0;
  }
  if (opts.version) {
    std::printf("kqplay %s\n", KQ_VERSION);
    return 0;
  }
  if (!parsed.ok) {
    std::fprintf(stderr, "kqplay: %s\n%sTry kqplay --help.\n", parsed.error.c_str(), UsageLine().c_str());
    return 2;
  }
  if (opts.recording == "-" && !opts.list && isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "kqplay: - reads a stream from standard input, which is a terminal here: pipe one in\n%s",
                 UsageLine().c_str());
    return 2;
  }
  Session::SetTerminalOutput(isatty(STDERR_FILENO), isatty(STDOUT_FILENO));
  // The module reads it when a port starts playing: every port of this run uses it.
  if (!opts.renderer.empty()) setenv("KQPLAY_RENDERER", opts.renderer.c_str(), 1);
  // By name, the libraries are found through this program's run path: the build's beside
  // it in the tree, the installed ones in the prefix's library folder.
  const std::string library = opts.library.empty() ? KQ_LIBRARY_NAME : opts.library;
  const std::string companion = opts.companion.empty() ? KQ_COMPANION_NAME : opts.companion;
  Module module;
  std::string error;
  if (!module.Load(library, companion, &error)) {
    std::fprintf(stderr, "kqplay: %s\n", error.c_str());
    if (opts.library.empty()) std::fprintf(stderr, "kqplay: give the library's path with --library=PATH\n");
    return 1;
  }
  if (!error.empty()) std::fprintf(stderr, "kqplay: %s (no on-screen text)\n", error.c_str());
  if (opts.list) {
    std::printf("loaded %s\n", module.path().c_str());
    for (const std::string& line : ListLibrary(module.path())) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (module.play.InitDDraw && module.companion()) module.play.InitDDraw(module.companion());
  if (module.play.EnableIndexThread) module.play.EnableIndexThread(opts.index ? 1 : 0);
  int rc;
  if (opts.decode_one) {
    rc = RunDecodeOne(module.play, opts);
  } else {
    Session session(module, opts);
    rc = session.Run();
  }
  // A run that a signal ended says so, as shells expect: 128 + the signal's number.
  if (const int sig = Terminal::QuitSignal()) rc = 128 + sig;
  return rc;
}
