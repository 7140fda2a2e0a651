#pragma once

#include <QDialog>
#include <QString>

#include <vector>

class QTreeWidget;
class TApplicationData;

// One fact of the system information window: its name and its value.
struct TSystemFact {
    QString Name;
    QString Value;
};

// The facts of the running system and of this program: operating system
// and its version, kernel, processor, memory, Qt's version and the
// program's folders (those of `data` when given).
std::vector<TSystemFact> CollectSystemFacts(TApplicationData* data);
// "Name: value" lines, as the Copy button puts them on the clipboard.
QString SystemFactsText(const std::vector<TSystemFact>& facts);

// "System Information": the facts in a list, with a Copy button.
class TSystemInfoForm : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* Caption = "System Information";

    TSystemInfoForm(const std::vector<TSystemFact>& facts, QWidget* parent = nullptr);

    QTreeWidget* List() const { return list_; }
    // Puts every fact on the clipboard.
    void Copy();

private:
    std::vector<TSystemFact> facts_;
    QTreeWidget* list_;
};
