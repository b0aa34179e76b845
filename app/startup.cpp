/*
 * Sets the default window icon from a file beside the executable, or leaves it alone without one.
 * The QApplication must exist before the directory is asked for.
 */
#include "app/startup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

QString data_directory()
{
    return QCoreApplication::applicationDirPath();
}

QString icon_path_in(const QString &directory)
{
    const QString path = QDir(directory).filePath(QStringLiteral("pdficon.ico"));
    return QFileInfo(path).isFile() ? path : QString();
}

void apply_application_icon(QApplication &app)
{
    const QString path = icon_path_in(data_directory());
    if (!path.isEmpty())
        app.setWindowIcon(QIcon(path));
}
