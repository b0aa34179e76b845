/*
 * Turns a QPrinter's settings into name/value options and sends a finished PDF to a print queue as
 * one job. Settings pass from cups_choices through cups_options to submit_pdf_job as plain values,
 * so no call here needs the QPrinter after the first step. The probe and the submission each look
 * the destination up anew through Dest, which owns it for that one call. Submission has a fixed
 * order: create the job, start its document, write the bytes, finish the document.
 */
#include "output/cups_job.h"

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>

#include <cups/cups.h>

#include <stdexcept>

namespace {

QByteArray sides(const CupsChoices &choices)
{
    switch (choices.duplex) {
    case QPrinter::DuplexNone:
        break;
    case QPrinter::DuplexLongSide:
        return "two-sided-long-edge";
    case QPrinter::DuplexShortSide:
        return "two-sided-short-edge";
    // The long edge is vertical on a portrait page but horizontal on a landscape one, so a
    // landscape page needs the short-edge keyword to turn about that same edge.
    case QPrinter::DuplexAuto:
        // Turned about the long edge of the sheet as it is read.
        return choices.orientation == QPageLayout::Landscape ? "two-sided-short-edge" : "two-sided-long-edge";
    }
    return "one-sided";
}

// A destination's name and instance, as cupsGetNamedDest takes them.
struct DestName
{
    QByteArray name;
    QByteArray instance;
};

// Splits at the first slash: "office/draft" gives "office" and "draft", while a plain "office"
// leaves the instance empty.
DestName dest_name(const QString &printer)
{
    const QByteArray full = printer.toUtf8();
    const qsizetype slash = full.indexOf('/');
    if (slash < 0)
        return {full, {}};
    return {full.left(slash), full.mid(slash + 1)};
}

// The destination, freed when it goes.
class Dest
{
public:
    explicit Dest(const QString &printer) : name(dest_name(printer))
    {
        // An empty instance is passed as null, which is how libcups is asked for the destination
        // without an instance. The result is null when nothing is found, so callers test dest
        // before using it.
        dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.name.constData(),
                                name.instance.isEmpty() ? nullptr : name.instance.constData());
    }
    ~Dest() { cupsFreeDests(dest ? 1 : 0, dest); }
    Dest(const Dest &) = delete;
    Dest &operator=(const Dest &) = delete;
    DestName name;
    cups_dest_t *dest = nullptr;
};

[[noreturn]] void refused(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + cupsLastErrorString());
}

} // namespace

CupsChoices cups_choices(const QPrinter &printer)
{
    CupsChoices choices;
    choices.copies = printer.copyCount();
    choices.collate = printer.collateCopies();
    choices.duplex = printer.duplex();
    choices.orientation = printer.pageLayout().orientation();
    choices.page_size = printer.pageLayout().pageSize();
    choices.color_mode = printer.colorMode();
    return choices;
}

CupsOptions cups_options(const CupsChoices &choices)
{
    CupsOptions options;
    const auto add = [&options](const QByteArray &name, const QByteArray &value) { options.append({name, value}); };
    // A count below one is raised to one, so 0 becomes "1".
    add("copies", QByteArray::number(std::max(1, choices.copies)));
    add("multiple-document-handling",
        choices.collate ? "separate-documents-collated-copies" : "separate-documents-uncollated-copies");
    add("sides", sides(choices));
    // IPP enumerates orientations as numbers: 3 is portrait, 4 is landscape.
    add("orientation-requested", choices.orientation == QPageLayout::Landscape ? "4" : "3");
    const QPageSize &size = choices.page_size;
    // With no valid size no media option is added, and one among the destination's own options
    // stays in force.
    if (size.isValid()) {
        // A named size by its PPD key (A4, Letter); any other in points,
        // which CUPS reads as Custom.WxH.
        const QSize points = size.sizePoints();
        // A custom size of 300 by 500 points becomes "Custom.300x500".
        add("media", size.id() != QPageSize::Custom
                         ? size.key().toUtf8()
                         : "Custom." + QByteArray::number(points.width()) + 'x' + QByteArray::number(points.height()));
    }
    add("print-color-mode", choices.color_mode == QPrinter::GrayScale ? "monochrome" : "color");
    // Each page fitted into the printable area and centred there: the IPP
    // attribute, and the option CUPS's own PDF filter reads.
    add("print-scaling", "fit");
    add("fit-to-page", "true");
    return options;
}

bool cups_takes_pdf(const QString &printer)
{
    const Dest dest(printer);
    if (!dest.dest)
        return false;
    cups_dinfo_t *info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.dest);
    if (!info)
        return false;
    // The answer is kept in a variable because info must be freed before returning.
    const bool takes = cupsCheckDestSupported(CUPS_HTTP_DEFAULT, dest.dest, info, "document-format", CUPS_FORMAT_PDF);
    cupsFreeDestInfo(info);
    return takes;
}

void submit_pdf_job(const QString &printer, const QString &title, const QByteArray &pdf, const CupsOptions &options)
{
    const Dest dest(printer);
    if (!dest.dest)
        refused("CUPS does not know the printer");
    // The destination's own (instance) options first; the dialog's win.
    cups_option_t *job_options = nullptr;
    // The count and the array belong together: cupsAddOption may reallocate the array and returns
    // the new count. It replaces a value already stored under the same name, which is why the
    // order of the two loops decides who wins.
    int count = 0;
    for (int i = 0; i < dest.dest->num_options; ++i)
        count = cupsAddOption(dest.dest->options[i].name, dest.dest->options[i].value, count, &job_options);
    for (const auto &[name, value] : options)
        count = cupsAddOption(name.constData(), value.constData(), count, &job_options);
    // The job calls take the queue name alone; the instance has its effect through the options
    // merged above.
    const QByteArray name = dest.name.name;
    const QByteArray job_title = title.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), job_title.constData(), count, job_options);
    cupsFreeOptions(count, job_options);
    if (job == 0)
        refused("CUPS refused the print job");

    // From here on a job exists on the server, so each failure must cancel it or it would be left
    // without a complete document. The message arrives as a string made before the cancel request,
    // which could replace CUPS's last error.
    const auto cancel_and_throw = [&](const std::string &message) {
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        throw std::runtime_error("CUPS refused the print job: " + message);
    };
    // The final 1 marks this as the job's last document, so CUPS expects no more.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, job_title.constData(), CUPS_FORMAT_PDF, 1)
        != HTTP_STATUS_CONTINUE)
        cancel_and_throw(cupsLastErrorString());
    bool sent = true;
    constexpr qsizetype chunk = 256 * 1024;
    // Sends at most 256 KiB at a time and stops at the first failed write; 600 KiB goes out as
    // 256, 256 and 88.
    for (qsizetype at = 0; sent && at < pdf.size(); at += chunk)
        sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, pdf.constData() + at, size_t(std::min(chunk, pdf.size() - at)))
               == HTTP_STATUS_CONTINUE;
    // Finishing also ends a document whose sending failed; its status says
    // whether CUPS took the job.
    const ipp_status_t finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
    // Statuses up to IPP_STATUS_OK_CONFLICTING are successes, including those where CUPS ignored
    // or substituted some attributes. A failed write counts as failure even if finishing
    // succeeded, since the document would be incomplete.
    if (!sent || finished > IPP_STATUS_OK_CONFLICTING)
        cancel_and_throw(cupsLastErrorString());
}
