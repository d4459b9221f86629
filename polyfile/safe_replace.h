// Writing a whole file the way careful editors do: whatever fails, is cancelled or is killed on the
// way, the old content stays whole (or is made whole again by the next replace), and the file stays
// the one the user had (its other names, owner, group, mode, access list and other attributes).
// Every file the program writes goes through here.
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
// throwing poly::Cancelled when it asks to stop. It may be called up to three times (a new file
// that found no room, then once to measure the content) and must write the same bytes each time.
using ContentWriter = std::function<void(ByteSink& out, poly::Progress* progress)>;

// Makes path hold exactly what write writes, and nothing else. Two replaces of one file by this
// program (in one process or several) take turns, through an flock on the file held throughout.
//
// A regular file is replaced by a new one renamed over it when that keeps its identity: it has no
// other name and no extended attributes (access lists and the like), its folder may be written
// (and, if sticky, lets us replace it), and the new file can take its owner, group, mode and
// attributes exactly (whatever the folder's default access list gave it goes). The new file has no
// name until it is complete where the file system allows (O_TMPFILE); elsewhere, and for the
// instant between link and rename, it has a hidden name in the same folder, removed on failure
// and on SIGINT and SIGTERM. The file is flushed to disk before the rename and the folder after.
//
// Otherwise (other names, attributes, a folder we may not write, a foreign owner, no free inode
// or no room for a second file) the file is rewritten in place: its content is measured first and
// room for it reserved, and a copy of the old content is flushed to a backup beside the file (in
// the user's $XDG_STATE_HOME/polycalc, or ~/.local/state/polycalc, where the folder takes none),
// so running out of space for either, or passing the file-size limit, fails before a byte of the
// old content changes; a cancel is honoured until the rewriting starts. A failure on the way puts
// the old content back; SIGINT and SIGTERM end the process only once the file is whole again. After
// a SIGKILL (or a crash) mid-rewrite the file may be torn until the next replace by this program in
// its folder, which first gives it back its old content from the backup: the file ends up holding
// the old content or the new, never a mix. The backup is removed once the rewrite is done. A file
// we may write but not read cannot be kept aside, so it is not rewritten ("File access denied").
//
// Hidden files of ours carry the pid, start time and boot of the process that made them, and a
// replace removes (or, for a backup, restores) those in its folder whose process is gone.
//
// A path where nothing stands gets a new file the same way as a rename (no partial file ever
// stands there, and it gets the folder's default access list as a plain create would); a symbolic
// link is followed to its target; a device or FIFO is written directly, waiting for its reader
// and for room without ever ceasing to hear progress (stream_writer.h). Throws rt::InOutError
// worded as the run-time library words it ("File access denied", "Disk full", ...), and
// poly::Cancelled.
void ReplaceFile(const std::string& path, const ContentWriter& write,
                 poly::Progress* progress = nullptr);

// Undoes what writers of ours that were killed left in folder: a file they were rewriting in place
// gets its old content back from their backup, their hidden new files go. Only leftovers whose
// process is surely gone are touched. ReplaceFile does this by itself for its file's folder and the
// user's backup folder.
void RecoverInterruptedReplaces(const std::string& folder);

// For tests: new files get a hidden name from the start, as on file systems without O_TMPFILE.
void UseNamedTemporariesForTesting(bool named) noexcept;

}  // namespace polyfile
