/*
 * Builds the box in which a wizard's user names a workbook, and checks the text against the disk.
 * The line edit holds the name that the checks read, and confirmedFile_ remembers which file the
 * save dialog has already asked about. SetChosenWorkbook records that file, and MayReplace
 * compares against it to avoid asking twice.
 */
#include "WizardFilePage.h"

#include "SaveWorkbookDialog.h"

#include "settings/ProgramSettings.h"
#include "settings/Settings.h"
#include "util/SystemFuncs.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TWizardFilePage::TWizardFilePage(const TWizardFileTexts& texts, QWidget* sheet)
    : QGroupBox(QStringLiteral("Spreadsheet Location")), sheet_(sheet)
{
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(texts.FieldLabel, this);
    edit_ = new QLineEdit(this);
    edit_->setObjectName(texts.EditName);
    label->setBuddy(edit_);
    browseButton_ = new QToolButton(this);
    browseButton_->setObjectName(texts.BrowseButtonName);
    browseButton_->setToolTip(QStringLiteral("Browse for File"));
    browseButton_->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    row->addWidget(label);
    row->addWidget(edit_, 1);
    row->addWidget(browseButton_);
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addStretch(1);
}

bool TWizardFilePage::NamesExistingFile() const
{
    return !edit_->text().isEmpty() && QFileInfo(edit_->text()).isFile();
}

bool TWizardFilePage::NamesUsableWorkbook() const
{
    return IsWorkbookNameUsable(edit_->text());
}

QString TWizardFilePage::WorkbookFile() const
{
    return WorkbookFileName(edit_->text());
}

void TWizardFilePage::SetChosenWorkbook(const QString& file)
{
    // The dialog asked about the name it returned. For "a.xls" the file written is "a.xlsx", so
    // that answer does not count and MayReplace still asks if "a.xlsx" exists.
    confirmedFile_ = WorkbookFileName(file) == file ? file : QString();
    edit_->setText(file);
}

bool TWizardFilePage::MayReplace(const std::function<bool(const QString& question)>& confirm)
{
    const QString file = WorkbookFile();
    if (file != edit_->text())
        edit_->setText(file);
    // A name edited after the dialog closed no longer equals confirmedFile_, so it is asked about.
    if (QFileInfo::exists(file) && file != confirmedFile_)
        return confirm(ReplaceFileQuestion(file));
    return true;
}

QString TWizardFilePage::RememberedFolder(TqlbSettings& settings)
{
    return settings.ReadString(QString::fromLatin1(settings::ExcelDirectory),
                               QString::fromStdString(GetAppDirectory()));
}

void TWizardFilePage::RememberFolder(TqlbSettings& settings, const QString& chosenFile)
{
    QString folder = QFileInfo(chosenFile).absolutePath();
    // absolutePath() ends in a slash only for a root: "/data/a.xlsx" gives "/data" and gains one,
    // "/a.xlsx" gives "/" and stays.
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    settings.WriteString(QString::fromLatin1(settings::ExcelDirectory), folder);
}
