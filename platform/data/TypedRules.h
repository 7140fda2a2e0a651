#pragma once

#include "FieldStream.h"
#include "Rules.h"

#include <string_view>
#include <vector>

namespace data {

// Typed rules: Base (TableRules or ChangeRules) with typed interfaces that
// repeat the table operations, so that a caller holding only an interface
// can open, move and post too. The interfaces are virtual bases, so a
// program-layer interface derived from one shares it with the rules class.
template <class Base, class... Interfaces>
class BoundRules : public Base, public virtual Interfaces... {
public:
    using Base::Base;

    void open() override { Base::open(); }
    void close() override { Base::close(); }
    bool active() const override { return Base::active(); }
    void append() override { Base::append(); }
    void edit() override { Base::edit(); }
    void post() override { Base::post(); }
    void cancel() override { Base::cancel(); }
    void remove() override { Base::remove(); }
    void first() override { Base::first(); }
    void next() override { Base::next(); }
    bool eof() const override { return Base::eof(); }
    int recordCount() const override { return Base::recordCount(); }
    bool locate(std::string_view fields, const std::vector<Value>& values) override
    {
        return Base::locate(fields, values);
    }
    bool locate(std::string_view field, const Value& value) { return Base::locate(field, value); }
};

} // namespace data
