#include "SpellChecker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

    void* module = nullptr;
    Create create = nullptr;
    Destroy destroy = nullptr;
    Spell spell = nullptr;
    Add add = nullptr;
    std::vector<Handle> handles;

    bool Open()
    {
        // Only the system's own library, by its installed names.
        for (const char* name : {"libhunspell-1.7.so.0", "libhunspell.so"}) {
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
        return create && destroy && spell && add;
    }

    ~Library()
    {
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
        static const QRegularExpression word(QStringLiteral("[\\p{L}']+"));
        QTextCharFormat format;
        format.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
        format.setUnderlineColor(Qt::red);
        for (auto match = word.globalMatch(text); match.hasNext();) {
            const QRegularExpressionMatch found = match.next();
            QString candidate = found.captured();
            while (candidate.startsWith(QLatin1Char('\'')))
                candidate.remove(0, 1);
            while (candidate.endsWith(QLatin1Char('\'')))
                candidate.chop(1);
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
    WaitForLoad();
    // The highlighters ask this checker; they go with it.
    for (const auto& document : documents_) {
        if (!document)
            continue;
        for (QSyntaxHighlighter* highlighter : document->findChildren<QSyntaxHighlighter*>()) {
            if (dynamic_cast<TSpellHighlighter*>(highlighter))
                delete highlighter;
        }
    }
}

void TSpellChecker::AddDictionary(const QString& wordList, const QString& affixFile)
{
    if (QFileInfo(wordList).isFile() && QFileInfo(affixFile).isFile())
        dictionaries_.push_back({wordList, affixFile});
}

void TSpellChecker::SetUserDictionary(const QString& path)
{
    userDictionary_ = path;
    if (path.isEmpty() || QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.close();
}

void TSpellChecker::LoadDictionaries()
{
    if (loading_.isRunning() || dictionaries_.empty())
        return;
    loading_ = QtConcurrent::run([this] { Load(); });
}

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
        while (!user.atEnd()) {
            const QByteArray word = user.readLine().trimmed();
            if (!word.isEmpty())
                library->add(library->handles.front(), word.constData());
        }
    }
    {
        std::lock_guard lock(mutex_);
        library_ = std::move(library);
    }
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
    loading_.waitForFinished();
}

void TSpellChecker::SetEnabled(bool enabled)
{
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    Rehighlight();
    emit EnabledChanged(enabled);
}

bool TSpellChecker::IsCorrect(const QString& word) const
{
    std::lock_guard lock(mutex_);
    if (!library_)
        return true;
    const QByteArray utf8 = word.toUtf8();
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
        std::lock_guard lock(mutex_);
        if (library_ && !library_->handles.empty())
            library_->add(library_->handles.front(), trimmed.toUtf8().constData());
    }
    QFile user(userDictionary_);
    if (!userDictionary_.isEmpty() && user.open(QIODevice::Append | QIODevice::Text))
        user.write(trimmed.toUtf8() + '\n');
    Rehighlight();
}

void TSpellChecker::Attach(QTextDocument* document)
{
    if (!document || IsAttached(document))
        return;
    new TSpellHighlighter(document, *this);
    documents_.append(document);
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
