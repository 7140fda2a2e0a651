#pragma once

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class QMenu;
class QTextDocument;

// Spelling of memo editors while the user types: words the dictionaries do
// not know get a red wavy underline, and the editor's context menu offers
// suggestions and adding the word to the user's own list. Dictionaries are hunspell word lists
// with their affix files, loaded on a thread of their own; words the user
// adds go to a user dictionary file, one word per line.
//
// The hunspell library is loaded when the first dictionary loads, so that
// the program still runs where it is not installed; the checker then has
// no dictionary, as when the files are missing.
class TSpellChecker : public QObject {
    Q_OBJECT

public:
    explicit TSpellChecker(QObject* parent = nullptr);
    ~TSpellChecker() override;

    // A word list (.dic) and its affix file (.aff); both must exist.
    void AddDictionary(const QString& wordList, const QString& affixFile);
    // The user's own words; the file is created empty when missing.
    void SetUserDictionary(const QString& path);
    const QString& UserDictionary() const { return userDictionary_; }
    // The dictionaries added, loaded or not.
    int DictionaryCount() const { return int(dictionaries_.size()); }

    // Starts loading on a worker thread; Loaded() tells when it is done.
    void LoadDictionaries();
    bool IsLoaded() const;
    // Waits for a load under way (tests, shutdown).
    void WaitForLoad();
    // Ends a load under way soon, with nothing loaded (shutdown: a long
    // word list must not hold the program's end).
    void CancelLoad() { cancelled_ = true; }

    // Whether checking is on (every dictionary enabled, check-as-you-type on).
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);

    // False only for a word a loaded dictionary does not know; true while
    // nothing is loaded.
    bool IsCorrect(const QString& word) const;
    // Adds the word to the user dictionary (file and checker).
    void AddWord(const QString& word);
    // Up to MaxSuggestions words the dictionaries offer for a misspelt one.
    QStringList Suggestions(const QString& word) const;
    static constexpr int MaxSuggestions = 8;

    // Underlines the unknown words of the document while checking is on.
    void Attach(QTextDocument* document);
    bool IsAttached(const QTextDocument* document) const;
    // The documents and memo editors held; those gone are let go.
    int AttachedCount() const;
    // The same for a memo editor (QTextEdit or QPlainTextEdit), whose
    // context menu then offers, on an unknown word, the suggestions and
    // "Add to Dictionary" above the editor's own items.
    void AttachEditor(QWidget* editor);
    // That menu for a point of the editor's viewport; the caller owns it.
    QMenu* CreateContextMenu(QWidget* editor, const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void Loaded();
    void EnabledChanged(bool enabled);

private:
    struct Library;
    struct Dictionary {
        QString wordList;
        QString affixFile;
    };
    void Load();
    void Rehighlight();

    std::vector<Dictionary> dictionaries_;
    QString userDictionary_;
    bool enabled_ = true;
    mutable std::mutex mutex_;
    std::unique_ptr<Library> library_;
    QFuture<void> loading_;
    std::atomic<bool> cancelled_{false};
    QList<QPointer<QTextDocument>> documents_;
    QList<QPointer<QWidget>> editors_;
};
