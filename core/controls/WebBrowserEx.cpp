/*
 * Displays HTML given as a string and keeps that string, so the page can be parsed again when the
 * style sheet changes. Whatever the page asks for goes through loadResource, which answers from
 * data: URLs alone, and clicks on links arrive in AnchorClicked, which scrolls, passes the URL to
 * an opener or drops it. The setters for borders, scroll bars and the menu end in ApplyUIHandler,
 * which the constructor also calls so that the widget starts out matching its fields.
 */
#include "WebBrowserEx.h"

#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QScrollBar>

#include <optional>

namespace {

// The payload of a "data:[type][;base64],payload" URL; nothing for another
// scheme or a malformed URL.
std::optional<QByteArray> DataUrlPayload(const QUrl& url)
{
    if (url.scheme().compare(QStringLiteral("data"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // For "data:text/plain;base64,QUJD" this leaves "text/plain;base64,QUJD": the header is
    // "text/plain;base64" and the payload decodes to "ABC". Only the first comma separates; later
    // ones belong to the payload.
    const QByteArray text = url.toEncoded(QUrl::RemoveScheme);
    const qsizetype comma = text.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const QByteArray header = text.left(comma);
    // Percent escapes are undone before Base64, so a padding sign written as %3D is read as "=".
    const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1));
    if (header.endsWith(";base64")) {
        auto decoded = QByteArray::fromBase64Encoding(payload);
        if (!decoded)
            return std::nullopt;
        return *decoded;
    }
    return payload;
}

} // namespace

TWebBrowserEx::TWebBrowserEx(QWidget* parent) : QTextBrowser(parent)
{
    // Links are the host's to open, never the view's.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &TWebBrowserEx::AnchorClicked);
    ApplyUIHandler();
}

TWebBrowserEx::~TWebBrowserEx() = default;

void TWebBrowserEx::SetShowContextMenu(bool value)
{
    if (showContextMenu_ == value)
        return;
    showContextMenu_ = value;
    ApplyUIHandler();
}

void TWebBrowserEx::SetShow3DBorder(bool value)
{
    if (show3DBorder_ == value)
        return;
    show3DBorder_ = value;
    ApplyUIHandler();
}

void TWebBrowserEx::SetShowScrollBars(bool value)
{
    if (showScrollBars_ == value)
        return;
    showScrollBars_ = value;
    ApplyUIHandler();
}

void TWebBrowserEx::SetCSS(const QString& css)
{
    if (css_ == css)
        return;
    css_ = css;
    document()->setDefaultStyleSheet(css_);
    // The style sheet applies when the page is parsed: parse it again.
    setHtml(html_);
}

void TWebBrowserEx::SetPopupMenu(QMenu* menu)
{
    // The menu is not owned here. popupMenu_ is a QPointer, so a menu deleted in the meantime
    // reads as null and simply no longer opens.
    popupMenu_ = menu;
}

void TWebBrowserEx::LoadFromString(const QString& html)
{
    html_ = html;
    document()->setDefaultStyleSheet(css_);
    setHtml(html_);
}

void TWebBrowserEx::SetUrlOpener(UrlOpener opener)
{
    opener_ = std::move(opener);
}

bool TWebBrowserEx::IsExternalUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https"))
        return !url.host().isEmpty();
    // An address is required: "mailto:?subject=x" has an empty path and is refused.
    if (scheme == QStringLiteral("mailto"))
        return !url.path().isEmpty();
    return false;
}

QVariant TWebBrowserEx::loadResource(int type, const QUrl& name)
{
    const std::optional<QByteArray> payload = DataUrlPayload(name);
    // An invalid QVariant means that nothing was found. The base class is deliberately not called,
    // as it would look for the name among files.
    if (!payload)
        return QVariant();
    // Style sheets and HTML are returned as text, while other types, such as images, are returned
    // as raw bytes for the document to decode.
    if (type == QTextDocument::StyleSheetResource || type == QTextDocument::HtmlResource)
        return QString::fromUtf8(*payload);
    return *payload;
}

void TWebBrowserEx::doSetSource(const QUrl& name, QTextDocument::ResourceType type)
{
    // Nothing is ever loaded by address; the host gives the page as text.
    Q_UNUSED(name);
    Q_UNUSED(type);
}

void TWebBrowserEx::contextMenuEvent(QContextMenuEvent* event)
{
    if (showContextMenu_) {
        QTextBrowser::contextMenuEvent(event);
        return;
    }
    // Accepted even when no menu is set, so the request does not travel on to the parent widget.
    event->accept();
    if (popupMenu_)
        popupMenu_->popup(event->globalPos());
}

void TWebBrowserEx::AnchorClicked(const QUrl& url)
{
    // "#news" has only a fragment and scrolls. "page.html#news" also has a path, so it falls
    // through to IsExternalUrl, which refuses it for lack of a scheme.
    if (url.isRelative() && url.path().isEmpty() && url.hasFragment()) {
        scrollToAnchor(url.fragment());
        return;
    }
    if (!IsExternalUrl(url))
        return;
    if (opener_)
        opener_(url);
    else
        QDesktopServices::openUrl(url);
}

void TWebBrowserEx::ApplyUIHandler()
{
    const Qt::ScrollBarPolicy policy = showScrollBars_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setHorizontalScrollBarPolicy(policy);
    setVerticalScrollBarPolicy(policy);
    setFrameShape(show3DBorder_ ? QFrame::StyledPanel : QFrame::NoFrame);
    setFrameShadow(show3DBorder_ ? QFrame::Sunken : QFrame::Plain);
}
