// Build-time tool: writes every image of a Windows icon file as a PNG into an
// icon theme tree, <theme dir>/<w>x<h>/apps/<name>.png, so the installed theme
// icons are exactly the sizes the icon file holds.
//
//   icon_sizes <icon.ico> <theme dir> <name>
//
// The theme directory is emptied first, so a size dropped from the icon file
// does not linger. Exits non-zero, with a message, when the file cannot be read,
// holds no image, holds a non-square image or two images of one size.

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        err << "usage: icon_sizes <icon.ico> <theme dir> <name>\n";
        return 2;
    }
    const QString &icon = args[1];
    const QString &theme = args[2];
    const QString &name = args[3];

    QImageReader reader(icon, "ico");
    if (!reader.canRead()) {
        err << icon << ": not an icon file Qt can read (" << reader.errorString() << ")\n";
        return 1;
    }
    if (!QDir(theme).removeRecursively() || !QDir().mkpath(theme)) {
        err << theme << ": cannot empty the directory\n";
        return 1;
    }

    const int count = reader.imageCount();
    QSet<int> sizes;
    for (int i = 0; i < count; ++i) {
        if (!reader.jumpToImage(i)) {
            err << icon << ": cannot reach image " << i << "\n";
            return 1;
        }
        const QImage image = reader.read();
        if (image.isNull()) {
            err << icon << ": image " << i << ": " << reader.errorString() << "\n";
            return 1;
        }
        if (image.width() != image.height()) {
            err << icon << ": image " << i << " is " << image.width() << "x" << image.height()
                << ", not square\n";
            return 1;
        }
        if (sizes.contains(image.width())) {
            err << icon << ": two images of " << image.width() << " pixels\n";
            return 1;
        }
        sizes.insert(image.width());
        const QString size = QStringLiteral("%1x%1").arg(image.width());
        const QString dir = QDir(theme).filePath(size + QStringLiteral("/apps"));
        const QString png = QDir(dir).filePath(name + QStringLiteral(".png"));
        if (!QDir().mkpath(dir) || !image.save(png, "PNG")) {
            err << png << ": cannot write\n";
            return 1;
        }
    }
    if (sizes.isEmpty()) {
        err << icon << ": no image\n";
        return 1;
    }
    return 0;
}
