#pragma once

#include "AboutInfo.h"

#include <QDialog>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QColor;
class QLabel;
class TApplicationData;

namespace Ui {
class TAboutForm;
}

// "About": the program's name, version and copyright, the machine's
// memory, and the maker's website and help desk. The website label opens
// the site in the user's browser; the e-mail label and "&Tech Support..."
// run the main window's support command (a mail to the help desk when
// none is given); "&System Info..." closes the box and shows the system
// information window.
class TAboutForm : public QDialog {
    Q_OBJECT

public:
    // Opens a link or starts a program; true when it could.
    using UrlOpener = std::function<bool(const QUrl&)>;
    using SystemInfoShower = std::function<void(QWidget* parent)>;

    explicit TAboutForm(QWidget* parent = nullptr);
    // The same, with the link colour of `data`.
    TAboutForm(TApplicationData& data, QWidget* parent);
    ~TAboutForm() override;

    // The main window's "&Application Support" command.
    void SetSupportAction(QAction* action) { supportAction_ = action; }
    // Defaults: the desktop's handler, and the system information window.
    void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    void SetSystemInfoShower(SystemInfoShower shower) { systemInfo_ = std::move(shower); }
    // The installation's website and help desk, when it names its own.
    void SetMakerAddresses(const QString& website, const QString& email);

    // Fills every label; the version and memory texts are the system's
    // unless given here (tests).
    void FillLabels();
    void FillLabels(int currentYear, const QString& versionText, const QString& memoryText);

    QLabel* Label(const char* name) const;

    void WebsiteLabelClick();
    void EmailLabelClick();
    void Button2Click();
    void Button3Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void SetLinkColor(const QColor& color);

    std::unique_ptr<Ui::TAboutForm> ui_;
    QPointer<QAction> supportAction_;
    UrlOpener opener_;
    SystemInfoShower systemInfo_;
    TApplicationData* data_ = nullptr;
    QString website_;
    QString email_;
};

// How the main window opens it: over `popupParent`, modal, freed after.
void ShowAboutForm(QWidget* popupParent, QAction* supportAction);
