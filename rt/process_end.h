// The end of a program whose work is done and written: the process ends at once, leaving its
// memory and threads to the system instead of freeing them piece by piece first.
#pragma once

namespace rt {

// Ends the process with `status` without running destructors or exit handlers; the caller has
// flushed and closed what it wrote. Where the leak checker is built in, it checks first, as the
// ordinary end would, so a block lost on the way is still reported.
[[noreturn]] void EndProcessNow(int status) noexcept;

}  // namespace rt
