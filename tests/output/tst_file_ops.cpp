// Replacing a file when the saving process is killed: the destination keeps
// its old content, no temporary file outlives the kill where the file system
// has unnamed files, and where one is left (no unnamed files, or a kill in
// the moment between naming and the rename) the next save into the directory
// removes it, but never the temporary file of a save that is still running.

#include "output/file_ops.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(file_ops::Step)

namespace {

QStringList entries(const QString &directory)
{
    QStringList names = QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct HookReset
{
    ~HookReset() { file_ops::set_fault_hook({}); }
};

// Makes the hook refuse unnamed temporary files, as a file system without
// O_TMPFILE does, when `unnamed` is false.
int unnamed_allowed(bool unnamed, file_ops::Step at)
{
    return !unnamed && at == file_ops::Step::unnamed_temp ? EOPNOTSUPP : 0;
}

} // namespace

class FileOpsTest : public QObject
{
    Q_OBJECT

private slots:
    void temp_naming_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("ours");
        QTest::newRow("made for report.pdf") << ".report.pdf-Ab3dE5gH.tmp.pdf" << true;
        QTest::newRow("made for a name with dashes") << ".a-b-c.pdf-12345678.tmp.pdf" << true;
        QTest::newRow("the destination itself") << "report.pdf" << false;
        QTest::newRow("not hidden") << "report.pdf-Ab3dE5gH.tmp.pdf" << false;
        QTest::newRow("tag too short") << ".report.pdf-Ab3dE5g.tmp.pdf" << false;
        QTest::newRow("tag with a dot") << ".report.pdf-Ab3d.5gH.tmp.pdf" << false;
        QTest::newRow("other suffix") << ".report.pdf-Ab3dE5gH.tmp" << false;
    }
    void temp_naming()
    {
        QFETCH(QString, name);
        QFETCH(bool, ours);
        QCOMPARE(file_ops::is_temp_name(name), ours);
        const QString filter = file_ops::temp_name_filter(QStringLiteral("/tmp/report.pdf"));
        if (ours && name.startsWith(QStringLiteral(".report.pdf-")))
            QVERIFY(QDir::match(filter, name));
    }

    // While the content is written, an unnamed temporary file has no entry
    // in the directory; without unnamed files a named one is there.
    void unnamed_while_written_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed temporary file") << true;
        QTest::newRow("named temporary file") << false;
    }
    void unnamed_while_written()
    {
        QFETCH(bool, unnamed);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.pdf"));
        QStringList during;
        const HookReset reset;
        file_ops::set_fault_hook([&](file_ops::Step at, const QString &) {
            if (at == file_ops::Step::flush)
                during = entries(dir.path());
            return unnamed_allowed(unnamed, at);
        });
        file_ops::replace_file(target, "new content");
        QCOMPARE(read(target), QByteArray("new content"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("out.pdf")});
        if (unnamed && !during.isEmpty() && file_ops::is_temp_name(during.value(0)))
            QSKIP("this file system has no unnamed files (O_TMPFILE)");
        QCOMPARE(during.size(), unnamed ? 0 : 1);
        if (!unnamed)
            QVERIFY(file_ops::is_temp_name(during[0]));
    }

    // A child process saves and is killed (SIGKILL) just before a step.
    // The destination holds its old content. What the kill leaves, the next
    // save into the directory (of another file) removes.
    void killed_save_data()
    {
        QTest::addColumn<file_ops::Step>("step");
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<bool>("leaves_nothing");  // before any later save
        QTest::newRow("unnamed, killed writing") << file_ops::Step::write << true << true;
        QTest::newRow("unnamed, killed before the flush") << file_ops::Step::flush << true << true;
        QTest::newRow("unnamed, killed before naming") << file_ops::Step::link << true << true;
        QTest::newRow("unnamed, killed before the rename") << file_ops::Step::rename << true << false;
        QTest::newRow("named, killed writing") << file_ops::Step::write << false << false;
        QTest::newRow("named, killed before the flush") << file_ops::Step::flush << false << false;
        QTest::newRow("named, killed before the rename") << file_ops::Step::rename << false << false;
    }
    void killed_save()
    {
        QFETCH(file_ops::Step, step);
        QFETCH(bool, unnamed);
        QFETCH(bool, leaves_nothing);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(fixtures::write_file(target, "old content"));
        const QByteArray big(4 << 20, 'x');

        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            file_ops::set_fault_hook([step, unnamed](file_ops::Step at, const QString &) {
                if (at == step)
                    ::kill(::getpid(), SIGKILL);
                return unnamed_allowed(unnamed, at);
            });
            try {
                file_ops::replace_file(target, big);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, "the save was not killed");

        QCOMPARE(read(target), QByteArray("old content"));
        const QStringList left = entries(dir.path());
        if (leaves_nothing && left.size() > 1 && file_ops::is_temp_name(left.value(0)))
            QSKIP("this file system has no unnamed files (O_TMPFILE)");
        if (leaves_nothing) {
            QCOMPARE(left, QStringList{QStringLiteral("report.pdf")});
        } else {
            QCOMPARE(left.size(), 2);
            QVERIFY(file_ops::is_temp_name(left[0]));
        }

        file_ops::replace_file(dir.filePath(QStringLiteral("other.pdf")), "other content");
        QCOMPARE(entries(dir.path()), QStringList({QStringLiteral("other.pdf"), QStringLiteral("report.pdf")}));
        QCOMPARE(read(target), QByteArray("old content"));
    }

    // The temporary file of a save that is still running (it holds the
    // file's lock) is left alone; once no one holds it, it is removed.
    void running_save_keeps_its_temporary()
    {
        QTemporaryDir dir;
        const QString running = dir.filePath(QStringLiteral(".report.pdf-Ab3dE5gH.tmp.pdf"));
        QVERIFY(fixtures::write_file(running, "half written"));
        const int fd = ::open(QFile::encodeName(running).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX), 0);

        file_ops::replace_file(dir.filePath(QStringLiteral("other.pdf")), "content");
        QVERIFY(QFile::exists(running));
        ::close(fd);
        file_ops::replace_file(dir.filePath(QStringLiteral("other.pdf")), "content");
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("other.pdf")});
    }

    // Another save's clean-up, run while this save has its temporary file
    // named (the whole write without unnamed files, the moment before the
    // rename with them), leaves it alone: the save completes.
    void cleanup_during_a_save_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<file_ops::Step>("step");
        QTest::newRow("named, while writing") << false << file_ops::Step::write;
        QTest::newRow("named, before the rename") << false << file_ops::Step::rename;
        QTest::newRow("unnamed, before the rename") << true << file_ops::Step::rename;
    }
    void cleanup_during_a_save()
    {
        QFETCH(bool, unnamed);
        QFETCH(file_ops::Step, step);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(fixtures::write_file(target, "old content"));
        const HookReset reset;
        bool ran = false;
        file_ops::set_fault_hook([&](file_ops::Step at, const QString &) {
            if (at == step) {
                file_ops::remove_stale_temps(dir.path());
                ran = true;
            }
            return unnamed_allowed(unnamed, at);
        });
        file_ops::replace_file(target, "new content");
        QVERIFY(ran);
        QCOMPARE(read(target), QByteArray("new content"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("report.pdf")});
    }

    // Only regular files of the temporary files' naming are removed.
    void leaves_what_is_not_its_own()
    {
        QTemporaryDir dir;
        const QStringList kept{QStringLiteral(".notes-Ab3dE5gH.tmp"), QStringLiteral("report.pdf"),
                               QStringLiteral("x-Ab3dE5gH.tmp.pdf")};
        for (const QString &name : kept)
            QVERIFY(fixtures::write_file(dir.filePath(name), "mine"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral(".dir.pdf-Ab3dE5gH.tmp.pdf")));
        QVERIFY(QFile::link(QStringLiteral("report.pdf"), dir.filePath(QStringLiteral(".link.pdf-Ab3dE5gH.tmp.pdf"))));
        file_ops::replace_file(dir.filePath(QStringLiteral("out.pdf")), "content");
        QStringList expected = kept + QStringList{QStringLiteral(".dir.pdf-Ab3dE5gH.tmp.pdf"),
                                                  QStringLiteral(".link.pdf-Ab3dE5gH.tmp.pdf"), QStringLiteral("out.pdf")};
        expected.sort();
        QCOMPARE(entries(dir.path()), expected);
    }

    // A check that throws stops the replacement before the rename: the
    // destination keeps its content, no temporary file remains, and the
    // check saw exactly the bytes written.
    void failed_check_replaces_nothing_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed temporary file") << true;
        QTest::newRow("named temporary file") << false;
    }
    void failed_check_replaces_nothing()
    {
        QFETCH(bool, unnamed);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("report.pdf"));
        QVERIFY(fixtures::write_file(target, "old content"));
        const HookReset reset;
        file_ops::set_fault_hook([unnamed](file_ops::Step at, const QString &) { return unnamed_allowed(unnamed, at); });
        QByteArray seen;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 file_ops::replace_file(target, "new content", [&seen](const QByteArray &written) {
                                     seen = written;
                                     throw std::runtime_error("refused");
                                 }));
        QCOMPARE(seen, QByteArray("new content"));
        QCOMPARE(read(target), QByteArray("old content"));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("report.pdf")});
    }
};

QTEST_GUILESS_MAIN(FileOpsTest)
#include "tst_file_ops.moc"
