/*
 * Finds the on-disk bytes of a path by trying the plain encoding first, then rebuilding the path
 * component by component, each lookup relying on the directory resolved before it.
 */
#include "output/native_path.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace file_ops {

QByteArray native_path(const QString &path)
{
    const QByteArray direct = QFile::encodeName(path);
    struct stat status {};
    // U+FFFD can also be a real character in a valid name, so a path that exists as encoded is
    // taken directly.
    if (!path.contains(QChar::ReplacementCharacter) || ::lstat(direct.constData(), &status) == 0)
        return direct;
    // Each component that does not exist as encoded is looked up among its
    // directory's entries by the name Qt shows for them.
    QByteArray resolved = path.startsWith(QLatin1Char('/')) ? QByteArray("/") : QByteArray();
    const auto join = [](const QByteArray &head, const QByteArray &tail) {
        return head.isEmpty() ? tail : head.endsWith('/') ? head + tail : head + '/' + tail;
    };
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray encoded = join(resolved, QFile::encodeName(part));
        if (!part.contains(QChar::ReplacementCharacter) || ::lstat(encoded.constData(), &status) == 0) {
            resolved = encoded;
            continue;
        }
        DIR *directory = ::opendir(resolved.isEmpty() ? "." : resolved.constData());
        if (!directory)
            return direct;
        QByteArray found;
        int matches = 0;
        while (const dirent *entry = ::readdir(directory)) {
            // Compares in decoded form, because the stray bytes are already lost from the
            // requested name.
            if (QFile::decodeName(entry->d_name) == part) {
                found = entry->d_name;
                ++matches;
            }
        }
        ::closedir(directory);
        // Two different byte names can decode alike; without exactly one match the plain encoding
        // is returned rather than a guess.
        if (matches != 1)
            return direct;
        resolved = join(resolved, found);
    }
    return resolved;
}

} // namespace file_ops
