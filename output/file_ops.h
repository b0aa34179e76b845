#pragma once

// Writing a file so that it is never lost: the new content goes into a fresh
// temporary file beside the destination, is flushed to disk, read back and
// checked, and then takes the destination's place in one rename. Whatever
// fails, the destination keeps its old content (or stays absent) and no
// temporary file is left behind.
//
// The temporary file has no name while it is written (O_TMPFILE); it gets one
// only for the moment between linking it into the directory and the rename.
// Where the file system has no unnamed files it is named from the start. A
// process killed in between can still leave a named one behind: each
// temporary file is locked (flock) while its save runs, and every save
// removes the unlocked temporary files of this program's naming that it
// finds in its directory.

#include <QByteArray>
#include <QString>

#include <functional>
#include <stdexcept>

namespace file_ops {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message);
};

// The steps of replace_file, in order. unnamed_temp is the attempt at an
// unnamed temporary file (a failure there falls back to a named one, as on a
// file system without O_TMPFILE); link gives the unnamed file its name.
enum class Step { create_temp, unnamed_temp, write, flush, link, rename };

// Test seam: when set, called before each step with a path that reaches the
// temporary file (empty before it exists; /proc/self/fd/N while it has no
// name). A non-zero result fails that step with that errno.
using FaultHook = std::function<int(Step step, const QString &temp_path)>;
void set_fault_hook(FaultHook hook);

// Called with the content read back from the flushed temporary file before
// it takes the destination's place; throws to stop the replacement.
using Check = std::function<void(const QByteArray &written)>;

// Replaces the file at `path` by one holding `bytes`. A symbolic link is
// followed: the file it points to is replaced and the link stays. A replaced
// file keeps its permission bits (and, where allowed, its owner); a new file
// gets 0666 less the umask. Throws Error with a message naming the path, or
// what `check` threw.
void replace_file(const QString &path, const QByteArray &bytes, const Check &check = {});

// The temporary files replace_file makes for `path` match this name filter
// (in the directory of the file `path` resolves to).
QString temp_name_filter(const QString &path);

// Whether `name` (a last path component) is of the temporary files' naming.
bool is_temp_name(const QString &name);

// Deletes the temporary files of this program's naming in `directory` that no
// running save holds. Errors are ignored.
void remove_stale_temps(const QString &directory);

} // namespace file_ops
