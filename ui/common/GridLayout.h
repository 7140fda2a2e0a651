#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// What a grid's layout file keeps: its columns (by key) with their places,
// widths and whether they are shown, its sort keys, its grouping columns
// and whether the group-by box shows.
struct TGridLayout {
    struct Column {
        QString key;
        int position = 0;
        int width = 0;
        bool hidden = false;
        bool operator==(const Column& other) const = default;
    };
    std::vector<Column> columns;
    std::vector<std::pair<QString, Qt::SortOrder>> sort;
    QStringList group;
    bool groupByBox = false;

    bool operator==(const TGridLayout& other) const = default;

    // The layout file (see GridLayout.cpp for the format). Load returns
    // nothing for a damaged or foreign file.
    QByteArray Save() const;
    static std::optional<TGridLayout> Load(const QByteArray& bytes);
};

// A grid file's bytes; nothing when the file is missing, unreadable or
// larger than a grid file can be.
std::optional<QByteArray> ReadGridFile(const QString& path);
// Written whole or not at all.
bool WriteGridFile(const QString& path, const QByteArray& bytes);
// The JSON object of a grid file of the given format and version; nothing
// for a file too large, damaged or of another kind.
std::optional<QJsonObject> OpenGridDocument(const QByteArray& bytes, const char* format, int version);
