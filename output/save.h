#pragma once

#include <QByteArray>
#include <QImage>

// The PNG encoding of a signature image, alpha channel included (Qt's PNG
// writer, default quality).
QByteArray signature_png(const QImage &image);
