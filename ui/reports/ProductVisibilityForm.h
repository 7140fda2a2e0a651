#pragma once

#include <QDialog>

#include <memory>

class QRadioButton;

namespace Ui {
class TProductVisibilityForm;
}

// "Product Visibility": asks which visibility the report lists.
// OK closes with Accepted, Cancel and Esc with Rejected.
class TProductVisibilityForm : public QDialog {
    Q_OBJECT

public:
    explicit TProductVisibilityForm(QWidget* parent = nullptr);
    ~TProductVisibilityForm() override;

    // The chosen item, 0 to 2.
    int ItemIndex() const;
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const;

private:
    void FormCreate();

    std::unique_ptr<Ui::TProductVisibilityForm> ui_;
};
