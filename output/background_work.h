#pragma once

// Long output work (building and writing a flattened copy, sending it to a
// printer) on a thread of its own, while the window goes on repainting.

#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>

class PDFLayoutTest;

// What the work says of itself, read by the window while it runs, and the
// user's request to stop it. Shared by the two threads.
class WorkProgress
{
public:
    // The text the window shows, e.g. "Saving: checking the written file".
    void report(const QString &text);
    QString text() const;

    // Whether the user may still cancel; work that reaches the point after
    // which nothing can be taken back says so with cancellable(false).
    void set_cancellable(bool cancellable) { may_cancel = cancellable; }
    bool cancellable() const { return may_cancel; }

    void cancel() { cancel_requested = true; }
    // Throws Cancelled when the user cancelled while that was still allowed.
    void stop_if_cancelled() const;

private:
    mutable std::mutex mutex;
    QString current;
    std::atomic<bool> may_cancel{false};
    std::atomic<bool> cancel_requested{false};
};

// Test seam: when set, called on the working thread with each text the work
// reports, once the window can show it; a test may hold the work there.
void set_progress_hook(std::function<void(const QString &text)> hook);

// The work ended because the user cancelled it.
class Cancelled : public std::runtime_error
{
public:
    Cancelled() : std::runtime_error("cancelled") {}
};

// Runs `work` on a new thread (with an engine::ThreadScope, so it may open
// and use documents of its own) and returns when it has ended, rethrowing
// what it threw. Meanwhile the GUI thread runs a local event loop: the
// window repaints and its timers run, a panel over the page area shows
// progress.text() with a "Cancel" button while progress.cancellable(), and
// the user's input to the window (pointer, keys, shortcuts, closing it) is
// held back, so that nothing the work was given can change under it.
void run_keeping_window_alive(PDFLayoutTest &window, WorkProgress &progress, const std::function<void()> &work);
