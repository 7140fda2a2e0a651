/*
 * Finds misspelt words in text documents with hunspell, which is opened at run time instead of
 * being linked. A worker thread builds a complete library object with its dictionaries and hands
 * it over under mutex_; from then on the highlighters, the context menu and AddWord use it under
 * the same lock. Dictionaries and the user file have to be named before LoadDictionaries, because
 * the worker reads those members without the lock. Until a library is handed over, words count as
 * correct and nothing is underlined.
 */
#include "SpellChecker.h"

#include <QDir>
#include <QFile>
#include <QAbstractScrollArea>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <dlfcn.h>

// The few entry points of hunspell's C interface the checker uses.
struct TSpellChecker::Library {
    using Handle = void*;
    using Create = Handle (*)(const char* affix, const char* words);
    using Destroy = void (*)(Handle);
    using Spell = int (*)(Handle, const char* word);
    using Add = int (*)(Handle, const char* word);
    using Suggest = int (*)(Handle, char*** list, const char* word);
    using FreeList = void (*)(Handle, char*** list, int count);

    void* module = nullptr;
    Create create = nullptr;
    Destroy destroy = nullptr;
    Spell spell = nullptr;
    Add add = nullptr;
    Suggest suggest = nullptr;
    FreeList freeList = nullptr;
    // One handle per dictionary that could be created, in the order the dictionaries were added.
    // The front one also takes the user's own words.
    std::vector<Handle> handles;

    bool Open()
    {
        // Only the system's own library, by its installed names.
        for (const char* name : {"libhunspell-1.7.so.0", "libhunspell.so"}) {
            // RTLD_NOW resolves the symbols here, so a library that cannot work fails to open
            // instead of failing at a later call; RTLD_LOCAL keeps its symbols out of the lookups
            // of other libraries.
            module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (module)
                break;
        }
        if (!module)
            return false;
        create = reinterpret_cast<Create>(dlsym(module, "Hunspell_create"));
        destroy = reinterpret_cast<Destroy>(dlsym(module, "Hunspell_destroy"));
        spell = reinterpret_cast<Spell>(dlsym(module, "Hunspell_spell"));
        add = reinterpret_cast<Add>(dlsym(module, "Hunspell_add"));
        suggest = reinterpret_cast<Suggest>(dlsym(module, "Hunspell_suggest"));
        freeList = reinterpret_cast<FreeList>(dlsym(module, "Hunspell_free_list"));
        // A library that lacks one of the six counts as not installed; the destructor then closes
        // it.
        return create && destroy && spell && add && suggest && freeList;
    }

    ~Library()
    {
        // The handles go before the module, since destroy is code inside it. When no module was
        // opened, destroy is null and there are no handles.
        if (destroy) {
            for (Handle handle : handles)
                destroy(handle);
        }
        if (module)
            dlclose(module);
    }
};

namespace {

// Underlines the words the checker does not know, in blocks of text.
class TSpellHighlighter : public QSyntaxHighlighter {
public:
    TSpellHighlighter(QTextDocument* document, const TSpellChecker& checker)
        : QSyntaxHighlighter(document), checker_(checker)
    {
    }

protected:
    void highlightBlock(const QString& text) override
    {
        if (!checker_.Enabled())
            return;
        // Compiled once, on the first block. Digits and hyphens end a word, so "well-known" is
        // checked as "well" and "known".
        static const QRegularExpression word(QStringLiteral("[\\p{L}']+"));
        QTextCharFormat format;
        format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        format.setUnderlineColor(Qt::red);
        for (auto match = word.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            QString candidate = found.captured();
            // Apostrophes at the ends are quotation marks and are taken off for the question,
            // while the one inside "don't" stays.
            while (candidate.startsWith(QLatin1Char('\'')))
                candidate.remove(0, 1);
            while (candidate.endsWith(QLatin1Char('\'')))
                candidate.chop(1);
            // Single letters are not checked. The underline covers the whole match, quotation
            // marks included: 'whel' in quotes is asked about as four letters and underlined over
            // six characters.
            if (candidate.size() > 1 && !checker_.IsCorrect(candidate))
                setFormat(int(found.capturedStart()), int(found.capturedLength()), format);
        }
    }

private:
    const TSpellChecker& checker_;
};

} // namespace

TSpellChecker::TSpellChecker(QObject* parent) : QObject(parent) {}

TSpellChecker::~TSpellChecker()
{
    // The worker uses this object's members, so it must have ended before they go. A call it has
    // queued by then is dropped together with the object.
    CancelLoad();
    WaitForLoad();
    // The highlighters ask this checker; they go with it.
    for (const auto& document : documents_) {
        if (!document)
            continue;
        // The highlighter class has no Q_OBJECT, so findChildren cannot look for it by type; the
        // cast picks ours and leaves other highlighters of the document alone.
        for (QSyntaxHighlighter* highlighter : document->findChildren<QSyntaxHighlighter*>()) {
            if (dynamic_cast<TSpellHighlighter*>(highlighter))
                delete highlighter;
        }
    }
}

void TSpellChecker::AddDictionary(const QString& wordList, const QString& affixFile)
{
    // A pair with a file missing is passed over without a word; DictionaryCount shows whether it
    // was taken.
    if (QFileInfo(wordList).isFile() && QFileInfo(affixFile).isFile())
        dictionaries_.push_back({wordList, affixFile});
}

void TSpellChecker::SetUserDictionary(const QString& path)
{
    userDictionary_ = path;
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    // Reached only when the file does not exist, so opening it for writing cannot empty a list the
    // user already has.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

void TSpellChecker::LoadDictionaries()
{
    if (loading_.isRunning() || dictionaries_.empty())
        return;
    // Cleared before the start, or an earlier CancelLoad would end this load too.
    cancelled_ = false;
    loading_ = QtConcurrent::run([this] { Load(); });
}

// Runs on the worker thread. The library stays local until it is complete, so an early return
// closes whatever was opened, leaves library_ as it was and sends no Loaded().
void TSpellChecker::Load()
{
    auto library = std::make_unique<Library>();
    if (!library->Open())
        return;
    for (const Dictionary& dictionary : dictionaries_) {
        void* handle = library->create(QFile::encodeName(dictionary.affixFile).constData(),
                                       QFile::encodeName(dictionary.wordList).constData());
        if (handle)
            library->handles.push_back(handle);
    }
    if (library->handles.empty())
        return;
    QFile user(userDictionary_);
    if (!userDictionary_.isEmpty() && user.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!user.atEnd() && !cancelled_) {
            const QByteArray word = user.readLine().trimmed();
            // One handle is enough for the user's words, as IsCorrect accepts a word that a single
            // dictionary knows.
            if (!word.isEmpty())
                library->add(library->handles.front(), word.constData());
        }
    }
    if (cancelled_)
        return;
    {
        // The lock also covers the end of a library from an earlier load, which this assignment
        // destroys: no other thread can be inside it at that moment.
        std::lock_guard lock(mutex_);
        library_ = std::move(library);
    }
    // Documents and highlighters belong to the checker's thread, so the repaint and the signal are
    // queued to it instead of being run here.
    QMetaObject::invokeMethod(this, [this] {
        Rehighlight();
        emit Loaded();
    }, Qt::QueuedConnection);
}

bool TSpellChecker::IsLoaded() const
{
    std::lock_guard lock(mutex_);
    return library_ != nullptr;
}

void TSpellChecker::WaitForLoad()
{
    // Returns at once when no load was started. Afterwards IsLoaded() may be true already while
    // Loaded() still waits for the event loop.
    loading_.waitForFinished();
}

void TSpellChecker::SetEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    // Needed when checking goes off as well: highlightBlock then sets no format, which clears the
    // underlines.
    Rehighlight();
    emit EnabledChanged(enabled);
}

bool TSpellChecker::IsCorrect(const QString& word) const
{
    std::lock_guard lock(mutex_);
    if (!library_)
        return true;
    const QByteArray utf8 = word.toUtf8();
    // With two languages loaded, a word is wrong only when both dictionaries refuse it.
    for (void* handle : library_->handles) {
        if (library_->spell(handle, utf8.constData()))
            return true;
    }
    return false;
}

void TSpellChecker::AddWord(const QString& word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(QLatin1Char('\n')))
        return;
    {
        // The block ends the lock before Rehighlight, whose highlighters call IsCorrect and would
        // wait forever for the same mutex. Without a library the word still goes to the file, and
        // the next load reads it from there.
        std::lock_guard lock(mutex_);
        if (library_ && !library_->handles.empty())
            library_->add(library_->handles.front(), trimmed.toUtf8().constData());
    }
    QFile user(userDictionary_);
    if (!userDictionary_.isEmpty() && user.open(QIODevice::ReadWrite | QIODevice::Append)) {
        // A list edited by hand may end without a line break: the word goes
        // on a line of its own, not onto the end of the last one.
        QByteArray line = trimmed.toUtf8() + '\n';
        if (user.size() > 0 && user.seek(user.size() - 1) && user.peek(1) != "\n")
            line.prepend('\n');
        // The look at the last byte has moved the position back by one; the word belongs at the
        // end.
        user.seek(user.size());
        user.write(line);
    }
    Rehighlight();
}

QStringList TSpellChecker::Suggestions(const QString& word) const
{
    QStringList found;
    std::lock_guard lock(mutex_);
    if (!library_)
        return found;
    const QByteArray utf8 = word.toUtf8();
    for (void* handle : library_->handles) {
        char** list = nullptr;
        // hunspell allocates the list, so the strings are copied into QStrings and the list goes
        // back through its own freeList.
        const int count = library_->suggest(handle, &list, utf8.constData());
        for (int i = 0; i < count; ++i) {
            const QString suggestion = QString::fromUtf8(list[i]);
            if (!found.contains(suggestion))
                found.append(suggestion);
        }
        if (list)
            library_->freeList(handle, &list, count);
    }
    // The first dictionary's words come first. If it offers five and the second six, two of them
    // the same, nine are found and the last one is cut.
    return found.mid(0, MaxSuggestions);
}

void TSpellChecker::AttachEditor(QWidget* editor)
{
    QTextDocument* document = nullptr;
    if (auto* text = qobject_cast<QTextEdit*>(editor))
        document = text->document();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        document = plain->document();
    if (!document)
        return;
    Attach(document);
    // The grid's memo editors come and go with each edit.
    editors_.removeIf([](const QPointer<QWidget>& gone) { return gone.isNull(); });
    // Only a QTextEdit or QPlainTextEdit gets this far, and both are scroll areas, which the
    // static cast below relies on.
    if (!editors_.contains(editor)) {
        editors_.append(editor);
        // The menu is asked for where the text is: on the viewport.
        static_cast<QAbstractScrollArea*>(editor)->viewport()->installEventFilter(this);
    }
}

namespace {

// The word under a point of a memo editor, selected in the cursor returned.
QTextCursor wordAt(QWidget* editor, const QPoint& pos)
{
    QTextCursor cursor;
    if (auto* text = qobject_cast<QTextEdit*>(editor))
        cursor = text->cursorForPosition(pos);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor))
        cursor = plain->cursorForPosition(pos);
    else
        return {};
    // Letters and apostrophes inside a word, as the underlining counts them.
    const QString block = cursor.block().text();
    // Grows both ways from the click. In "the 'whel' turns" a click at offset 7 widens to 4..10,
    // and dropping the apostrophes leaves 5..9, the word whel. Away from a word start equals end,
    // and the selection is empty.
    int start = cursor.positionInBlock(), end = start;
    auto isWordChar = [](QChar c) { return c.isLetter() || c == QLatin1Char('\''); };
    while (start > 0 && isWordChar(block.at(start - 1)))
        --start;
    while (end < block.size() && isWordChar(block.at(end)))
        ++end;
    while (start < end && block.at(start) == QLatin1Char('\''))
        ++start;
    while (end > start && block.at(end - 1) == QLatin1Char('\''))
        --end;
    // Cursor positions count from the start of the document, hence the block's own position added.
    // The first call sets the anchor too, the second leaves it and so selects.
    cursor.setPosition(cursor.block().position() + start);
    cursor.setPosition(cursor.block().position() + end, QTextCursor::KeepAnchor);
    return cursor;
}

} // namespace

QMenu* TSpellChecker::CreateContextMenu(QWidget* editor, const QPoint& pos)
{
    QMenu* menu = nullptr;
    bool readOnly = true;
    if (auto* text = qobject_cast<QTextEdit*>(editor)) {
        menu = text->createStandardContextMenu(text->viewport()->mapToGlobal(pos));
        readOnly = text->isReadOnly();
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
        menu = plain->createStandardContextMenu(plain->viewport()->mapToGlobal(pos));
        readOnly = plain->isReadOnly();
    }
    if (!menu)
        return nullptr;
    const QTextCursor cursor = wordAt(editor, pos);
    const QString word = cursor.selectedText();
    // A click away from a word gives an empty text, which the length test catches. The editor's
    // standard menu is returned unchanged in these cases.
    if (!enabled_ || readOnly || word.size() < 2 || IsCorrect(word))
        return menu;
    // Suggestions first, then the word into the user's own list, then the editor's own items.
    QAction* first = menu->actions().value(0);
    const QStringList suggestions = Suggestions(word);
    for (const QString& suggestion : suggestions) {
        auto* action = new QAction(suggestion, menu);
        action->setObjectName(QStringLiteral("SpellSuggestion"));
        QFont bold = action->font();
        bold.setBold(true);
        action->setFont(bold);
        // The cursor kept in the lambda has the word selected, so inserting replaces it. With the
        // editor as context, the connection ends when the editor goes.
        connect(action, &QAction::triggered, editor, [edit = QTextCursor(cursor), suggestion]() mutable {
            edit.insertText(suggestion);
        });
        menu->insertAction(first, action);
    }
    if (suggestions.isEmpty()) {
        auto* none = new QAction(QStringLiteral("(no spelling suggestions)"), menu);
        none->setEnabled(false);
        menu->insertAction(first, none);
    }
    auto* add = new QAction(QStringLiteral("Add to Dictionary"), menu);
    add->setObjectName(QStringLiteral("AddWordAction"));
    connect(add, &QAction::triggered, this, [this, word] { AddWord(word); });
    menu->insertAction(first, add);
    menu->insertSeparator(first);
    return menu;
}

bool TSpellChecker::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu && watched->isWidgetType()) {
        // The filter sits on the viewport, whose parent is the editor; the event's position is
        // therefore in viewport coordinates, as CreateContextMenu expects.
        auto* editor = qobject_cast<QWidget*>(watched->parent());
        auto* request = static_cast<QContextMenuEvent*>(event);
        if (editor && editors_.contains(editor)) {
            if (QMenu* menu = CreateContextMenu(editor, request->pos())) {
                // popup() returns at once, so the menu has to delete itself on closing. The true
                // below keeps the editor from opening its own menu as well.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(request->globalPos());
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void TSpellChecker::Attach(QTextDocument* document)
{
    if (!document || IsAttached(document))
        return;
    documents_.removeIf([](const QPointer<QTextDocument>& gone) { return gone.isNull(); });
    // The document becomes the parent and owner of the highlighter, which ends with it; documents_
    // only watches the document.
    new TSpellHighlighter(document, *this);
    documents_.append(document);
}

int TSpellChecker::AttachedCount() const
{
    return int(documents_.size() + editors_.size());
}

bool TSpellChecker::IsAttached(const QTextDocument* document) const
{
    for (const auto& attached : documents_) {
        if (attached == document)
            return true;
    }
    return false;
}

void TSpellChecker::Rehighlight()
{
    for (const auto& document : documents_) {
        if (!document)
            continue;
        for (QSyntaxHighlighter* highlighter : document->findChildren<QSyntaxHighlighter*>())
            highlighter->rehighlight();
    }
}
