#pragma once

#include <QDialog>

#include <memory>

class QRadioButton;

namespace Ui {
class TMediaTypesForm;
}

// "Media Types": asks which missing media the report lists.
// OK closes with Accepted, Cancel and Esc with Rejected.
class TMediaTypesForm : public QDialog {
    Q_OBJECT

public:
    explicit TMediaTypesForm(QWidget* parent = nullptr);
    ~TMediaTypesForm() override;

    // The chosen item, 0 to 2.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;

private:
    void FormCreate();

    std::unique_ptr<Ui::TMediaTypesForm> ui_;
};
