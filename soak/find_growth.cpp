// What opening a document and searching it costs for good: opens FILE from
// memory, runs Find over every page (the document's search on its workers),
// closes it, and repeats; prints after each round the bytes MuPDF holds
// through the engine's allocator and the process's resident memory. A
// document opened and searched again leaves nothing behind, so both stay
// level after the first round. Built on request:
// cmake --build <dir> --target find_growth
//
//     find_growth FILE.pdf ROUNDS WORD

#include "engine/allocator.h"
#include "engine/engine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace {

long resident_bytes()
{
    long pages = 0, resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s file.pdf rounds word\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QByteArray bytes = file.readAll();
    const int rounds = std::atoi(argv[2]);
    const QString word = QString::fromLocal8Bit(argv[3]);
    std::printf("before: %llu bytes held by MuPDF, %ld bytes resident\n",
                static_cast<unsigned long long>(engine::memory_in_use()), resident_bytes());
    for (int round = 1; round <= rounds; ++round) {
        long hits = 0;
        {
            const std::unique_ptr<engine::Document> document = engine::Document::open_memory(bytes);
            document->search_pages(word, [&](int, const QList<QRectF> &page_hits) { hits += page_hits.size(); });
        }
        std::printf("round %d: %ld hits, %llu bytes held by MuPDF, %ld bytes resident\n", round, hits,
                    static_cast<unsigned long long>(engine::memory_in_use()), resident_bytes());
        std::fflush(stdout);
    }
    return 0;
}
