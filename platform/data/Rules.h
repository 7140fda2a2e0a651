#pragma once

#include "Errors.h"
#include "FieldDef.h"
#include "Packets.h"
#include "Value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace data {

class DataTable;
class Field;

// The table operations typed rules offer besides their field accessors.
class TableOperations {
public:
    virtual ~TableOperations() = default;

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool active() const = 0;
    virtual void append() = 0;
    virtual void edit() = 0;
    virtual void post() = 0;
    virtual void cancel() = 0;
    virtual void remove() = 0;
    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;
    virtual int recordCount() const = 0;
    virtual bool locate(std::string_view fields, const std::vector<Value>& values) = 0;
    bool locate(std::string_view field, const Value& value) { return locate(field, std::vector<Value>{value}); }
};

// Rules bound to one table (not owned): the table operations act on the
// table, and subclasses reach the current row's fields by position.
class TableRules : public TableOperations {
public:
    explicit TableRules(DataTable& table) : table_(table) {}

    DataTable& table() const { return table_; }

    void open() override;
    void close() override;
    bool active() const override;
    void append() override;
    void edit() override;
    void post() override;
    void cancel() override;
    void remove() override;
    void first() override;
    void next() override;
    bool eof() const override;
    int recordCount() const override;
    using TableOperations::locate;
    bool locate(std::string_view fields, const std::vector<Value>& values) override;

protected:
    // The current row's field at a fixed position of the table's definitions.
    Field field(int position) const;

private:
    DataTable& table_;
};

// Rules over one change of a delta: new and old values by field name. A
// change has no table, so the table operations raise NotSupportedError.
class ChangeRules : public TableOperations {
public:
    explicit ChangeRules(DeltaTable& delta, size_t changeIndex = 0) : delta_(delta), index_(changeIndex) {}

    DeltaTable& delta() const { return delta_; }
    size_t changeIndex() const { return index_; }
    void setChangeIndex(size_t index) { index_ = index; }
    DeltaChange& change() const;

    Value newValue(std::string_view field) const;
    Value oldValue(std::string_view field) const;
    bool newIsNull(std::string_view field) const { return newValue(field).isNull(); }
    bool oldIsNull(std::string_view field) const { return oldValue(field).isNull(); }
    // Stored as the field's type.
    void setNewValue(std::string_view field, const Value& value);
    // True makes the new value null; false leaves it as it is.
    void setNewIsNull(std::string_view field, bool flag);

    void open() override;
    void close() override;
    bool active() const override;
    void append() override;
    void edit() override;
    void post() override;
    void cancel() override;
    void remove() override;
    void first() override;
    void next() override;
    bool eof() const override;
    int recordCount() const override;
    using TableOperations::locate;
    bool locate(std::string_view fields, const std::vector<Value>& values) override;

private:
    int position(std::string_view field) const;

    DeltaTable& delta_;
    size_t index_;
};

// Rules classes by identifier (a GUID text; letter case is ignored). Filled
// at start-up; a second registration under one identifier is refused.
template <class Rules, class Target>
class RulesRegistry {
public:
    using Factory = std::function<std::unique_ptr<Rules>(Target&)>;

    void add(std::string id, Factory factory)
    {
        std::lock_guard lock(mutex_);
        if (find(id))
            throw DataError(remoting::format("Rules are already registered under \"%s\"", id.c_str()));
        entries_.emplace_back(std::move(id), std::move(factory));
    }
    template <class T>
    void add(std::string id)
    {
        add(std::move(id), [](Target& target) { return std::make_unique<T>(target); });
    }
    bool contains(std::string_view id) const
    {
        std::lock_guard lock(mutex_);
        return find(id) != nullptr;
    }
    void remove(std::string_view id)
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const auto& e) { return sameName(e.first, id); });
    }
    // A new rules object bound to `target`; DataError for an unknown identifier.
    std::unique_ptr<Rules> create(std::string_view id, Target& target) const
    {
        Factory factory;
        {
            std::lock_guard lock(mutex_);
            const Factory* f = find(id);
            if (!f)
                throw DataError(
                    remoting::format("No rules are registered under \"%.*s\"", int(id.size()), id.data()));
            factory = *f;
        }
        return factory(target);
    }

private:
    const Factory* find(std::string_view id) const
    {
        for (const auto& e : entries_)
            if (sameName(e.first, id))
                return &e.second;
        return nullptr;
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Factory>> entries_;
};

using TableRulesRegistry = RulesRegistry<TableRules, DataTable>;
using ChangeRulesRegistry = RulesRegistry<ChangeRules, DeltaTable>;

// The process-wide registries: client rules of tables, and the rules a
// business processor creates for the changes of a delta.
TableRulesRegistry& tableRulesRegistry();
ChangeRulesRegistry& changeRulesRegistry();

} // namespace data
