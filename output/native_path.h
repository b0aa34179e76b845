#pragma once

#include <QByteArray>
#include <QString>

namespace file_ops {

// The bytes that name `path` in the file system. Qt shows a name that is not
// valid UTF-8 with U+FFFD in place of its stray bytes, which do not encode
// back; such a name is found again among its directory's entries (the one
// entry that Qt shows as that name). Otherwise QFile::encodeName(path).
QByteArray native_path(const QString &path);

} // namespace file_ops
