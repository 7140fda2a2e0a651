#pragma once

#include "UpdateClient.h"

#include <QDateTime>
#include <QDialog>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>

class IDialogPrompts;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class TApplicationData;
class TImageEx;
class TImageList;
class TUpdateDownloader;
class TWebBrowserEx;

namespace Ui {
class TUpdatesForm;
}

// What the update wizard takes from its surroundings; every member has a
// default for the running program, and tests replace what would wait,
// ask, start a program or end the process.
struct TUpdatesFormOptions {
    // Questions and messages; default: message boxes over the wizard.
    IDialogPrompts* Prompts = nullptr;
    // Waits that long while the window stays alive; default: an event loop.
    std::function<void(int ms)> Pause;
    std::function<QDateTime()> Now;
    TUpdateClient::VersionSource Version;
    // The installation's configuration file holding "update-public-key";
    // default: the one of the envelope password.
    std::filesystem::path KeyFile;
    // Starts the verified installer (no shell); true when it started.
    std::function<bool(const QString& file)> StartSetup;
    // Ends the client once the installer runs; default: closes the main window.
    std::function<void()> CloseMainWindow;
    // Whether the user has administrator rights; default: IsAdministrator.
    std::function<bool()> IsAdministrator;
};

// "Update Wizard": checks for a newer version, shows what is new,
// downloads the installer with its signature, verifies it against the
// installation's public key, and on Finish starts it and closes the client.
// An installer without a valid signature is deleted and never started;
// the user is told why. Pages: Welcome, Checking for Updates, New Updates
// Available, Downloading Updates, Finished.
//
// From the menu:  TUpdatesForm form(data, mainWindow); form.exec();
// From the alert: form.ShowAvailableUpdate(version, url, whatsNew); form.exec();
class TUpdatesForm : public QDialog {
    Q_OBJECT

public:
    enum Page { WelcomeSheet, CheckingSheet, StartSheet, DownloadingSheet, FinishSheet };

    TUpdatesForm(TApplicationData& data, QWidget* parent = nullptr, TUpdatesFormOptions options = {});
    ~TUpdatesForm() override;

    // Opens on "New Updates Available" without checking again.
    void ShowAvailableUpdate(const QString& versionText, const QString& downloadUrl, const QString& whatsNew);

    QString WhatsNew;
    QString DownloadUrl;
    QString VersionText;
    // Empty until a download completed and verified.
    QString SetupFile;
    qint64 DownloadStartTick = 0;
    qint64 LastEstimateTick = 0;

    Page ActivePage() const;
    void SetActivePage(Page page);
    QAction* NextAction() const { return nextAction_; }
    QAction* BackAction() const { return backAction_; }
    QAction* CancelAction() const { return cancelAction_; }
    QPushButton* NextButton() const;
    QPushButton* UACFinishButton() const;
    QLabel* Label(const char* name) const;
    TWebBrowserEx* WhatsNewBrowser(int number) const;
    QWidget* WhatsNewHolder(int number) const;
    QProgressBar* ProgressBar() const;
    TImageEx* StepImage(int step) const;
    TUpdateDownloader& Downloader() const { return *downloader_; }

    void RunUpdateCheck();
    void DownloadUpdate();
    void FillUpdateInfo();
    void ShowNoUpdatesText();
    void ShowElevationShield();
    void SetBrowserBusy(bool busy);
    static QString FormatRemaining(const QString& text);

    void PageControlChange();
    void NextActionExecute();
    void BackActionExecute();
    void CancelActionExecute();
    void UpdateActions();
    bool FormCloseQuery();

    // The Esc key, the close box and Cancel all come here: the close
    // question decides.
    void reject() override;

private:
    void FormCreate();
    void StartStep(int step);
    void EndStep(int step);
    void ResetSteps();
    void FileDownloaderWorkBegin(qint64 expected);
    void FileDownloaderWork(qint64 received, qint64 expected);
    void DownloadFinished(bool ok, const QString& error);
    bool VerifySetupFile(const QString& file, const QByteArray& signature, QString& why) const;
    void StartSetup();
    void ShowError(const QString& text);
    qint64 Tick() const;

    std::unique_ptr<Ui::TUpdatesForm> ui_;
    TApplicationData& data_;
    TUpdatesFormOptions options_;
    std::unique_ptr<IDialogPrompts> ownPrompts_;
    IDialogPrompts* prompts_ = nullptr;
    TUpdateDownloader* downloader_ = nullptr;
    TImageList* images16_ = nullptr;
    TImageList* images48_ = nullptr;
    QAction* nextAction_ = nullptr;
    QAction* backAction_ = nullptr;
    QAction* cancelAction_ = nullptr;
    QByteArray signature_;
    QString downloadTarget_;
    bool checking_ = false;
    bool checkFailed_ = false;
    bool downloadFailed_ = false;
    bool downloading_ = false;
    bool closing_ = false;
    bool busyCursor_ = false;
};
