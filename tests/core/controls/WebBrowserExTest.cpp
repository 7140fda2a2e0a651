// The HTML view: the host's choices, the style sheet, and that nothing but
// the given text is ever shown or fetched, with links left to the desktop.
#include "controls/WebBrowserEx.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Right-clicks the page; answers the pop-up menu that opened (closed again),
// or null.
QWidget* RightClick(TWebBrowserEx& browser)
{
    // In viewport coordinates; the event needs the same point on the screen as well.
    const QPoint at(20, 20);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, browser.viewport()->mapToGlobal(at));
    // sendEvent returns once the event is handled, so the menu has to open without waiting for a
    // choice, or this call would hang.
    QCoreApplication::sendEvent(browser.viewport(), &event);
    QWidget* popup = QApplication::activePopupWidget();
    if (popup)
        popup->close();
    // Good for comparing only: a menu may delete itself once it is closed.
    return popup;
}

QColor FirstCharacterColour(const TWebBrowserEx& browser)
{
    QTextCursor cursor(browser.document());
    // charFormat() describes the character before the cursor, so the cursor first steps past the
    // first one.
    cursor.movePosition(QTextCursor::NextCharacter);
    return cursor.charFormat().foreground().color();
}

QByteArray PngBytes()
{
    // A real picture, so that where nothing is loaded the reason is not bad data.
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// The two settings are independent of each other, so all four combinations are tried, each on a
// new view.
TEST(TWebBrowserExTest, BorderAndScrollBarsAreTheHostsChoice)
{
    const struct {
        bool border;
        bool scrollBars;
        QFrame::Shape shape;
        Qt::ScrollBarPolicy policy;
    } rows[] = {
        {true, true, QFrame::StyledPanel, Qt::ScrollBarAsNeeded},
        {false, true, QFrame::NoFrame, Qt::ScrollBarAsNeeded},
        {true, false, QFrame::StyledPanel, Qt::ScrollBarAlwaysOff},
        {false, false, QFrame::NoFrame, Qt::ScrollBarAlwaysOff},
    };
    for (const auto& row : rows) {
        TWebBrowserEx browser;
        browser.SetShow3DBorder(row.border);
        browser.SetShowScrollBars(row.scrollBars);
        EXPECT_EQ(browser.frameShape(), row.shape);
        // The frame must also take up no room when it is off, not just look flat.
        EXPECT_EQ(browser.frameWidth() > 0, row.border);
        EXPECT_EQ(browser.horizontalScrollBarPolicy(), row.policy);
        EXPECT_EQ(browser.verticalScrollBarPolicy(), row.policy);
    }
}

TEST(TWebBrowserExTest, TheContextMenuIsTheViewsTheHostsOrNone)
{
    TWebBrowserEx browser;
    browser.resize(300, 200);
    browser.LoadFromString(QStringLiteral("<p>What's new</p>"));
    browser.show();

    QWidget* standard = RightClick(browser);
    EXPECT_NE(standard, nullptr) << "the view's own menu";

    browser.SetShowContextMenu(false);
    EXPECT_EQ(RightClick(browser), nullptr) << "no menu at all";

    QMenu hosts;
    hosts.addAction(QStringLiteral("Print notes"));
    browser.SetPopupMenu(&hosts);
    // The view's own menu is still switched off here: a menu given by the host opens all the same.
    EXPECT_EQ(RightClick(browser), &hosts);
}

TEST(TWebBrowserExTest, TheStyleSheetAppliesToThePageShown)
{
    TWebBrowserEx browser;
    browser.LoadFromString(QStringLiteral("<p>Version 2.1 brings faster imports.</p>"));
    // Each rebuild of the page changes the document's contents, so this spy shows whether a new
    // style sheet was applied or passed over.
    QSignalSpy reparsed(browser.document(), &QTextDocument::contentsChanged);

    // The page is already loaded, so the view must build it again from the text it was given,
    // without the host loading it anew.
    browser.SetCSS(QStringLiteral("p { color: #ff0000; }"));
    EXPECT_GT(reparsed.count(), 0);
    EXPECT_EQ(FirstCharacterColour(browser), QColor(Qt::red));
    EXPECT_EQ(browser.toPlainText(), QStringLiteral("Version 2.1 brings faster imports.")) << "the content stays";

    reparsed.clear();
    browser.SetCSS(QStringLiteral("p { color: #ff0000; }"));
    EXPECT_EQ(reparsed.count(), 0) << "the same text does nothing";
    // The colour is the same and only the letter case differs, yet this counts as a new style
    // sheet.
    browser.SetCSS(QStringLiteral("p { color: #FF0000; }"));
    EXPECT_GT(reparsed.count(), 0) << "compared with regard to case";
    browser.SetCSS(QStringLiteral("p { color: #0000ff; }"));
    EXPECT_EQ(FirstCharacterColour(browser), QColor(Qt::blue));

    browser.LoadFromString(QStringLiteral("<p>Next page</p>"));
    EXPECT_EQ(FirstCharacterColour(browser), QColor(Qt::blue)) << "later pages too";

    // An empty text clears the page; the last one must not stay.
    browser.LoadFromString(QString());
    EXPECT_TRUE(browser.toPlainText().isEmpty());
}

TEST(TWebBrowserExTest, OnlyHttpAndMailLinksLeaveAndOnlyByAClick)
{
    // The refused links cover an anchor that does exist on the page, other schemes, a relative
    // name without any scheme, and an https address without a host.
    const struct {
        const char* href;
        bool opened;
    } rows[] = {
        {"https://example.com/notes", true},
        {"http://example.com/", true},
        {"mailto:support@example.com", true},
        {"#end", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://example.com/file", false},
        {"notes.html", false},
        {"https://", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.href);
        TWebBrowserEx browser;
        std::vector<QUrl> opened;
        // Takes the place of the desktop, so the test records the links and starts no program.
        browser.SetUrlOpener([&](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        const QString page = QStringLiteral("<p><a href=\"%1\">the link</a></p><p><a name=\"end\">End</a></p>")
                                 .arg(QString::fromUtf8(row.href));
        browser.resize(400, 200);
        browser.LoadFromString(page);
        browser.show();
        // Lets the page be laid out, and gives anything that might open without a click the chance
        // to do so.
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.empty()) << "nothing opens by itself";

        QTextCursor cursor = browser.document()->find(QStringLiteral("the link"));
        ASSERT_FALSE(cursor.isNull());
        // Two characters into the link, so that the click lands on its text and not at its edge.
        // cursorRect answers in viewport coordinates, which is what the click needs.
        cursor.setPosition(cursor.selectionStart() + 2);
        const QPoint at = browser.cursorRect(cursor).center();
        QTest::mouseClick(browser.viewport(), Qt::LeftButton, {}, at);

        // An assertion, since the next check reads the first entry.
        ASSERT_EQ(opened.size(), row.opened ? 1u : 0u);
        if (row.opened) {
            EXPECT_EQ(opened[0], QUrl(QString::fromUtf8(row.href)));
        }
        // A link followed inside the view would set its source and replace the page; both must be
        // as they were, whether the link was opened or not.
        EXPECT_TRUE(browser.source().isEmpty()) << "never navigated inside";
        EXPECT_EQ(browser.toPlainText(), QStringLiteral("the link\nEnd"));
    }
}

TEST(TWebBrowserExTest, NothingIsFetchedButEmbeddedData)
{
    QTemporaryDir dir;
    // The file really exists, so an empty answer for it means that the view refused it and not
    // that it was missing.
    const QString local = dir.filePath(QStringLiteral("picture.png"));
    {
        QFile file(local);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PngBytes());
    }
    const QByteArray png = PngBytes();
    TWebBrowserEx browser;
    // An empty QVariant means nothing was loaded. Embedded pictures come back as the decoded
    // bytes, embedded style sheets as text with the percent codes resolved. The broken one lacks
    // the comma that must stand before the data.
    const struct {
        const char* name;
        int type;
        QUrl url;
        QVariant expected;
    } rows[] = {
        {"web picture", QTextDocument::ImageResource, QUrl(QStringLiteral("http://127.0.0.1:1/p.png")), QVariant()},
        {"secure web picture", QTextDocument::ImageResource, QUrl(QStringLiteral("https://example.com/p.png")),
         QVariant()},
        {"local file", QTextDocument::ImageResource, QUrl::fromLocalFile(local), QVariant()},
        {"relative file", QTextDocument::ImageResource, QUrl(QStringLiteral("picture.png")), QVariant()},
        {"web style sheet", QTextDocument::StyleSheetResource, QUrl(QStringLiteral("https://example.com/s.css")),
         QVariant()},
        {"embedded picture", QTextDocument::ImageResource,
         QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())), QVariant(png)},
        {"embedded style sheet", QTextDocument::StyleSheetResource,
         QUrl(QStringLiteral("data:text/css,p%20%7B%20color:%20red%20%7D")),
         QVariant(QStringLiteral("p { color: red }"))},
        {"broken embedded data", QTextDocument::ImageResource, QUrl(QStringLiteral("data:image/png;base64")),
         QVariant()},
    };
    // With a style sheet set by the host, the web style sheet's row also shows that the host's
    // text is not handed out in its place.
    browser.SetCSS(QStringLiteral("p { margin: 0 }"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The loader is asked directly, so no row depends on whether a page would get round to
        // loading the resource.
        EXPECT_EQ(browser.loadResource(row.type, row.url), row.expected);
    }

    browser.LoadFromString(QStringLiteral("<p>Notes</p><script>document.write('injected')</script>"));
    // The script is neither run nor shown as text.
    EXPECT_EQ(browser.toPlainText(), QStringLiteral("Notes"));
}
