#include "app/page_label.h"

#include <QMouseEvent>

PDFPageLabel::PDFPageLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void PDFPageLabel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit pressed(event->position().toPoint());
    QLabel::mousePressEvent(event);
}

void PDFPageLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton)
        emit moved(event->position().toPoint());
    QLabel::mouseMoveEvent(event);
}

void PDFPageLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit released(event->position().toPoint());
    QLabel::mouseReleaseEvent(event);
}
