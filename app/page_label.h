#pragma once

#include <QLabel>
#include <QPoint>

// The page view: a label that reports left-button pointer activity in its own
// pixel coordinates.
class PDFPageLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PDFPageLabel(const QString &text, QWidget *parent = nullptr);

signals:
    void pressed(QPoint pos);
    void moved(QPoint pos);
    void released(QPoint pos);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
