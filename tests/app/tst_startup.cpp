// Start-up's icon lookup, the shipped icon file, and the installed layout in
// which the program finds that icon beside its executable.

#include "app/pdf_reader.h"
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

namespace {

const QString icon_name = QStringLiteral("pdficon.ico");

QString shipped_icon()
{
    // Built from the path of this source file: two levels up from tests/app is the project's root.
    // The tests therefore need the source tree to be present where it was compiled.
    return QFileInfo(QStringLiteral(__FILE__)).dir().absoluteFilePath(QStringLiteral("../../resources/pdficon.ico"));
}

// Removes a file or directory named pdficon.ico from `directory` when it goes
// out of scope.
struct Remove
{
    // Can be any path, not just an icon: the install test hands over a whole directory tree. A
    // path that does not exist does no harm, as the result of the removal is ignored.
    QString path;
    ~Remove()
    {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
};

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void icon_lookup_data();
    void icon_lookup();
    void data_directory_holds_the_executable();
    void application_icon_from_the_data_directory();
    void shipped_icon_decodes();
    void install_puts_the_icon_beside_the_program();
};

// What sits at <dir>/pdficon.ico, and whether the lookup takes it.
void TestStartup::icon_lookup_data()
{
    // "kind" selects the branch that prepares the directory in icon_lookup(). "missing" has no
    // branch there, so nothing is created for it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("found");

    QTest::newRow("icon file") << "icon" << true;
    QTest::newRow("empty file: content is not checked") << "empty" << true;
    QTest::newRow("nothing") << "missing" << false;
    QTest::newRow("directory of that name") << "directory" << false;
    // Links are judged by what they lead to: a file counts, while a directory or a missing target
    // does not.
    QTest::newRow("symbolic link to the icon") << "link to file" << true;
    QTest::newRow("symbolic link to a directory") << "link to directory" << false;
    QTest::newRow("dangling symbolic link") << "dangling link" << false;
    QTest::newRow("other case only: PDFICON.ICO") << "upper case" << false;
}

void TestStartup::icon_lookup()
{
    QFETCH(QString, kind);
    QFETCH(bool, found);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(icon_name);
    // Created for each row, also those without a link. It holds link targets apart from the icon's
    // own place, so only the link itself bears the icon's name.
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));

    if (kind == "icon") {
        QVERIFY(QFile::copy(shipped_icon(), path));
    } else if (kind == "empty") {
        // Opening for writing creates the file, and leaving the branch closes it with zero bytes.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == "directory") {
        QVERIFY(QDir(dir.path()).mkdir(icon_name));
    } else if (kind == "link to file") {
        QVERIFY(QFile::copy(shipped_icon(), elsewhere + "/real.ico"));
        // The first argument is the target and the second the link that is created.
        QVERIFY(QFile::link(elsewhere + "/real.ico", path));
    } else if (kind == "link to directory") {
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == "dangling link") {
        // Nothing creates gone.ico, so the link leads nowhere.
        QVERIFY(QFile::link(elsewhere + "/gone.ico", path));
    } else if (kind == "upper case") {
        QVERIFY(QFile::copy(shipped_icon(), dir.filePath(QStringLiteral("PDFICON.ICO"))));
    }

    // absoluteFilePath() does not resolve links. In the "link to file" row the answer must
    // therefore be the link's own path, not that of real.ico. When nothing usable is there, the
    // answer is an empty string.
    const QString result = icon_path_in(dir.path());
    if (found)
        QCOMPARE(QFileInfo(result).absoluteFilePath(), QFileInfo(path).absoluteFilePath());
    else
        QCOMPARE(result, QString());
}

void TestStartup::data_directory_holds_the_executable()
{
    const QString directory = data_directory();
    QVERIFY(QDir::isAbsolutePath(directory));
    // Looks for this test's own executable by file name, which ties the directory to the running
    // program rather than to the working directory.
    QVERIFY(QFileInfo::exists(QDir(directory).filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName())));
}

// The data directory of this test is its own build directory: nothing there
// or a directory of that name leaves the default icon; the icon file is used.
void TestStartup::application_icon_from_the_data_directory()
{
    const QString path = QDir(data_directory()).filePath(icon_name);
    // Declared first so that it lives to the end of the test and clears the path even when a check
    // returns early.
    const Remove cleanup{path};
    {
        // Destroyed at the closing brace, so it deletes at once whatever an earlier, interrupted
        // run left behind.
        const Remove stale{path};
    }
    QVERIFY(!QFileInfo::exists(path));

    // An icon's cache key changes when another icon is set, so equal keys mean that the call left
    // it alone. This also works if no icon was set to begin with.
    const QIcon before = QApplication::windowIcon();
    apply_application_icon(*qApp);
    QCOMPARE(QApplication::windowIcon().cacheKey(), before.cacheKey());

    QVERIFY(QDir(data_directory()).mkdir(icon_name));
    apply_application_icon(*qApp);
    QCOMPARE(QApplication::windowIcon().cacheKey(), before.cacheKey());
    // The directory has to go before the next step, because QFile::copy() does not overwrite an
    // existing path.
    QVERIFY(QDir(path).removeRecursively());

    QVERIFY(QFile::copy(shipped_icon(), path));
    apply_application_icon(*qApp);
    const QIcon icon = QApplication::windowIcon();
    QVERIFY(icon.cacheKey() != before.cacheKey());
    // A file that could not be decoded would offer no sizes; this goes further than the changed
    // key.
    QVERIFY(!icon.availableSizes().isEmpty());

    // The main window sets no icon of its own and shows the application's.
    PDFLayoutTest window;
    QCOMPARE(window.windowIcon().cacheKey(), icon.cacheKey());
    // The icon belongs to the application object, which the remaining tests share, so the old one
    // is put back.
    QApplication::setWindowIcon(before);
}

// resources/pdficon.ico: a Windows icon with several square sizes, read by
// Qt's ICO plugin.
void TestStartup::shipped_icon_decodes()
{
    QFile file(shipped_icon());
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(shipped_icon()));
    const QByteArray bytes = file.readAll();
    // Guarantees that the header bytes 0 to 5 read below exist.
    QVERIFY(bytes.size() > 6);
    // ICONDIR: reserved 0, type 1 (icon), then the image count.
    QCOMPARE(quint8(bytes[0]) | quint8(bytes[1]) << 8, 0);
    QCOMPARE(quint8(bytes[2]) | quint8(bytes[3]) << 8, 1);
    // Two bytes, low one first: 7 and 0 give 7, while 0 and 1 would give 256. The cast to quint8
    // keeps bytes of 128 and above from turning negative.
    const int count = quint8(bytes[4]) | quint8(bytes[5]) << 8;
    QVERIFY(count >= 3);
    // The header takes 6 bytes and each directory entry 16, so three images need at least 54
    // bytes.
    QVERIFY(bytes.size() >= 6 + 16 * count);

    QImageReader reader(shipped_icon());
    // An empty format here would mean that no installed plugin recognises the file.
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), count);
    std::set<int> sides;
    for (int i = 0; i < count; ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        QVERIFY(image.hasAlphaChannel());
        sides.insert(image.width());
    }
    // The set drops duplicates, so equality with the count proves that no two images share a size.
    QCOMPARE(int(sides.size()), count);
    QVERIFY(sides.count(16) && sides.count(32) && sides.count(256));

    const QIcon icon(shipped_icon());
    QVERIFY(!icon.isNull());
    QCOMPARE(int(icon.availableSizes().size()), count);
    // An image of exactly this size is in the file, so none has to be scaled for it.
    const QPixmap small = icon.pixmap(16, 16);
    QCOMPARE(small.size(), QSize(16, 16));
}

// `cmake --install` of this build tree: the executable and the icon share a
// directory under the prefix, and bin/pdfstamp is a script that starts the
// executable there (where a running program finds itself), by a path
// relative to its own place.
void TestStartup::install_puts_the_icon_beside_the_program()
{
    // The tests run from a directory directly below the build root, so one level up is the root.
    const QDir build(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("..")));
    // Either file missing means that there is nothing to install from, and the test is skipped
    // instead of failing.
    if (!build.exists(QStringLiteral("CMakeCache.txt")) || !build.exists(QStringLiteral("bin/pdfstamp")))
        QSKIP("not run from a CMake build tree with the program built");
    const QString cmake = QStandardPaths::findExecutable(QStringLiteral("cmake"));
    if (cmake.isEmpty())
        QSKIP("cmake not on PATH");

    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QProcess install;
    // Merging the channels puts error output into readAll(), which supplies the failure message
    // below.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(cmake, {QStringLiteral("--install"), build.absolutePath(), QStringLiteral("--prefix"), prefix.path()});
    // Allows one minute; it also returns false if the process could not be started.
    QVERIFY(install.waitForFinished(60000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());

    const QFileInfo starter(prefix.filePath(QStringLiteral("bin/pdfstamp")));
    QVERIFY(starter.isFile() && starter.isExecutable() && !starter.isSymLink());
    QFile script(starter.filePath());
    QVERIFY(script.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(script.readAll());
    QVERIFY(text.startsWith(QLatin1String("#!/bin/sh\n")));
    // Captures the relative path between the starter's own directory and the closing quote. The
    // class [^"$] admits no further shell expansion in it, so captured(1) can be resolved here
    // without a shell.
    const QRegularExpressionMatch target =
        QRegularExpression(QStringLiteral("\\nexec \"\\$\\(dirname \"\\$\\(readlink -f \"\\$0\"\\)\"\\)/([^\"$]+)\" \"\\$@\"\\n")).match(text);
    QVERIFY2(target.hasMatch(), qPrintable(text));
    // Resolved against the starter's directory, just as the script does with dirname.
    const QFileInfo program(QDir(starter.absolutePath()).absoluteFilePath(target.captured(1)));
    QVERIFY(program.isFile());
    QVERIFY(program.isExecutable());
    QCOMPARE(program.fileName(), QStringLiteral("pdfstamp"));
    // Both sides are canonical because the temporary directory may itself be reached through a
    // link. The added slash stops a sibling whose name merely begins with the prefix from
    // matching.
    QVERIFY(program.canonicalFilePath().startsWith(QDir(prefix.path()).canonicalPath() + "/"));
    // The two calls both yield directories here, so this says that the executable does not lie in
    // bin itself.
    QVERIFY(program.canonicalPath() != QFileInfo(starter.absolutePath()).canonicalFilePath());

    const QString icon = icon_path_in(program.canonicalPath());
    QVERIFY(!icon.isEmpty());
    QFile installed(icon), shipped(shipped_icon());
    QVERIFY(installed.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
    QCOMPARE(installed.readAll(), shipped.readAll());

    // The path stays valid when the whole prefix moves.
    const QString moved = prefix.path() + QStringLiteral("-moved");
    QVERIFY(QDir().rename(prefix.path(), moved));
    // After the rename the QTemporaryDir's own path is gone and its clean-up would miss the tree,
    // so the new place is removed separately.
    const Remove cleanup{moved};
    QVERIFY(QFileInfo(QDir(moved + QStringLiteral("/bin")).absoluteFilePath(target.captured(1))).isExecutable());
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
