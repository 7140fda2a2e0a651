#include "GridLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

// The layout file is a small JSON document:
//
//   {"format": "catalogue-grid-layout", "version": 1,
//    "columns": [{"key": "Model", "position": 0, "width": 200, "hidden": false}, ...],
//    "sort": [{"key": "Model", "order": "ascending"}, {"key": "Year", "order": "descending"}],
//    "group": ["Make"],
//    "groupByBox": false}
//
// Columns are named by their keys; a key the grid does not know is passed
// over and a column the file does not name keeps its place and width. A
// width of 0 names none: the column keeps its own (a last column that fills
// the grid has no width to keep).
// Anything else (another format, a newer version, a broken document,
// fields of the wrong kind, a file above 1 MiB) is refused as a whole.

namespace {

constexpr const char* LayoutFormat = "catalogue-grid-layout";
constexpr int LayoutVersion = 1;
constexpr qint64 MaxGridFileSize = 1 << 20;

} // namespace

QByteArray TGridLayout::Save() const
{
    QJsonArray jsonColumns;
    for (const Column& column : columns)
        jsonColumns.append(QJsonObject{{QStringLiteral("key"), column.key},
                                       {QStringLiteral("position"), column.position},
                                       {QStringLiteral("width"), column.width},
                                       {QStringLiteral("hidden"), column.hidden}});
    QJsonArray jsonSort;
    for (const auto& [key, order] : sort)
        jsonSort.append(QJsonObject{
            {QStringLiteral("key"), key},
            {QStringLiteral("order"),
             order == Qt::DescendingOrder ? QStringLiteral("descending") : QStringLiteral("ascending")}});
    const QJsonObject document{{QStringLiteral("format"), QString::fromLatin1(LayoutFormat)},
                               {QStringLiteral("version"), LayoutVersion},
                               {QStringLiteral("columns"), jsonColumns},
                               {QStringLiteral("sort"), jsonSort},
                               {QStringLiteral("group"), QJsonArray::fromStringList(group)},
                               {QStringLiteral("groupByBox"), groupByBox}};
    return QJsonDocument(document).toJson(QJsonDocument::Indented);
}

std::optional<TGridLayout> TGridLayout::Load(const QByteArray& bytes)
{
    const std::optional<QJsonObject> opened = OpenGridDocument(bytes, LayoutFormat, LayoutVersion);
    if (!opened)
        return std::nullopt;
    const QJsonObject& object = *opened;
    const QJsonValue columns = object.value(QStringLiteral("columns"));
    const QJsonValue sort = object.value(QStringLiteral("sort"));
    const QJsonValue group = object.value(QStringLiteral("group"));
    const QJsonValue box = object.value(QStringLiteral("groupByBox"));
    if (!columns.isArray() || !sort.isArray() || !group.isArray() || !box.isBool())
        return std::nullopt;

    TGridLayout layout;
    layout.groupByBox = box.toBool();
    for (const QJsonValue item : columns.toArray()) {
        const QJsonObject column = item.toObject();
        const QJsonValue key = column.value(QStringLiteral("key"));
        const QJsonValue position = column.value(QStringLiteral("position"));
        const QJsonValue width = column.value(QStringLiteral("width"));
        const QJsonValue hidden = column.value(QStringLiteral("hidden"));
        if (!key.isString() || !position.isDouble() || !width.isDouble() || !hidden.isBool())
            return std::nullopt;
        const double place = position.toDouble(), size = width.toDouble();
        if (place < 0 || place > 10000 || size < 0 || size > 100000)
            return std::nullopt;
        layout.columns.push_back({key.toString(), int(place), int(size), hidden.toBool()});
    }
    for (const QJsonValue item : sort.toArray()) {
        const QJsonObject key = item.toObject();
        const QString name = key.value(QStringLiteral("key")).toString();
        const QString order = key.value(QStringLiteral("order")).toString();
        if (name.isEmpty() || (order != QLatin1String("ascending") && order != QLatin1String("descending")))
            return std::nullopt;
        layout.sort.emplace_back(name, order == QLatin1String("descending") ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    for (const QJsonValue item : group.toArray()) {
        if (!item.isString() || item.toString().isEmpty())
            return std::nullopt;
        layout.group.append(item.toString());
    }
    return layout;
}

std::optional<QByteArray> ReadGridFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || file.size() > MaxGridFileSize || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(MaxGridFileSize + 1);
    if (bytes.size() > MaxGridFileSize)
        return std::nullopt;
    return bytes;
}

std::optional<QJsonObject> OpenGridDocument(const QByteArray& bytes, const char* format, int version)
{
    if (bytes.size() > MaxGridFileSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QJsonObject object = document.object();
    if (object.value(QStringLiteral("format")).toString() != QLatin1String(format) ||
        object.value(QStringLiteral("version")).toInt(-1) != version)
        return std::nullopt;
    return object;
}

bool WriteGridFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered: a write that fails only at the closing flush would still
    // be committed, in place of the last file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
