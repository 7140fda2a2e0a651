#pragma once

#include <QMenu>
#include <QPointer>
#include <QString>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

// Shows HTML that the program holds as text (the "what's new" notes of the
// update wizard). Only that text is shown: nothing is fetched from a
// network or a file, no script runs, and a link never opens in the view.
// A click on an http, https or mailto link hands it to the desktop (the
// user's browser or mail program); a link to "#name" scrolls to that
// anchor; every other link does nothing.
//
// The host decides the border, the scroll bars, a style sheet applied to
// every page, and the context menu.
class TWebBrowserEx : public QTextBrowser {
    Q_OBJECT
    Q_PROPERTY(bool ShowContextMenu READ ShowContextMenu WRITE SetShowContextMenu)
    Q_PROPERTY(bool Show3DBorder READ Show3DBorder WRITE SetShow3DBorder)
    Q_PROPERTY(bool ShowScrollBars READ ShowScrollBars WRITE SetShowScrollBars)
    Q_PROPERTY(QString CSS READ CSS WRITE SetCSS)

public:
    // Opens an external link; true when it could.
    using UrlOpener = std::function<bool(const QUrl&)>;

    explicit TWebBrowserEx(QWidget* parent = nullptr);
    ~TWebBrowserEx() override;

    // True: the view's own menu (copy, select all). False: PopupMenu when
    // one is set, else no menu at all.
    bool ShowContextMenu() const { return showContextMenu_; }
    void SetShowContextMenu(bool value);
    bool Show3DBorder() const { return show3DBorder_; }
    void SetShow3DBorder(bool value);
    // False hides both scroll bars.
    bool ShowScrollBars() const { return showScrollBars_; }
    void SetShowScrollBars(bool value);
    // Applied to every page; a change shows the current page again with
    // it, setting the same text (compared case-sensitively) does nothing.
    QString CSS() const { return css_; }
    void SetCSS(const QString& css);

    QMenu* PopupMenu() const { return popupMenu_; }
    void SetPopupMenu(QMenu* menu);

    // Shows the page; an empty text shows an empty page.
    void LoadFromString(const QString& html);
    QString Html() const { return html_; }

    // QDesktopServices::openUrl unless replaced.
    void SetUrlOpener(UrlOpener opener);
    // http, https and mailto links with something to open.
    static bool IsExternalUrl(const QUrl& url);

    // Only embedded data: URLs are resources; anything else loads nothing.
    QVariant loadResource(int type, const QUrl& name) override;

protected:
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void AnchorClicked(const QUrl& url);
    void ApplyUIHandler();

    bool showContextMenu_ = true;
    bool show3DBorder_ = true;
    bool showScrollBars_ = true;
    QString css_;
    QString html_;
    QPointer<QMenu> popupMenu_;
    UrlOpener opener_;
};
