#pragma once

#include <QDialog>

#include <memory>

class QSpinBox;

namespace Ui {
class TDaySpanForm;
}

// "Days Elapsed": asks how many days back a report reaches (30 at first).
// OK closes with Accepted, Cancel and Esc with Rejected.
class TDaySpanForm : public QDialog {
    Q_OBJECT

public:
    explicit TDaySpanForm(QWidget* parent = nullptr);
    ~TDaySpanForm() override;

    // The number of days; at least 1.
    int Span() const;
    void SetSpan(int days);
    QSpinBox* SpanEdit() const;

private:
    void FormCreate();

    std::unique_ptr<Ui::TDaySpanForm> ui_;
};
