// Work the module must do when the process exits or the library is unloaded, before the
// libraries it uses tear themselves down. Exit handlers run in the reverse order of their
// registration, and a library registers its own when it is loaded or first used: one
// brought in after the module's handler was registered (the GL driver loaded for the first
// picture, a sound plugin) would be torn down first, under module threads that still use
// it. So the handler is registered again once such libraries have come in.
#pragma once

#include <string>
#include <vector>

namespace kq::plat {

// Sets the module's exit handler and registers it; later calls change nothing. It runs
// once, from the most recent registration, when the process exits or the module is
// unloaded.
void SetExitHandler(void (*handler)());
// Registers the handler again when libraries have been loaded since its last registration,
// so that it runs before their exit work; otherwise only a cheap check. Called right after
// the module has brought libraries in and used them (renderers created, sound opened).
void KeepExitHandlerLast();
// Registers the handler again whether or not libraries were loaded: for the first use of a
// library, where it builds (and registers the teardown of) what it keeps for the process.
// Registrations are bounded in number; past the bound both calls do nothing.
void RegisterExitHandlerAgain();

// While kept, an unload by the host leaves the module loaded: its threads go on until the
// module lets go again, or until the process exits and the exit handler has stopped them.
// The host's unload cannot stop them itself: it runs the module's exit work with the
// loader's lock held, and a thread that loads a library meanwhile (a GL driver compiling a
// shader) would never end. Letting go is skipped once the exit work has begun.
void KeepModuleLoaded(bool keep);

// True while the module's objects are destroyed because the library is being unloaded, false
// while they are destroyed at process exit. What an unload must give back to a process that
// goes on (a GL display's driver threads, connections to a server) needs no giving back
// at exit, where the other libraries and even the server may already be gone.
bool ModuleUnloading();

// Marks the libraries the module was linked against never to be unloaded, so that an
// unload of the module leaves them (and what they pull in) loaded for the next load to use.
// Many of them (the codec library and its own dependencies, the GL loader) build state of
// their own when loaded and never free it when unloaded, and some take room in the
// threads' static TLS each time, which runs out after a few loads: a host that loads and
// unloads the module again and again would lose that much memory each time, and at last
// fail to load it at all. The module itself still unloads as before. Nothing when the
// module is part of a program.
void KeepDependenciesLoaded();

// The same for the libraries loaded while it lives, for a library whose loading the module
// brings about itself and that would otherwise be unloaded and loaded again each time (a
// GL driver, which EGL unloads when the display is terminated). A library that another
// thread loads meanwhile is kept too.
class KeepLibrariesLoadedInScope {
 public:
  KeepLibrariesLoadedInScope();
  ~KeepLibrariesLoadedInScope();
  KeepLibrariesLoadedInScope(const KeepLibrariesLoadedInScope&) = delete;
  KeepLibrariesLoadedInScope& operator=(const KeepLibrariesLoadedInScope&) = delete;

 private:
  std::vector<std::string> before_;
  unsigned long long loads_ = 0;
};

// For exit work that had to leave a port open, whose threads go on (a host that exits from
// inside a callback of that port): the module's process-wide objects outlive the rest of
// the exit (KeepProcessObjects), its threads stop at their next wait before the libraries
// they use tear themselves down (HoldLayerThreads), and those already ended are let go so
// that none is left unjoined.
void LeaveThreadsAtExit();

}  // namespace kq::plat
