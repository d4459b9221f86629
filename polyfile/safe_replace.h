// Writing a whole file the way careful editors do: whatever fails, is cancelled or is killed on the
// way, the old content stays whole, and the file stays the one the user had (its other names, its
// owner, group and mode). Every file the program writes goes through here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "poly/progress.h"

namespace polyfile {

// Where content goes, piece by piece. Write throws rt::InOutError.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// Writes a file's content into out, telling progress (when not null) how far it has come and
// throwing poly::Cancelled when it asks to stop. It may be called twice (once to measure the
// content) and must write the same bytes each time.
using ContentWriter = std::function<void(ByteSink& out, poly::Progress* progress)>;

// Makes path hold exactly what write writes, and nothing else.
//
// A regular file is replaced by a new one renamed over it when that keeps its identity: it has no
// other name and no extended attributes (access lists and the like), its folder may be written
// (and, if sticky, lets us replace it), and the new file can take its owner, group and mode. The
// new file has no name until it is complete where the file system allows (O_TMPFILE), so a kill
// leaves nothing behind; elsewhere it has a hidden name in the same folder, removed on failure and
// on SIGINT and SIGTERM. The file is flushed to disk before the rename and the folder after it.
//
// Otherwise (other names, attributes, a folder we may not write, a foreign owner, no free inode
// for a new file) the file is rewritten in place: its content is measured first and room for it
// reserved, so running out of space or passing the file-size limit fails before a byte of the old
// content changes; a cancel is honoured until the rewriting starts.
//
// A path where nothing stands gets a new file the same way as a rename (no partial file ever
// stands there); a symbolic link is followed to its target; a device or FIFO is written directly.
// Throws rt::InOutError worded as the run-time library words it ("File access denied",
// "Disk full", ...), and poly::Cancelled.
void ReplaceFile(const std::string& path, const ContentWriter& write,
                 poly::Progress* progress = nullptr);

// Undoes what writers of ours that were killed left in folder: a file they were rewriting in place
// gets its old content back from their backup, their hidden new files go. Only leftovers whose
// process is surely gone are touched. ReplaceFile does this for its file's folder by itself.
void RecoverInterruptedReplaces(const std::string& folder);

// For tests: new files get a hidden name from the start, as on file systems without O_TMPFILE.
void UseNamedTemporariesForTesting(bool named) noexcept;

}  // namespace polyfile
