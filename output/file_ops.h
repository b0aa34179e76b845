#pragma once

// Writing a file so that it is never lost: the new content goes into a fresh
// temporary file beside the destination, is flushed to disk and then takes the
// destination's place in one rename. Whatever fails, the destination keeps its
// old content (or stays absent) and no temporary file is left behind.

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

// The steps of replace_file, in order.
enum class Step { create_temp, write, flush, rename };

// Test seam: when set, called before each step with the temporary file's path
// (empty before it exists). A non-zero result fails that step with that errno.
using FaultHook = std::function<int(Step step, const QString &temp_path)>;
void set_fault_hook(FaultHook hook);

// Replaces the file at `path` by one holding `bytes`. A symbolic link is
// followed: the file it points to is replaced and the link stays. A replaced
// file keeps its permission bits (and, where allowed, its owner); a new file
// gets 0666 less the umask. Throws Error with a message naming the path.
void replace_file(const QString &path, const QByteArray &bytes);

// The temporary files replace_file makes for `path` match this name filter
// (in the directory of the file `path` resolves to).
QString temp_name_filter(const QString &path);

} // namespace file_ops
