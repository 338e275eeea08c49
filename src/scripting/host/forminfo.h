#pragma once
// TFormInfo: one window description registered by a plug-in. The plug-in
// loader fills it from the "form" elements of a plug-in's "forms" children
// (registered under the lower-case name; a form without a name is
// "homepage", a name without "." is prefixed with the plug-in's module and a
// "."); the form builders read it. Widget-free, so the core keeps the
// registrations and a window builds from them.
//
// `E` is a handle into the parsed description and keeps that tree alive; the
// tree is never changed after parsing, so any thread may read it.
#include "foundation/xml/xmldocument.h"

#include <QString>

namespace vkp {

struct TFormInfo {
    QString Name;     // the registered name, as given (lower-cased for look-ups)
    QString Module;   // the plug-in's "name" attribute
    IXMLNode E;       // the "form" element
    QString FileName; // the plug-in description file
};

} // namespace vkp
