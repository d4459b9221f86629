// The roots module (libpolycalc-roots.so, which alone links FLINT, MPSolve, MPFR and GMP), loaded
// the first time roots are sought, so that no run that seeks none pays for loading those libraries.
// It is found beside the program, at the same place relative to the program's own file in the
// build tree and in the installed one; no setting of the environment picks another.
#pragma once

#include <optional>
#include <string>

#include "analysis/roots_module/roots_table.h"

namespace analysis {

// Where the module is looked for: the directory of the running program's own file, then the
// library directory's place relative to it (../lib/polycalc/libpolycalc-roots.so, as installed).
std::string RootsModulePath();

// The module's table, loaded once (every thread waits for the one load) and never unloaded: its
// libraries keep caches for the threads that used them. Throws rt::Error naming the path and the
// loader's reason when the module cannot be loaded, and tries again on the next call.
const PolycalcRootsTable& RootsModule();

// For the tests of a module that cannot be loaded: from now on RootsModule loads the module at
// path instead (every call, none kept), or, given nothing, goes back to RootsModulePath().
void LoadRootsModuleFromForTesting(std::optional<std::string> path);

}  // namespace analysis
