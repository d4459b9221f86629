#include "rt/process_end.h"

#include <cstdlib>

// AddressSanitizer's leak checker runs from an exit handler, which an immediate end skips.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define POLYCALC_HAS_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define POLYCALC_HAS_LEAK_CHECK 1
#endif
#endif

namespace rt {

void EndProcessNow(int status) noexcept {
#ifdef POLYCALC_HAS_LEAK_CHECK
  // Everything the program still holds is reachable from the caller's frame, so only memory
  // that was really lost is reported; a report ends the process with the checker's own status.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace rt
