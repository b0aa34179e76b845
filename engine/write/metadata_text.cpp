// The time of a save as PDF and XMP dates, and the edit of an XMP packet.

#include "engine/metadata.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNamedNodeMap>
#include <QList>
#include <QTimeZone>

#include <cstdlib>

namespace engine {

namespace {

// Formats the time of a save for the Info dictionary and for XMP, and edits an XMP packet through
// a namespace-aware DOM. Both date formats go through the same rounding to whole seconds, so one
// instant yields the same local time and offset in each. The packet functions parse first, gather
// the rdf:Description elements, and then look for properties in both forms RDF allows, attributes
// and child elements. Matching goes by namespace URI and not by prefix, because a packet may
// choose its own prefixes.
const QString rdf_ns = QStringLiteral("http://www.w3.org/1999/02/22-rdf-syntax-ns#");
const QString xmp_ns = QStringLiteral("http://ns.adobe.com/xap/1.0/");
const QString pdfaid_ns = QStringLiteral("http://www.aiim.org/pdfa/ns/id/");

// The date to the second, in its own offset from UTC.
QDateTime to_second(const QDateTime &when)
{
    // Fixing the offset first makes the result carry a plain number of seconds from UTC, which
    // both date formats then print. Rebuilding the time from its parts drops the milliseconds.
    QDateTime out = when.toOffsetFromUtc(when.offsetFromUtc());
    out.setTime(QTime(out.time().hour(), out.time().minute(), out.time().second()));
    return out;
}

// Returns a list taken in advance, so a caller can remove a child while looping; a removed element
// no longer leads to its next sibling.
QList<QDomElement> child_elements(const QDomElement &parent)
{
    QList<QDomElement> out;
    for (QDomElement e = parent.firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
        out << e;
    return out;
}

// The elements are handles to the document's nodes: changing one from the list changes `doc`
// itself.
QList<QDomElement> descriptions(QDomDocument &doc)
{
    QList<QDomElement> out;
    const QDomNodeList found = doc.elementsByTagNameNS(rdf_ns, QStringLiteral("Description"));
    for (int i = 0; i < found.size(); ++i)
        out << found.at(i).toElement();
    return out;
}

// Sets the xmp property `name` wherever it is, as an attribute or an element
// of an rdf:Description; true when it was found.
bool set_existing(QList<QDomElement> where, const QString &name, const QString &value)
{
    bool found = false;
    // The search goes on after a match, so a property that occurs twice cannot keep an old date in
    // one place.
    for (QDomElement &description : where) {
        QDomAttr attribute = description.attributeNodeNS(xmp_ns, name);
        if (!attribute.isNull()) {
            attribute.setValue(value);
            found = true;
        }
        for (QDomElement child : child_elements(description)) {
            if (child.namespaceURI() != xmp_ns || child.localName() != name)
                continue;
            // Whatever the element held goes, so that the new text node is its whole content.
            while (!child.firstChild().isNull())
                child.removeChild(child.firstChild());
            child.appendChild(child.ownerDocument().createTextNode(value));
            found = true;
        }
    }
    return found;
}

// The prefix the packet already gives the xmp namespace, or "xmp".
QString xmp_prefix(const QList<QDomElement> &where)
{
    for (const QDomElement &description : where) {
        const QDomNamedNodeMap attributes = description.attributes();
        for (int i = 0; i < attributes.size(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            // A default namespace has an empty prefix and is passed over, since the caller builds
            // a "prefix:name" from the result.
            if (attribute.namespaceURI() == xmp_ns && !attribute.prefix().isEmpty())
                return attribute.prefix();
        }
        for (const QDomElement &child : child_elements(description))
            if (child.namespaceURI() == xmp_ns && !child.prefix().isEmpty())
                return child.prefix();
    }
    return QStringLiteral("xmp");
}

void drop_pdfa_identification(const QList<QDomElement> &where)
{
    for (QDomElement description : where) {
        const QDomNamedNodeMap attributes = description.attributes();
        // Claims are gathered before they are removed, because removal changes the attribute map
        // that the index runs over.
        QList<QDomAttr> claims;
        for (int i = 0; i < attributes.size(); ++i) {
            const QDomAttr attribute = attributes.item(i).toAttr();
            if (attribute.namespaceURI() == pdfaid_ns)
                claims << attribute;
        }
        for (const QDomAttr &claim : claims)
            description.removeAttributeNode(claim);
        for (const QDomElement &child : child_elements(description))
            if (child.namespaceURI() == pdfaid_ns)
                description.removeChild(child);
    }
}

bool parse(QDomDocument &doc, const QByteArray &xmp)
{
    // True turns on namespace processing, without which the lookups by namespace URI would find
    // nothing.
    if (!doc.setContent(xmp, true))
        return false;
    return !doc.elementsByTagNameNS(rdf_ns, QStringLiteral("RDF")).isEmpty();
}

} // namespace

QByteArray pdf_date(const QDateTime &when)
{
    const QDateTime at = to_second(when);
    QByteArray out = "D:" + at.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    const int offset = at.offsetFromUtc();
    if (offset == 0)
        return out + 'Z';
    // The sign is printed apart from the magnitude, so hours and minutes both come from a positive
    // number: -12600 seconds gives 210 minutes, hence -03'30'.
    const int minutes = std::abs(offset) / 60;
    out += offset < 0 ? '-' : '+';
    out += QByteArray::number(minutes / 60).rightJustified(2, '0') + '\'';
    out += QByteArray::number(minutes % 60).rightJustified(2, '0') + '\'';
    return out;
}

QString xmp_date(const QDateTime &when)
{
    const QDateTime at = to_second(when);
    const QString local = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int offset = at.offsetFromUtc();
    if (offset == 0)
        return local + QLatin1Char('Z');
    // As in pdf_date, but with a colon: 19800 seconds gives 330 minutes, hence +05:30.
    const int minutes = std::abs(offset) / 60;
    return local + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
           + QString::number(minutes / 60).rightJustified(2, QLatin1Char('0')) + QLatin1Char(':')
           + QString::number(minutes % 60).rightJustified(2, QLatin1Char('0'));
}

// A packet that cannot be parsed, or has no rdf:RDF, counts as making no claim.
bool xmp_claims_pdfa(const QByteArray &xmp)
{
    QDomDocument doc;
    if (!parse(doc, xmp))
        return false;
    for (const QDomElement &description : descriptions(doc)) {
        if (description.hasAttributeNS(pdfaid_ns, QStringLiteral("part")))
            return true;
        for (const QDomElement &child : child_elements(description))
            if (child.namespaceURI() == pdfaid_ns && child.localName() == QLatin1String("part"))
                return true;
    }
    return false;
}

// Returns an empty array when the packet cannot be parsed; update_metadata then leaves the
// metadata stream as it is.
QByteArray edit_xmp(const QByteArray &xmp, const QDateTime &when, bool drop_pdfa)
{
    QDomDocument doc;
    if (!parse(doc, xmp))
        return QByteArray();
    QList<QDomElement> where = descriptions(doc);
    // Guarantees at least one description, which where.first() below relies on.
    if (where.isEmpty()) {
        QDomElement rdf = doc.elementsByTagNameNS(rdf_ns, QStringLiteral("RDF")).at(0).toElement();
        QDomElement description = doc.createElementNS(rdf_ns, rdf.prefix() + QStringLiteral(":Description"));
        description.setAttributeNS(rdf_ns, rdf.prefix() + QStringLiteral(":about"), QString());
        rdf.appendChild(description);
        where << description;
    }
    const QString date = xmp_date(when);
    const QString prefix = xmp_prefix(where);
    for (const QString &name : {QStringLiteral("ModifyDate"), QStringLiteral("MetadataDate")}) {
        if (set_existing(where, name, date))
            continue;
        // Reached only when no description has the property yet; it is then added to the first
        // one.
        QDomElement property = doc.createElementNS(xmp_ns, prefix + QLatin1Char(':') + name);
        property.appendChild(doc.createTextNode(date));
        where.first().appendChild(property);
    }
    if (drop_pdfa)
        drop_pdfa_identification(where);
    // An indent of -1 adds no whitespace between the elements.
    return doc.toByteArray(-1);
}

} // namespace engine
