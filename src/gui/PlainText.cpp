#include "PlainText.h"

#include <QTextDocument>

namespace vorlen::PlainText {

QString asRichText(const QString& text)
{
    // Wrapped in a paragraph, which Qt takes for the mark of rich text whatever the text holds;
    // "<", ">" and "&" in it are entities, line breaks <br>. Blanks stay blanks, so that a long
    // tooltip still wraps.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString asMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace vorlen::PlainText
