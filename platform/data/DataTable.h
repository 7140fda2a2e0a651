#pragma once

#include "Errors.h"
#include "FieldDef.h"
#include "Packets.h"
#include "Rules.h"
#include "Value.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace data {

class DataTable;

// What a table needs from whoever talks to the server. An adapter fills
// tables with the helpers of Exchange.h (collectRequests, then loadPackets)
// and applies them (collectDelta, then mergeResult).
class Adapter {
public:
    virtual ~Adapter() = default;
    virtual void fill(const std::vector<DataTable*>& tables) = 0;
    virtual void apply(const std::vector<DataTable*>& tables) = 0;
};

enum class TableState { Inactive, Browse, Edit, Insert };

// Terms joined with "and"; each matches when the field equals one of its values.
class WhereClause {
public:
    void add(std::string field, Value value) { terms_.push_back({std::move(field), {std::move(value)}}); }
    void addAnyOf(std::string field, std::vector<Value> values)
    {
        terms_.push_back({std::move(field), std::move(values)});
    }
    void clear() { terms_.clear(); }
    bool empty() const { return terms_.empty(); }
    const std::vector<WhereTerm>& terms() const { return terms_; }

private:
    std::vector<WhereTerm> terms_;
};

// How a detail follows its master. The detail's rows are fetched with a
// where term per linked field holding the master rows' values, and the
// detail shows the rows that match the master's current row.
struct LinkOptions {
    bool cascadeOpenClose = true; // opening or closing the master opens or closes the detail
    bool cascadeApply = true;     // applying the master sends the detail's changes too
    bool cascadeDelete = true;    // deleting a master row deletes its detail rows
    bool autoFetch = true;        // filling the master refetches an open detail
};

// Handlers run on the thread that uses the table. before-post may raise to
// refuse the post; the row then stays in edit or insert state. after-scroll
// and data-changed are held back while controls are disabled.
struct TableEvents {
    std::function<void(DataTable&)> afterOpen; // also after each refill
    std::function<void(DataTable&)> afterClose;
    std::function<void(DataTable&)> afterInsert; // new row with its defaults in place
    std::function<void(DataTable&)> beforePost;
    std::function<void(DataTable&)> afterPost;
    std::function<void(DataTable&)> afterCancel;
    std::function<void(DataTable&)> afterDelete;
    std::function<void(DataTable&)> afterScroll;
    std::function<void(DataTable&)> dataChanged; // rows or values changed; for grids
};

// One field of the current row. Reads of a table without a current row give
// null; writes need the table in edit or insert state.
class Field {
public:
    Field(DataTable& table, int position) : table_(&table), position_(position) {}

    const FieldDef& def() const;
    int position() const { return position_; }

    Value value() const;
    void setValue(const Value& v) const;
    bool isNull() const { return value().isNull(); }
    void setNull() const { setValue(Value()); }
    // True makes the field null; false leaves it as it is.
    void setIsNull(bool flag) const
    {
        if (flag)
            setNull();
    }

    int32_t asInt32() const { return value().toInt32(); }
    int64_t asInt64() const { return value().toInt64(); }
    bool asBool() const { return value().toBool(); }
    double asDateTime() const { return value().toDateTime(); }
    double asDouble() const { return value().toDouble(); }
    std::string asString() const { return value().toString(); }
    std::vector<uint8_t> asBlob() const { return value().toBlob(); }
    std::string asGuid() const { return value().toGuid(); }

    void setInt32(int32_t v) const { setValue(Value(v)); }
    void setInt64(int64_t v) const { setValue(Value(v)); }
    void setBool(bool v) const { setValue(Value(v)); }
    void setDateTime(double v) const { setValue(Value::dateTime(v)); }
    void setDouble(double v) const { setValue(Value(v)); }
    void setString(std::string v) const { setValue(Value(std::move(v))); }
    void setBlob(std::vector<uint8_t> v) const { setValue(Value::blob(std::move(v))); }
    void setGuid(std::string v) const { setValue(Value::guid(std::move(v))); }

private:
    DataTable* table_;
    int position_;
};

// An in-memory table mirroring a server table: field definitions, rows, a
// cursor, a change log, and the request settings of its next fetch.
class DataTable {
public:
    explicit DataTable(std::string logicalName = {});
    ~DataTable();
    DataTable(const DataTable&) = delete;
    DataTable& operator=(const DataTable&) = delete;

    const std::string& logicalName() const { return logicalName_; }
    void setLogicalName(std::string name) { logicalName_ = std::move(name); }

    // ---- field definitions. Adding or removing on an open table adjusts
    // every row; positions before the changed one stay as they were.
    const FieldList& fields() const { return fields_; }
    int fieldCount() const { return fields_.size(); }
    int fieldIndex(std::string_view name) const { return fields_.indexOf(name); }
    int addField(FieldDef def);
    bool removeField(std::string_view name);

    // ---- what the next fetch asks for
    void setParam(std::string_view name, Value value); // adds the parameter when new
    Value param(std::string_view name) const;          // null when unknown
    const std::vector<Param>& params() const { return params_; }
    void clearParams() { params_.clear(); }
    WhereClause& where() { return where_; }
    const WhereClause& where() const { return where_; }
    int32_t maxRecords() const { return maxRecords_; }
    void setMaxRecords(int32_t n) { maxRecords_ = n < 0 ? -1 : n; }

    // A local filter on the rows already held, in the form of where terms.
    void setFilter(WhereClause filter);
    void clearFilter() { setFilter({}); }
    bool filtered() const { return !filter_.empty(); }

    void setAdapter(Adapter* adapter) { adapter_ = adapter; }
    Adapter* adapter() const { return adapter_; }

    // ---- open and close. open() fetches through the adapter; without one,
    // and always with openLocal(), the table opens empty.
    void open();
    void openLocal();
    void close();
    bool active() const { return state_ != TableState::Inactive; }
    TableState state() const { return state_; }
    // Sends the pending changes through the adapter.
    void applyUpdates();

    // ---- cursor over the visible rows (those of the master's current row,
    // passing the filter). Moving posts a row being edited.
    void first();
    void last();
    void next();
    void prior();
    bool moveTo(int index); // false when out of range
    bool eof() const;
    bool bof() const;
    int recordCount() const { return int(view_.size()); }
    int recNo() const { return cur_; } // -1 without a current row
    // Stable identifier of the current row (0 without one); also what the
    // delta and the update result name a row by.
    int recId() const;
    bool gotoRecId(int recId);

    // Moves to the first visible row whose fields equal the values. `fields`
    // may name several fields separated by ';'. Returns false and stays put
    // when none matches.
    bool locate(std::string_view fields, const std::vector<Value>& values);
    bool locate(std::string_view field, const Value& value) { return locate(field, std::vector<Value>{value}); }

    // ---- editing
    void append();
    void edit();
    void post();
    void cancel();
    void remove();

    Field field(int position);
    Field field(std::string_view name) { return Field(*this, fields_.require(name)); }
    Value value(int position) const;
    void setValue(int position, const Value& v);

    // ---- change log
    bool logChanges() const { return logChanges_; }
    void setLogChanges(bool on) { logChanges_ = on; }
    bool hasPendingChanges() const;
    int changeCount() const;
    // Drops every pending change, restoring the rows as they were fetched.
    void cancelUpdates();

    // ---- master-detail. This table becomes a detail of `master`;
    // masterFields and detailFields name the linked fields, ';' between
    // several, in matching order.
    void setMaster(DataTable* master, std::string masterFields, std::string detailFields, LinkOptions options = {});
    void clearMaster() { setMaster(nullptr, {}, {}); }
    DataTable* master() const { return master_; }
    const std::vector<DataTable*>& details() const { return details_; }
    const LinkOptions& linkOptions() const { return link_; }

    // ---- rules: setting the identifier creates the rules registered under it.
    void setBusinessRulesId(std::string id);
    const std::string& businessRulesId() const { return rulesId_; }
    TableRules* rules() const { return rules_.get(); }
    // The rules as T; InterfaceError when they are not a T.
    template <class T>
    T& rulesAs() const;

    // ---- grids: while controls are disabled after-scroll and data-changed
    // are held back; enabling reports one data change when anything happened.
    void disableControls() { ++controlsDisabled_; }
    void enableControls();

    TableEvents events;

    // ---- streaming, for adapters and servers
    RequestInfo requestInfo() const;
    // Replaces rows and change log with the packet's rows and opens the
    // table. Fields are taken from the packet when the table has none, else
    // matched by name. No insert or post events run.
    void loadPacket(const TablePacket& packet);
    // The rows as they are now (client-calculated fields left out).
    TablePacket toPacket(bool includeSchema = true) const;
    DeltaTable delta() const;
    // Merges the answer to `sent` (this table's delta); refused and
    // unanswered changes are added to `refused` and stay pending. A refused
    // change that comes with values comes with the row as stored now
    // (another user changed it meanwhile): the row takes them, or goes when
    // they hold a null key, and the change is dropped.
    void mergeResult(const DeltaTable& sent, const TableResult* answer, std::vector<RefusedChange>& refused);

private:
    enum class RowStatus { Unchanged, Inserted, Modified };
    struct Row {
        int recId = 0;
        std::vector<Value> values;
        RowStatus status = RowStatus::Unchanged;
        std::vector<Value> original; // as fetched, while Modified
        uint64_t changeSeq = 0;      // order of first change, for the delta
    };
    struct Link {
        std::vector<std::string> masterFields;
        std::vector<std::string> detailFields;
    };

    friend class Field;
    friend void loadPackets(const std::vector<DataTable*>&, const std::vector<TablePacket>&);

    void checkActive() const;
    void checkEditing() const;
    void checkBrowseMode(); // posts a row being edited
    Row* currentRow();
    const Row* currentRow() const;
    int rowIndexOf(int recId) const;
    bool matches(const Row& row, const std::vector<WhereTerm>& terms) const;
    bool visible(const Row& row) const;
    // Recomputes the visible rows; the cursor stays on keepRecId when it is
    // still visible, else goes to fallbackIndex (clamped).
    void rebuildView(int keepRecId, int fallbackIndex);
    void scrolled();
    void changed();
    void resetCounters();
    bool loggedEqual(const std::vector<Value>& a, const std::vector<Value>& b) const;
    std::string keyText(const std::vector<Value>& values) const;
    void eraseRow(size_t index);
    // Takes the stored values of a refused change; false when they say that
    // no row is stored under its key.
    bool takeStored(Row& row, const RowResult& answer) const;
    void loadRows(const TablePacket& packet);
    // After rows arrived: events, and the details follow. Details in
    // filledTogether arrived in the same batch.
    void afterFill(const std::vector<DataTable*>* filledTogether, bool local);
    void refetch();
    void masterMoved();
    void deleteDetailRows(const Row& masterRow);
    void propagateKey(const std::string& field, const Value& from, const Value& to);
    void replaceLinked(const std::string& field, const Value& from, const Value& to);

    std::string logicalName_;
    FieldList fields_;
    std::vector<Param> params_;
    WhereClause where_;
    WhereClause filter_;
    int32_t maxRecords_ = -1;
    Adapter* adapter_ = nullptr;

    TableState state_ = TableState::Inactive;
    std::vector<Row> rows_;
    std::vector<Row> deleted_; // logged deletions, values as fetched
    std::vector<size_t> view_; // indexes into rows_ of the visible rows
    int cur_ = -1;
    bool eof_ = true;
    bool bof_ = true;
    std::vector<Value> editBackup_;
    int nextRecId_ = 1;
    uint64_t nextChangeSeq_ = 1;
    std::map<std::string, int32_t> provisional_; // last provisional key per auto-increment field
    bool logChanges_ = true;

    DataTable* master_ = nullptr;
    Link link_fields_;
    LinkOptions link_;
    std::vector<DataTable*> details_;

    std::string rulesId_;
    std::unique_ptr<TableRules> rules_;

    int controlsDisabled_ = 0;
    bool heldBack_ = false;
};

template <class T>
T& DataTable::rulesAs() const
{
    if (auto* r = dynamic_cast<T*>(rules_.get()))
        return *r;
    throw InterfaceError();
}

} // namespace data
