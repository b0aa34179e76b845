#include "annotations/signature_canvas.h"

#include <QMouseEvent>
#include <QPainter>

SignatureCanvas::SignatureCanvas(QWidget *parent) : QWidget(parent)
{
    setFixedSize(240, 120);
    setStyleSheet(QStringLiteral("background:white;"));
}

void SignatureCanvas::clear() {}
void SignatureCanvas::draw_strokes(QPainter &) const {}
std::optional<QImage> SignatureCanvas::signature_image() const { return std::nullopt; }
void SignatureCanvas::mousePressEvent(QMouseEvent *) {}
void SignatureCanvas::mouseMoveEvent(QMouseEvent *) {}
void SignatureCanvas::mouseReleaseEvent(QMouseEvent *) {}
void SignatureCanvas::paintEvent(QPaintEvent *) {}
