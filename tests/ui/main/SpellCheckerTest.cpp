// The spell checker's menu on a misspelt word: suggestions that replace it,
// and "Add to Dictionary", which keeps the word in the user's own list.
#include "main/SpellChecker.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

namespace {

const QString Words = QStringLiteral("/usr/share/hunspell/en_US.dic");
const QString Affixes = QStringLiteral("/usr/share/hunspell/en_US.aff");

std::unique_ptr<TSpellChecker> loadedChecker(const QString& userDictionary)
{
    auto checker = std::make_unique<TSpellChecker>();
    checker->AddDictionary(Words, Affixes);
    checker->SetUserDictionary(userDictionary);
    QSignalSpy loaded(checker.get(), &TSpellChecker::Loaded);
    checker->LoadDictionaries();
    checker->WaitForLoad();
    loaded.wait(2000);
    return checker;
}

// The point of the viewport where the n-th character of the first line is.
QPoint pointOf(QPlainTextEdit& memo, int position)
{
    QTextCursor cursor(memo.document());
    cursor.setPosition(position);
    return memo.cursorRect(cursor).center();
}

QStringList texts(const QMenu& menu)
{
    QStringList items;
    for (QAction* action : menu.actions())
        items << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return items;
}

} // namespace

TEST(SpellChecker, MenuOffersSuggestionsAndKeepsAddedWordsForTheNextRun)
{
    if (!QFileInfo(Words).isFile() || !QFileInfo(Affixes).isFile())
        GTEST_SKIP() << "no en_US dictionary installed";
    QTemporaryDir dir;
    const QString user = dir.filePath("Dictionaries/English (United States)/user.dic");
    std::unique_ptr<TSpellChecker> checker = loadedChecker(user);
    ASSERT_TRUE(checker->IsLoaded());
    EXPECT_TRUE(QFileInfo(user).isFile()) << "made empty when missing";

    QPlainTextEdit memo;
    memo.setPlainText(QStringLiteral("Amplifer for Quarnel radios"));
    memo.resize(400, 80);
    memo.show();
    checker->AttachEditor(&memo);

    // A known word gets the editor's own menu only.
    std::unique_ptr<QMenu> plain(checker->CreateContextMenu(&memo, pointOf(memo, 10)));
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->findChildren<QAction*>("AddWordAction").isEmpty());

    std::unique_ptr<QMenu> menu(checker->CreateContextMenu(&memo, pointOf(memo, 3)));
    ASSERT_TRUE(menu);
    const QList<QAction*> suggestions = menu->findChildren<QAction*>("SpellSuggestion");
    ASSERT_FALSE(suggestions.isEmpty());
    EXPECT_LE(suggestions.size(), TSpellChecker::MaxSuggestions);
    EXPECT_EQ(texts(*menu).first(), suggestions.first()->text()) << "suggestions come first";
    QAction* amplifier = nullptr;
    for (QAction* action : suggestions)
        if (action->text() == "Amplifier")
            amplifier = action;
    ASSERT_TRUE(amplifier) << texts(*menu).join(", ").toStdString();
    amplifier->trigger();
    EXPECT_EQ(memo.toPlainText(), "Amplifier for Quarnel radios");

    // The maker's name goes into the user's list, here and in the next run.
    EXPECT_FALSE(checker->IsCorrect("Quarnel"));
    menu.reset(checker->CreateContextMenu(&memo, pointOf(memo, 16)));
    ASSERT_TRUE(menu);
    const QList<QAction*> add = menu->findChildren<QAction*>("AddWordAction");
    ASSERT_EQ(add.size(), 1);
    EXPECT_EQ(add.front()->text(), "Add to Dictionary");
    add.front()->trigger();
    EXPECT_TRUE(checker->IsCorrect("Quarnel"));
    QFile file(user);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "Quarnel\n");
    checker.reset();
    EXPECT_TRUE(loadedChecker(user)->IsCorrect("Quarnel"));

    // Switched off, no suggestions are offered.
    std::unique_ptr<TSpellChecker> off = loadedChecker(user);
    off->SetEnabled(false);
    memo.setPlainText(QStringLiteral("Amplifer"));
    menu.reset(off->CreateContextMenu(&memo, pointOf(memo, 3)));
    EXPECT_TRUE(menu->findChildren<QAction*>("SpellSuggestion").isEmpty());
}

// A list edited by hand may end without a line break; a word added then
// still goes on a line of its own, and both words are known.
TEST(SpellChecker, AWordAddedToAListWithoutAFinalLineBreakKeepsBothWords)
{
    if (!QFileInfo(Words).isFile() || !QFileInfo(Affixes).isFile())
        GTEST_SKIP() << "no en_US dictionary installed";
    QTemporaryDir dir;
    const QString user = dir.filePath("user.dic");
    QFile file(user);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Quarnel");
    file.close();
    std::unique_ptr<TSpellChecker> checker = loadedChecker(user);
    ASSERT_TRUE(checker->IsLoaded());
    checker->AddWord("Brisvane");
    checker.reset();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "Quarnel\nBrisvane\n");
    file.close();
    checker = loadedChecker(user);
    EXPECT_TRUE(checker->IsCorrect("Quarnel"));
    EXPECT_TRUE(checker->IsCorrect("Brisvane"));
}

// The program's end does not wait for a long word list to load: a load
// under way is cancelled, with nothing loaded; a later load is whole.
TEST(SpellChecker, ALoadUnderWayCanBeCancelledAndStartedAgain)
{
    if (!QFileInfo(Words).isFile() || !QFileInfo(Affixes).isFile())
        GTEST_SKIP() << "no en_US dictionary installed";
    QTemporaryDir dir;
    const QString user = dir.filePath("user.dic");
    QFile file(user);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 20000; ++i)
        file.write("Quarnelword" + QByteArray::number(i) + "\n");
    file.close();

    TSpellChecker checker;
    checker.AddDictionary(Words, Affixes);
    checker.SetUserDictionary(user);
    checker.LoadDictionaries();
    checker.CancelLoad();
    checker.WaitForLoad();
    EXPECT_FALSE(checker.IsLoaded());

    checker.LoadDictionaries();
    checker.WaitForLoad();
    ASSERT_TRUE(checker.IsLoaded());
    EXPECT_TRUE(checker.IsCorrect("Quarnelword19999"));
}

TEST(SpellChecker, MemoEditorsThatAreGoneAreLetGo)
{
    // The grid makes a memo editor for each edit and deletes it after.
    TSpellChecker checker;
    for (int i = 0; i < 50; ++i) {
        QPlainTextEdit memo;
        checker.AttachEditor(&memo);
        EXPECT_TRUE(checker.IsAttached(memo.document()));
    }
    QPlainTextEdit kept;
    checker.AttachEditor(&kept);
    EXPECT_EQ(checker.AttachedCount(), 2) << "the kept editor and its document";
    EXPECT_TRUE(checker.IsAttached(kept.document()));
}
