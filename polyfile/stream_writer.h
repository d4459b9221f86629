// Writing into a FIFO, a terminal or another device named by a path: such a file has no old
// content to keep and cannot be replaced, so it is opened and written directly, but never so that
// a writer waiting in the kernel stops hearing its progress.
#pragma once

#include <string>

#include "poly/progress.h"
#include "polyfile/safe_replace.h"

namespace polyfile {

// Writes what write writes into the FIFO or device at path. A FIFO without a reader is waited on
// until one comes, and a full one until its reader makes room; with a progress, each such wait
// asks it again (with the share last told) about every kWaitTick (byte_source.h), and a stop ends
// the writing with poly::Cancelled, the descriptor closed. Without one, the writing waits for as
// long as the reader takes. A reader that leaves fails the writing with rt::InOutError (EPIPE);
// it never ends the program with SIGPIPE. Throws rt::InOutError, poly::Cancelled.
void WriteToStream(const std::string& path, const ContentWriter& write, poly::Progress* progress);

}  // namespace polyfile
