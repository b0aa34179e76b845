#include "output/file_ops.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace file_ops {

namespace {

FaultHook &fault_hook()
{
    static FaultHook hook;
    return hook;
}

int injected(Step step, const QString &temp)
{
    const FaultHook &hook = fault_hook();
    return hook ? hook(step, temp) : 0;
}

QString error_text(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file `path` names once every symbolic link at its end is followed.
QString resolve_links(const QString &path)
{
    QString current = QFileInfo(path).absoluteFilePath();
    for (int depth = 0; depth < 40; ++depth) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    throw Error(QStringLiteral("Cannot save to %1: %2").arg(path, error_text(ELOOP)));
}

// The part of the temporary file's name before its random tag; kept short
// enough for the name to fit the file system's limit.
QString temp_prefix(const QString &target)
{
    return QLatin1Char('.') + QFileInfo(target).fileName().left(180) + QLatin1Char('-');
}

const QString temp_suffix = QStringLiteral(".tmp.pdf");

QString random_tag()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (int i = 0; i < 8; ++i)
        tag += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
    return tag;
}

bool write_all(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (written == 0) {
            errno = ENOSPC;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Makes the rename itself durable; a failure here changes nothing the user
// could act on, so it is not reported.
void sync_directory(const QString &directory)
{
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

Error::Error(const QString &message) : std::runtime_error(message.toStdString()) {}

void set_fault_hook(FaultHook hook)
{
    fault_hook() = std::move(hook);
}

QString temp_name_filter(const QString &path)
{
    return temp_prefix(resolve_links(path)) + QLatin1Char('*') + temp_suffix;
}

void replace_file(const QString &path, const QByteArray &bytes)
{
    const QString target = resolve_links(path);
    const QString directory = QFileInfo(target).absolutePath();
    const QByteArray native_target = QFile::encodeName(target);

    struct stat old{};
    const bool replacing = ::stat(native_target.constData(), &old) == 0;

    // 1. A new file of our own, created exclusively (never an existing one).
    // Mode 0666 lets the umask decide, as for any new file.
    QString temp;
    QByteArray native_temp;
    int fd = -1;
    int error = injected(Step::create_temp, QString());
    for (int attempt = 0; !error && fd < 0; ++attempt) {
        temp = directory + QLatin1Char('/') + temp_prefix(target) + random_tag() + temp_suffix;
        native_temp = QFile::encodeName(temp);
        fd = ::open(native_temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 99))
            error = errno;
    }
    if (error)
        throw Error(QStringLiteral("Cannot create a temporary file in %1: %2").arg(directory, error_text(error)));

    auto fail = [&](const QString &what, int code) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(native_temp.constData());
        throw Error(what.arg(QFileInfo(path).filePath(), error_text(code)));
    };

    if (replacing) {
        // Owner first: changing it clears the set-id bits that the mode restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd, old.st_uid, old.st_gid);
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            fail(QStringLiteral("Cannot save to %1: %2"), errno);
    }

    // 2. The content.
    if ((error = injected(Step::write, temp)) || (!write_all(fd, bytes) && (error = errno)))
        fail(QStringLiteral("Cannot write %1: %2"), error);

    // 3. On disk before it takes the destination's place.
    if ((error = injected(Step::flush, temp)) || (::fsync(fd) != 0 && (error = errno)))
        fail(QStringLiteral("Cannot write %1: %2"), error);
    const int closing = ::close(fd);
    fd = -1;
    if (closing != 0)
        fail(QStringLiteral("Cannot write %1: %2"), errno);

    // 4. One rename: the destination holds either its old or its new content.
    if ((error = injected(Step::rename, temp))
        || (::rename(native_temp.constData(), native_target.constData()) != 0 && (error = errno)))
        fail(QStringLiteral("Cannot replace %1: %2"), error);
    sync_directory(directory);
}

} // namespace file_ops
