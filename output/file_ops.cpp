#include "output/file_ops.h"

#include "output/native_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

// The whole file behind `fd`, from its start.
bool read_all(int fd, QByteArray &out)
{
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return false;
    out.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t got = ::pread(fd, out.data() + done, size_t(out.size() - done), off_t(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (got == 0) {
            errno = EIO;
            return false;
        }
        done += got;
    }
    return true;
}

// Makes the rename itself durable; a failure here changes nothing the user
// could act on, so it is not reported.
void sync_directory(const QString &directory)
{
    const int fd = ::open(native_path(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

bool is_temp_name(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..*-[A-Za-z0-9]{8}\\.tmp\\.pdf$"),
                                            QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(name).hasMatch();
}

void remove_stale_temps(const QString &directory)
{
    QDir dir(directory);
    const QStringList names =
        dir.entryList(QStringList{QStringLiteral(".*.tmp.pdf")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (!is_temp_name(name))
            continue;
        const QByteArray native = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened{};
        struct stat named{};
        // A save that is still running holds its lock; the file is removed
        // only while the name still leads to the file that was locked.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::lstat(native.constData(), &named) == 0 && named.st_dev == opened.st_dev
            && named.st_ino == opened.st_ino)
            ::unlink(native.constData());
        ::close(fd);
    }
}

void replace_file(const QString &path, const QByteArray &bytes, const Check &check)
{
    const QString target = resolve_links(path);
    const QString directory = QFileInfo(target).absolutePath();
    // A name that is not valid UTF-8 (shown by Qt with U+FFFD) is found by
    // its bytes, so that saving over such a file replaces it.
    const QByteArray native_target = native_path(target);
    const QByteArray native_directory = native_path(directory);

    struct stat old{};
    const bool replacing = ::stat(native_target.constData(), &old) == 0;

    remove_stale_temps(directory);

    // The name a temporary file gets: new, in the destination's directory.
    QString temp;
    QByteArray native_temp;
    const auto next_name = [&] {
        const QString name = temp_prefix(target) + random_tag() + temp_suffix;
        temp = directory + QLatin1Char('/') + name;
        native_temp = native_directory + '/' + QFile::encodeName(name);
    };

    // 1. A new file of our own: unnamed where the file system allows it,
    // otherwise created exclusively under a new name (never an existing
    // file). Mode 0666 lets the umask decide, as for any new file.
    int fd = -1;
    bool named = false;
    QString reach;  // a path that reaches the file, for the test seam
    int error = injected(Step::create_temp, QString());
    if (!error && !injected(Step::unnamed_temp, QString()) && ::access("/proc/self/fd", X_OK) == 0) {
        fd = ::open(native_directory.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0)
            reach = QStringLiteral("/proc/self/fd/%1").arg(fd);
    }
    for (int attempt = 0; !error && fd < 0; ++attempt) {
        next_name();
        fd = ::open(native_temp.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            named = true;
            reach = temp;
        } else if (errno != EEXIST || attempt == 99) {
            error = errno;
        }
    }
    if (error)
        throw Error(QStringLiteral("Cannot create a temporary file in %1: %2").arg(directory, error_text(error)));
    // Held until the file has taken the destination's place or is gone, so
    // that no other save takes it for a stale one.
    (void)::flock(fd, LOCK_EX);

    const auto discard = [&] {
        if (named)
            ::unlink(native_temp.constData());
        ::close(fd);
    };
    auto fail = [&](const QString &what, int code) {
        discard();
        throw Error(what.arg(QFileInfo(path).filePath(), error_text(code)));
    };

    if (replacing) {
        // Owner first: changing it clears the set-id bits that the mode restores.
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            // Only root may give a file away: otherwise the copy stays the
            // user's, which is no reason to refuse the save.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            }
        }
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            fail(QStringLiteral("Cannot save to %1: %2"), errno);
    }

    // 2. The content.
    if ((error = injected(Step::write, reach)) || (!write_all(fd, bytes) && (error = errno)))
        fail(QStringLiteral("Cannot write %1: %2"), error);

    // 3. On disk before it takes the destination's place.
    if ((error = injected(Step::flush, reach)) || (::fsync(fd) != 0 && (error = errno)))
        fail(QStringLiteral("Cannot write %1: %2"), error);

    // 4. What the file holds is what takes the destination's place: it is
    // read back and checked.
    if (check) {
        bool read = false;
        int read_error = 0;
        try {
            QByteArray written;
            read = read_all(fd, written);
            read_error = errno;
            if (read)
                check(written);
        } catch (...) {
            discard();
            throw;
        }
        if (!read)
            fail(QStringLiteral("Cannot read back %1: %2"), read_error);
    }

    // 5. An unnamed file gets its name now, just before the rename.
    if (!named) {
        error = injected(Step::link, reach);
        for (int attempt = 0; !error && !named; ++attempt) {
            next_name();
            if (::linkat(AT_FDCWD, QFile::encodeName(reach).constData(), AT_FDCWD, native_temp.constData(),
                         AT_SYMLINK_FOLLOW)
                == 0)
                named = true;
            else if (errno != EEXIST || attempt == 99)
                error = errno;
        }
        if (error)
            fail(QStringLiteral("Cannot write %1: %2"), error);
    }

    // 6. One rename: the destination holds either its old or its new content.
    if ((error = injected(Step::rename, temp))
        || (::rename(native_temp.constData(), native_target.constData()) != 0 && (error = errno)))
        fail(QStringLiteral("Cannot replace %1: %2"), error);
    // The content was flushed and read back before the rename, so closing
    // can no longer lose it.
    ::close(fd);
    sync_directory(directory);
}

} // namespace file_ops
