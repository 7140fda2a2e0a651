#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <functional>

class QLineEdit;
class QToolButton;
class TqlbSettings;

// What tells one wizard's file page apart from another's.
struct TWizardFileTexts {
    QString PageName;          // the page's object name
    QString Caption;           // the page's caption
    QString Instruction;       // the first text above the box; the second one says how to browse
    QString FieldLabel;        // beside the line edit: "File to import:"
    QString EditName;          // the line edit's object name
    QString BrowseButtonName;  // the browse button's object name
};

// The box of the page where a wizard's user names its workbook: a line edit
// with the browse button beside it, and the checks on what is typed there.
// TWizardFrame::AddFilePage puts it on its page; the wizard says what
// browsing does.
class TWizardFilePage : public QGroupBox {
    Q_OBJECT

public:
    TWizardFilePage(const TWizardFileTexts& texts, QWidget* sheet);

    // The wizard page that holds the box.
    QWidget* Sheet() const { return sheet_; }
    QLineEdit* Edit() const { return edit_; }
    QToolButton* BrowseButton() const { return browseButton_; }

    // A workbook to read: the text names an existing file.
    bool NamesExistingFile() const;

    // A workbook to write. The text can take one (IsWorkbookNameUsable).
    bool NamesUsableWorkbook() const;
    // The file the text names, as it is written (WorkbookFileName).
    QString WorkbookFile() const;
    // Takes the save dialog's answer: it shows in the edit, and the dialog
    // asked already before replacing that file.
    void SetChosenWorkbook(const QString& file);
    // Before the page is left: the edit shows the name as it is written,
    // and an existing file is replaced only when `confirm` agrees, unless
    // the save dialog asked already.
    bool MayReplace(const std::function<bool(const QString& question)>& confirm);

    // The folder the wizards' file dialogs open in, and remembering the one
    // a file was chosen in.
    static QString RememberedFolder(TqlbSettings& settings);
    static void RememberFolder(TqlbSettings& settings, const QString& chosenFile);

private:
    QWidget* sheet_;
    QLineEdit* edit_ = nullptr;
    QToolButton* browseButton_ = nullptr;
    QString confirmedFile_;
};
