#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <optional>

class QPainter;

// The signature pad: a 240 × 120 white surface that records mouse strokes and
// hands out a cropped, transparent image of them.
class SignatureCanvas : public QWidget
{
    Q_OBJECT

public:
    using Stroke = QList<QPoint>;

    explicit SignatureCanvas(QWidget *parent = nullptr);

    // Paints every stroke, the one in progress included, with the signature pen.
    void draw_strokes(QPainter &painter) const;

    // A new image of the finished strokes (QImage::Format_ARGB32, transparent
    // where there is no ink), or nothing when no stroke is finished.
    std::optional<QImage> signature_image() const;

    QList<Stroke> strokes;
    Stroke active;

public slots:
    void clear();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The pad pixels an image of `strokes` covers: the points' bounds with a margin
// of 5 before and 6 after them, cut at the pad's edges, at least 1 × 1.
QRect signature_crop_rect(const QList<SignatureCanvas::Stroke> &strokes, QSize pad_size);
