#pragma once

// A saved file's objects as qpdf reads them (qpdf --json=2), for the tests
// that check what a save did to the document's object graph: the form's
// fields, the page's annotations, the structure tree.

#include "poppler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace qpdf_json {

class Objects
{
public:
    explicit Objects(const QString &pdf)
    {
        const poppler::Result result =
            poppler::run(QStringLiteral("qpdf"), {QStringLiteral("--json=2"), QStringLiteral("--json-key=qpdf"),
                                                   QStringLiteral("--json-stream-data=none"), pdf});
        const QJsonArray parts = QJsonDocument::fromJson(result.out).object().value(QLatin1String("qpdf")).toArray();
        objects = parts.size() > 1 ? parts.at(1).toObject() : QJsonObject();
    }

    bool valid() const { return !objects.isEmpty(); }

    // A reference ("12 0 R") resolved to the object's value (a stream: its
    // dictionary); anything else as it is.
    QJsonValue resolve(const QJsonValue &value) const
    {
        static const QRegularExpression reference(QStringLiteral("^\\d+ \\d+ R$"));
        if (!value.isString() || !reference.match(value.toString()).hasMatch())
            return value;
        const QJsonObject entry = objects.value(QLatin1String("obj:") + value.toString()).toObject();
        if (entry.contains(QLatin1String("stream")))
            return entry.value(QLatin1String("stream")).toObject().value(QLatin1String("dict"));
        return entry.value(QLatin1String("value"));
    }

    QJsonValue trailer() const { return objects.value(QLatin1String("trailer")).toObject().value(QLatin1String("value")); }

    // Follows the keys of `path` ("/Root/AcroForm/Fields") from `from`,
    // resolving references on the way.
    QJsonValue at(const QJsonValue &from, const QString &path) const
    {
        QJsonValue value = resolve(from);
        for (const QString &key : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            value = resolve(value.toObject().value(QLatin1Char('/') + key));
        return value;
    }

    QJsonValue at(const QString &path) const { return at(trailer(), path); }

    // The first page's dictionary.
    QJsonValue first_page() const
    {
        QJsonValue node = at(QStringLiteral("/Root/Pages"));
        for (int depth = 0; depth < 16 && node.toObject().contains(QLatin1String("/Kids")); ++depth)
            node = resolve(node.toObject().value(QLatin1String("/Kids")).toArray().at(0));
        return node;
    }

    // The elements of the array `value` (a reference to one, too), resolved.
    QList<QJsonValue> elements(const QJsonValue &value) const
    {
        QList<QJsonValue> out;
        for (const QJsonValue &element : resolve(value).toArray())
            out << resolve(element);
        return out;
    }

private:
    QJsonObject objects;
};

// A PDF text string as qpdf writes it ("u:APPROVED") without its prefix.
inline QString text(const QJsonValue &value)
{
    const QString s = value.toString();
    return s.startsWith(QLatin1String("u:")) ? s.mid(2) : s;
}

} // namespace qpdf_json
