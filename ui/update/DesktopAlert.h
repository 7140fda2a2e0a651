#pragma once

#include <QFrame>
#include <QPixmap>

class QLabel;
class QTimer;
class QToolButton;

// A small non-modal notice in the corner of the screen above the task
// bar: a picture, a bold caption and a text. A click anywhere on it
// reports Clicked and closes it; the close button only closes it; it
// closes by itself after a while. It never takes the focus.
class TDesktopAlert : public QFrame {
    Q_OBJECT

public:
    static constexpr int DisplayTimeMs = 15000;

    explicit TDesktopAlert(QWidget* parent = nullptr);

    void Show(const QString& caption, const QString& text, const QPixmap& picture);
    QString Caption() const;
    QString Text() const;

signals:
    void Clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PlaceOnScreen();

    QLabel* picture_;
    QLabel* caption_;
    QLabel* text_;
    QToolButton* close_;
    QTimer* timer_;
};
