#pragma once

#include <QString>

class QWidget;

namespace appdata {

// The message boxes of the application core, behind an interface so that
// code needing an answer can run without a display and tests can answer.
class Prompter {
public:
    virtual ~Prompter() = default;

    // A question with Yes and No; true for Yes.
    virtual bool Question(const QString& text) = 0;
    // An error with OK.
    virtual void Error(const QString& text) = 0;
    // Information with OK.
    virtual void Information(const QString& text) = 0;
    // Information with Abort and Retry; true for Retry.
    virtual bool AbortRetry(const QString& text) = 0;
};

// Modal message boxes over the active window. The wait cursor gives way to
// the normal one while a box is open, so the box looks answerable.
class MessageBoxPrompter : public Prompter {
public:
    // `title` empty: the application's display name.
    explicit MessageBoxPrompter(QString title = {});

    bool Question(const QString& text) override;
    void Error(const QString& text) override;
    void Information(const QString& text) override;
    bool AbortRetry(const QString& text) override;

private:
    QString title_;
};

} // namespace appdata
