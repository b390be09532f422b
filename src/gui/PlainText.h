#pragma once

#include <QString>

namespace vorlen {

// Text from outside (a location, a message, a desk's name, the server's words) for the places
// that read a text as markup when it looks like markup, so that it is shown as it is written
// and never as a picture, a table or a link.
namespace PlainText {

// For Qt's tooltips (a widget's, a list row's, an XEmbed tray icon's), which take a text that
// looks like HTML for HTML: the text escaped and marked as rich text, so that Qt shows exactly
// the characters of the text, line breaks included.
QString asRichText(const QString& text);

// For a desktop notification's body where the server reads markup, and for the tooltip of a
// StatusNotifierItem, which the panels read as markup: "<", ">", "&" and the quotes as
// entities, line breaks as they are.
QString asMarkup(const QString& text);

} // namespace PlainText

} // namespace vorlen
