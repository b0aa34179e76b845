#pragma once

#include "app/records.h"
#include "output/signed_save.h"

#include <QByteArray>
#include <QImage>
#include <QList>

#include <functional>

class WorkProgress;

// The PNG encoding of a signature image, alpha channel included (Qt's PNG
// writer, default quality).
QByteArray signature_png(const QImage &image);

// What a flattened copy is made from, taken from the viewer state on the GUI
// thread: the open document's file image and the overlays.
struct FlattenRequest
{
    QByteArray source;
    QList<TextItem> text_items;
    QList<SignatureItem> signatures;
    // The pages the copy keeps (0-based, ascending); empty for every page.
    QList<int> pages;
    // How it is written: whole, or for a signed document as an update
    // appended to `source`, or `source` itself when there is nothing to add.
    SaveWay way = SaveWay::rewrite;
};

// Checks a written file image against the copy it was written from; throws
// engine::Error saying what failed.
using WrittenCheck = std::function<void(const QByteArray &written)>;

// Makes the flattened copy and hands its PDF file image to `deliver`, with
// the check it must pass (where it is written, it is read back and checked,
// as file_ops::replace_file does). The copy is the document opened from
// `request.source` with every text stamp written into its pages, then every
// signature over them, reduced to `request.pages` if given, with the date of
// the save in its metadata, written as `request.way` says (whole, with
// garbage collection and compression). The open document is not involved, so
// this may run on any thread under an engine::ThreadScope. Reports each step
// to `progress`, led by `what` ("Saving", "Printing"), and stops before the
// next one where the user cancelled while that is allowed.
void write_flattened_copy(const FlattenRequest &request, WorkProgress &progress, const QString &what,
                          const std::function<void(const QByteArray &copy, const WrittenCheck &check)> &deliver);
