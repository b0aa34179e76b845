#pragma once

#include <QString>

class QApplication;

// The directory the program's data files live in: the one holding the
// executable, both in the build tree and once installed.
QString data_directory();

// The path of `pdficon.ico` in `directory` when that names an existing regular
// file (symbolic links followed), otherwise an empty string.
QString icon_path_in(const QString &directory);

// Makes the icon in the data directory, if there is one, the application's
// default window icon.
void apply_application_icon(QApplication &app);
