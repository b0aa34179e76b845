#include "output/background_work.h"

#include "app/pdf_reader.h"
#include "engine/engine.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <exception>
#include <system_error>
#include <thread>

namespace {

std::function<void(const QString &)> progress_hook;

} // namespace

void set_progress_hook(std::function<void(const QString &text)> hook)
{
    progress_hook = std::move(hook);
}

void WorkProgress::report(const QString &text)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        current = text;
    }
    if (progress_hook)
        progress_hook(text);
}

QString WorkProgress::text() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return current;
}

void WorkProgress::stop_if_cancelled() const
{
    if (cancel_requested && may_cancel)
        throw Cancelled();
}

namespace {

// Holds back the user's input to `window` while it lives, all but presses on
// `allowed` (the Cancel button).
class InputHold : public QObject
{
public:
    InputHold(QWidget *window, QWidget *allowed) : window(window), allowed(allowed) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            if (watched == window) {
                event->ignore();
                return true;
            }
            return false;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::Drop:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
            break;
        default:
            return false;
        }
        QWidget *widget = qobject_cast<QWidget *>(watched);
        if (!widget)
            if (auto *shortcut = qobject_cast<QShortcut *>(watched))
                widget = qobject_cast<QWidget *>(shortcut->parent());
        if (!widget || widget->window() != window)
            return false;
        if (allowed && (widget == allowed || allowed->isAncestorOf(widget)) && event->type() != QEvent::ShortcutOverride
            && event->type() != QEvent::Shortcut)
            return false;
        // An accepted override keeps the key from the window's shortcuts;
        // the key itself is then held back here.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        return true;
    }

private:
    QWidget *window;
    QWidget *allowed;
};

// The progress panel: a line of text and a "Cancel" button, over the bottom
// of the page area.
class ProgressPanel : public QFrame
{
public:
    ProgressPanel(QWidget *window, WorkProgress &progress) : QFrame(window), progress(progress)
    {
        setObjectName(QStringLiteral("outputProgress"));
        setFrameShape(QFrame::StyledPanel);
        setAutoFillBackground(true);
        auto *row = new QHBoxLayout(this);
        text = new QLabel(this);
        text->setObjectName(QStringLiteral("outputProgressText"));
        cancel = new QPushButton(QObject::tr("Cancel"), this);
        cancel->setObjectName(QStringLiteral("outputCancel"));
        row->addWidget(text, 1);
        row->addWidget(cancel);
        QObject::connect(cancel, &QPushButton::clicked, this, [this] {
            this->progress.cancel();
            cancel->setEnabled(false);
        });
        QObject::connect(&poll, &QTimer::timeout, this, [this] { update_text(); });
        poll.start(50);
        update_text();
        show();
        raise();
    }

    QPushButton *cancel = nullptr;

private:
    void update_text()
    {
        text->setText(progress.text());
        cancel->setVisible(progress.cancellable());
        const QWidget *window = parentWidget();
        const int width = std::min(480, window->width() - 40);
        resize(width, sizeHint().height());
        move((window->width() - width) / 2, window->height() - height() - 24);
    }

    WorkProgress &progress;
    QLabel *text = nullptr;
    QTimer poll;
};

} // namespace

void run_keeping_window_alive(PDFLayoutTest &window, WorkProgress &progress, const std::function<void()> &work)
{
    ProgressPanel panel(&window, progress);
    const InputHold hold(&window, panel.cancel);
    QEventLoop loop;
    std::exception_ptr failure;
    std::atomic<bool> finished{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                const engine::ThreadScope scope;
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            finished = true;
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        // The system refused a thread: the work is done here, the window
        // waiting for it, rather than not at all.
        work();
        return;
    }
    // The quit may have been posted before the loop runs; it is delivered
    // once it does. (The flag covers a loop that another nested loop ends.)
    while (!finished)
        loop.exec();
    worker.join();
    if (failure)
        std::rethrow_exception(failure);
}
