// Find over a 500-page document filled with text: the whole search as the
// "Find" button runs it (every page loaded and searched, the first hit's page
// rendered), and the engine's page search alone. The per_page counter is the
// time per page of the document.

#include "offscreen_main.h"
#include "app/pdf_reader.h"
#include "engine/engine.h"
#include "support/fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>

#include <benchmark/benchmark.h>

namespace {

constexpr int page_count = 500;

// Fifty lines of ordinary words per page; "needle" once on every page.
const QByteArray &text_filled_document()
{
    static const QByteArray bytes = [] {
        const QStringList words = {QStringLiteral("lorem"),   QStringLiteral("ipsum"),  QStringLiteral("dolor"),
                                   QStringLiteral("sit"),     QStringLiteral("amet"),   QStringLiteral("consectetur"),
                                   QStringLiteral("adipiscing"), QStringLiteral("elit"), QStringLiteral("sed"),
                                   QStringLiteral("do"),      QStringLiteral("eiusmod"), QStringLiteral("tempor")};
        QList<fixtures::Page> pages;
        for (int p = 0; p < page_count; ++p) {
            fixtures::Page page;
            for (int line = 0; line < 50; ++line) {
                QStringList text;
                for (int w = 0; w < 14; ++w)
                    text << words[(p * 7 + line * 5 + w * 3) % words.size()];
                if (line == (p % 50))
                    text[5] = QStringLiteral("needle");
                page.texts << fixtures::Text{40, 50 + 14.0 * line, 10, text.join(QLatin1Char(' '))};
            }
            pages << page;
        }
        return fixtures::make_pdf(pages);
    }();
    return bytes;
}

const char *query_for(int arg)
{
    return arg == 0 ? "needle" : "lorem";
}

void per_page_counter(benchmark::State &state)
{
    state.counters["per_page"] =
        benchmark::Counter(page_count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_find(benchmark::State &state)
{
    PDFLayoutTest window;
    window.document = engine::Document::open_memory(text_filled_document());
    window.find_input->setText(QString::fromLatin1(query_for(int(state.range(0)))));
    for (auto _ : state) {
        window.find_text();
        QCoreApplication::processEvents();  // the posted scroll
    }
    state.SetLabel(QStringLiteral("%1 hits").arg(window.search_matches.size()).toStdString());
    per_page_counter(state);
}
BENCHMARK(BM_find)->Arg(0)->Arg(1)->ArgName("frequent")->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_page_search(benchmark::State &state)
{
    const auto document = engine::Document::open_memory(text_filled_document());
    const QString query = QString::fromLatin1(query_for(int(state.range(0))));
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (int i = 0; i < page_count; ++i)
            hits += document->load_page(i)->search(query).size();
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(QStringLiteral("%1 hits").arg(hits).toStdString());
    per_page_counter(state);
}
BENCHMARK(BM_page_search)->Arg(0)->Arg(1)->ArgName("frequent")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    return run_offscreen_benchmarks(argc, argv);
}
