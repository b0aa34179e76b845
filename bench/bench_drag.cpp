// One pointer move of a stamp drag on a text-heavy page at 150 %: the move
// handler re-renders the whole page with its overlays every time.

#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "offscreen_main.h"
#include "support/fixtures.h"
#include "view/page_label.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

// A letter page filled with 9-point text: 70 lines of about 110 characters,
// plus a few headings.
QByteArray text_heavy_pdf()
{
    fixtures::Page page;
    const QString words = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod "
                                         "tempor incididunt ut labore et dolore magna aliqua. ");
    for (int line = 0; line < 70; ++line)
        page.texts << fixtures::Text{36, 60.0 + line * 10.3, 9, words.left(110)};
    for (int heading = 0; heading < 4; ++heading)
        page.texts << fixtures::Text{36, 40.0 + heading * 190, 16, QStringLiteral("Section %1").arg(heading + 1)};
    return fixtures::make_pdf({page});
}

// A window showing that page at manual zoom 1.5 with ten stamps, the last of
// them pressed and being dragged.
struct DragScene
{
    PDFLayoutTest window;
    QPoint grab;

    DragScene()
    {
        window.show();
        window.document = engine::Document::open_memory(text_heavy_pdf());
        window.view_mode = ViewMode::manual;
        window.zoom = 1.5;
        window.render_page();
        for (int i = 0; i < 10; ++i) {
            window.text_input->setText(QStringLiteral("Stamp number %1").arg(i + 1));
            window.add_text();
            window.text_items.back().y = 100 + 60 * i;
        }
        const TextItem &last = window.text_items.back();
        grab = QPoint(int((last.x + 10) * 1.5), int((last.y - 4) * 1.5));
        window.render_page();
        QCoreApplication::processEvents();
    }
};

// The handler alone: text_mouse_move and the full render it makes.
void BM_DragMoveHandler(benchmark::State &state)
{
    DragScene scene;
    scene.window.text_mouse_press(scene.grab);
    if (!scene.window.dragging_text) {
        state.SkipWithError("the press did not grab the stamp");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 40) - 20;
        scene.window.text_mouse_move(scene.grab + QPoint(dx * 3, dx));
        state.PauseTiming();
        QCoreApplication::processEvents(); // the posted horizontal centring
        state.ResumeTiming();
    }
    scene.window.text_mouse_release(scene.grab);
}
BENCHMARK(BM_DragMoveHandler)->Unit(benchmark::kMillisecond);

// The whole move as the event loop sees it: a mouse event on the page view,
// then the posted centring and the repaint of the new pixmap.
void BM_DragMoveEvent(benchmark::State &state)
{
    DragScene scene;
    QTest::mousePress(scene.window.page_view, Qt::LeftButton, {}, scene.grab);
    if (!scene.window.dragging_text) {
        state.SkipWithError("the press did not grab the stamp");
        return;
    }
    int step = 0;
    for (auto _ : state) {
        const int dx = (step++ % 40) - 20;
        QTest::mouseMove(scene.window.page_view, scene.grab + QPoint(dx * 3, dx));
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(scene.window.page_view, Qt::LeftButton, {}, scene.grab);
}
BENCHMARK(BM_DragMoveEvent)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return run_offscreen_benchmarks(argc, argv);
}
