#pragma once
// An XML text parsed for a test, kept alive with its nodes.
#include "foundation/xml/xmldocument.h"

#include <QString>

namespace vkp::test {

struct Xml {
    TXMLDocument doc;
    explicit Xml(const QString &lText)
    {
        doc.LoadFromCode(lText);
        doc.setActive(true);
    }
    // The document element and its i-th child.
    IXMLNode root() const { return doc.DE(); }
    IXMLNode child(int i) const { return doc.DE().ChildNodes()[i]; }
};

} // namespace vkp::test
