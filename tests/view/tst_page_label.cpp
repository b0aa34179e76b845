// The page view's pointer signals: only the left button counts, moves only
// while it is held, and the point is the event position rounded to a pixel.

#include "view/page_label.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QtTest>

namespace {

// A parent that counts the presses reaching it: QLabel's own press handling
// ignores the event, which Qt then hands on to the parent.
class Parent : public QWidget
{
public:
    // Goes up only for a press the child label has ignored or one aimed at this widget itself, so
    // it shows what the label passed on.
    int presses = 0;
    int releases = 0;

protected:
    // Neither handler calls ignore() or the base class, so the event stays accepted and travels no
    // further up.
    void mousePressEvent(QMouseEvent *) override { ++presses; }
    void mouseReleaseEvent(QMouseEvent *) override { ++releases; }
};

} // namespace

class TestPageLabel : public QObject
{
    Q_OBJECT

private slots:
    // QtTest does not run a slot ending in _data as a test: it fills the table for the slot of the
    // same name, which then runs once per row.
    void synthetic_events_data();
    void synthetic_events();
    void real_pointer_drag();
    void real_pointer_without_left_button();
    void label_handling_runs_after_the_signal();
    void mouse_tracking_stays_off();
};

// One event sent straight to the label; what it emits.
void TestPageLabel::synthetic_events_data()
{
    QTest::addColumn<int>("type");
    // button is the one that caused the event, buttons the set held once it has happened: a press
    // includes its own button, a release no longer does, and a move has no causing button.
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QPointF>("position");
    QTest::addColumn<QString>("signal");   // "" for none
    // Read only when a signal is expected; the other rows leave it null.
    QTest::addColumn<QPoint>("point");

    const int press = QEvent::MouseButtonPress, move = QEvent::MouseMove, release = QEvent::MouseButtonRelease;
    const int none = Qt::NoButton, left = Qt::LeftButton, right = Qt::RightButton, middle = Qt::MiddleButton;
    // 10.4 goes down to 10 and 20.6 up to 21, so plain truncation, giving 10,20, would fail this
    // row.
    QTest::newRow("left press") << press << left << left << QPointF(10.4, 20.6) << "pressed" << QPoint(10, 21);
    QTest::newRow("left press, rounded up") << press << left << left << QPointF(99.7, 0.2) << "pressed"
                                            << QPoint(100, 0);
    QTest::newRow("left press, right held too") << press << left << (left | right) << QPointF(3, 4) << "pressed"
                                                << QPoint(3, 4);
    QTest::newRow("right press") << press << right << right << QPointF(10, 20) << "" << QPoint();
    // The left button is held but did not cause this press, so a check of buttons alone would emit
    // here.
    QTest::newRow("right press, left held") << press << right << (left | right) << QPointF(10, 20) << ""
                                            << QPoint();
    QTest::newRow("middle press") << press << middle << middle << QPointF(10, 20) << "" << QPoint();
    // A move carries NoButton as its cause, so the held left button can be found only in buttons.
    QTest::newRow("move, left held") << move << none << left << QPointF(5.49, 7.51) << "moved" << QPoint(5, 8);
    QTest::newRow("move, left and right held") << move << none << (left | right) << QPointF(1, 2) << "moved"
                                               << QPoint(1, 2);
    // The point is outside the 400 by 560 label on both axes and must come through unclamped. -3.6
    // becomes -4, where truncation would give -3.
    QTest::newRow("move outside, left held") << move << none << left << QPointF(-3.6, 700.2) << "moved"
                                             << QPoint(-4, 700);
    QTest::newRow("move, no button") << move << none << none << QPointF(5, 7) << "" << QPoint();
    QTest::newRow("move, right held") << move << none << right << QPointF(5, 7) << "" << QPoint();
    // On its own release the left button is already gone from buttons, so the release can be told
    // only by button.
    QTest::newRow("left release") << release << left << none << QPointF(30.51, 40.49) << "released"
                                  << QPoint(31, 40);
    QTest::newRow("left release, right still held") << release << left << right << QPointF(3, 4) << "released"
                                                    << QPoint(3, 4);
    QTest::newRow("right release") << release << right << none << QPointF(30, 40) << "" << QPoint();
    QTest::newRow("right release, left still held") << release << right << left << QPointF(30, 40) << ""
                                                    << QPoint();
}

void TestPageLabel::synthetic_events()
{
    QFETCH(int, type);
    QFETCH(int, button);
    QFETCH(int, buttons);
    QFETCH(QPointF, position);
    QFETCH(QString, signal);
    QFETCH(QPoint, point);

    // The label is never shown: an event handed straight to it needs no window on screen.
    PDFPageLabel label(QStringLiteral("Open a PDF file"));
    label.resize(400, 560);
    QSignalSpy pressed(&label, &PDFPageLabel::pressed);
    QSignalSpy moved(&label, &PDFPageLabel::moved);
    QSignalSpy released(&label, &PDFPageLabel::released);

    QMouseEvent event(QEvent::Type(type), position, label.mapToGlobal(position), Qt::MouseButton(button),
                      Qt::MouseButtons(buttons), Qt::NoModifier);
    // Delivery is synchronous, so the spies hold their final counts when this returns.
    QApplication::sendEvent(&label, &event);

    // Each row checks all three spies, so a signal emitted beside the expected one fails as well.
    const QHash<QString, QSignalSpy *> spies = {{"pressed", &pressed}, {"moved", &moved}, {"released", &released}};
    for (auto it = spies.cbegin(); it != spies.cend(); ++it) {
        const int expected = it.key() == signal ? 1 : 0;
        QVERIFY2(it.value()->count() == expected, qPrintable(it.key()));
    }
    // For a name not in the hash value() returns a null pointer, so the point is read only when
    // the row names a signal.
    if (!signal.isEmpty())
        QCOMPARE(spies.value(signal)->at(0).at(0).toPoint(), point);
}

// Press, two moves and release with the left button through Qt's input path:
// one signal per event, each with its point.
void TestPageLabel::real_pointer_drag()
{
    PDFPageLabel label(QStringLiteral("Open a PDF file"));
    label.setFixedSize(400, 560);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy pressed(&label, &PDFPageLabel::pressed);
    QSignalSpy moved(&label, &PDFPageLabel::moved);
    QSignalSpy released(&label, &PDFPageLabel::released);

    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(50, 60));
    // mouseMove takes no button: QTest reports the one pressed before as still held, which is what
    // makes these moves count.
    QTest::mouseMove(&label, QPoint(55, 66));
    QTest::mouseMove(&label, QPoint(70, 90));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(71, 91));

    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).toPoint(), QPoint(50, 60));
    QCOMPARE(moved.count(), 2);
    QCOMPARE(moved.at(0).at(0).toPoint(), QPoint(55, 66));
    QCOMPARE(moved.at(1).at(0).toPoint(), QPoint(70, 90));
    QCOMPARE(released.count(), 1);
    // One pixel off the last move on each axis, so a release that repeated the move's point would
    // be caught.
    QCOMPARE(released.at(0).at(0).toPoint(), QPoint(71, 91));
}

// The right button, and moves with no button held, emit nothing.
void TestPageLabel::real_pointer_without_left_button()
{
    PDFPageLabel label(QStringLiteral("Open a PDF file"));
    label.setFixedSize(400, 560);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy pressed(&label, &PDFPageLabel::pressed);
    QSignalSpy moved(&label, &PDFPageLabel::moved);
    QSignalSpy released(&label, &PDFPageLabel::released);

    QTest::mouseMove(&label, QPoint(10, 10));
    QTest::mouseMove(&label, QPoint(20, 30));
    QTest::mousePress(&label, Qt::RightButton, {}, QPoint(40, 40));
    // A button is held during this move, unlike the two above, but it is the wrong one.
    QTest::mouseMove(&label, QPoint(45, 45));
    QTest::mouseRelease(&label, Qt::RightButton, {}, QPoint(50, 50));
    QTest::mouseClick(&label, Qt::MiddleButton, {}, QPoint(60, 60));

    QCOMPARE(pressed.count(), 0);
    QCOMPARE(moved.count(), 0);
    QCOMPARE(released.count(), 0);
}

// The signal's receiver runs before QLabel's own handling, which ignores the
// press so that it travels on to the parent.
void TestPageLabel::label_handling_runs_after_the_signal()
{
    Parent parent;
    // The parent owns the label and deletes it when the test function ends.
    auto *label = new PDFPageLabel(QStringLiteral("Open a PDF file"), &parent);
    label->setGeometry(10, 10, 100, 100);
    parent.resize(200, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    // -1 tells a receiver that never ran from one that ran and saw no presses.
    int presses_seen_by_receiver = -1;
    // Sender and context live in the same thread, so the lambda runs inside the emit and reads the
    // parent's count at that very moment.
    connect(label, &PDFPageLabel::pressed, label, [&] { presses_seen_by_receiver = parent.presses; });
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(20, 20));
    // 0 here and 1 on the next line together fix the order: first the signal, then the parent.
    QCOMPARE(presses_seen_by_receiver, 0);
    QCOMPARE(parent.presses, 1);
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(parent.releases, 1);

    // A right press emits nothing but still reaches QLabel's handling.
    QTest::mousePress(label, Qt::RightButton, {}, QPoint(20, 20));
    QCOMPARE(parent.presses, 2);
    QTest::mouseRelease(label, Qt::RightButton, {}, QPoint(20, 20));
}

void TestPageLabel::mouse_tracking_stays_off()
{
    PDFPageLabel label(QStringLiteral("x"));
    // With tracking off Qt sends a widget moves only while some button is down.
    QVERIFY(!label.hasMouseTracking());
    QCOMPARE(label.text(), QStringLiteral("x"));
}

// Supplies main() with the application object that widgets need; the moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestPageLabel)
#include "tst_page_label.moc"
