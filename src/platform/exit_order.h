// Work the module must do when the process exits or the library is unloaded, before the
// libraries it uses tear themselves down. Exit handlers run in the reverse order of their
// registration, and a library registers its own when it is loaded or first used: one
// brought in after the module's handler was registered (the GL driver loaded for the first
// picture, a sound plugin) would be torn down first, under module threads that still use
// it. So the handler is registered again once such libraries have come in.
#pragma once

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

// For exit work that had to leave a port open, whose threads go on (a host that exits from
// inside a callback of that port): the module's process-wide objects outlive the rest of
// the exit (KeepProcessObjects), its threads stop at their next wait before the libraries
// they use tear themselves down (HoldLayerThreads), and those already ended are let go so
// that none is left unjoined.
void LeaveThreadsAtExit();

}  // namespace kq::plat
