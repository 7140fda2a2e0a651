/*
 * Turns serializer calls into lines of text in one list, dropping the values. Nested structures
 * and arrays are given this same serializer, so their lines follow their parent's line, depth
 * first. A test passes an instance to an object's WriteComplex or ReadComplex, then compares the
 * list as a whole or picks out one operation with names().
 */
#pragma once

#include "remoting/Array.h"
#include "remoting/Serializer.h"
#include "remoting/Structure.h"

#include <string>
#include <vector>

// A serializer that writes nothing and reads nothing: it notes every call, so
// tests can check field order, ChangeClass and element indexes without a
// message format. Reads leave values as they are and recurse into the
// current nested objects.
class RecordingSerializer : public remoting::Serializer {
public:
    // The flag is fixed here and is what recordStrictOrder() answers throughout; covering both
    // orders takes two instances.
    explicit RecordingSerializer(bool strict) : strict_(strict) {}

    // Each entry is the operation, one space and the name, with the index in brackets when it is
    // not negative: "WriteInteger Id" or "WriteInteger Id[3]".
    std::vector<std::string> calls;

    bool recordStrictOrder() const override { return strict_; }
    // The index is negative so that note() adds no brackets after the class name.
    void changeClass(const remoting::ClassInfo& cls) override { note("ChangeClass", cls.name, -2); }

    void writeInteger(std::string_view n, int32_t, int i) override { note("WriteInteger", n, i); }
    void writeInt64(std::string_view n, int64_t, int i) override { note("WriteInt64", n, i); }
    void writeEnumerated(std::string_view n, const remoting::EnumInfo& t, int32_t, int i) override
    {
        // The enum's type becomes part of the operation, so names() finds these only by the full
        // form: "WriteEnumerated(Color)" matches, a bare "WriteEnumerated" does not.
        note(std::string("WriteEnumerated(") + t.name + ")", n, i);
    }
    void writeAnsiString(std::string_view n, const std::string&, int i) override { note("WriteAnsiString", n, i); }
    void writeDateTime(std::string_view n, double, int i) override { note("WriteDateTime", n, i); }
    void writeDouble(std::string_view n, double, int i) override { note("WriteDouble", n, i); }
    void writeCurrency(std::string_view n, remoting::Currency, int i) override { note("WriteCurrency", n, i); }
    void writeBinary(std::string_view n, const remoting::BinaryStream*, int i) override { note("WriteBinary", n, i); }
    void writeStruct(std::string_view n, const remoting::Structure* v, const remoting::ClassInfo&, int i) override
    {
        // Noted before the recursion, which puts the parent's line ahead of its fields. A null
        // value leaves this line alone.
        note("WriteStruct", n, i);
        if (v)
            v->WriteComplex(*this);
    }
    void writeArray(std::string_view n, const remoting::Array* v, const remoting::ClassInfo&, int i) override
    {
        note("WriteArray", n, i);
        if (v)
            v->WriteComplex(*this);
    }

    // The reference parameter is never assigned, so the caller's variable keeps the value it had.
    void readInteger(std::string_view n, int32_t&, int i) override { note("ReadInteger", n, i); }
    void readInt64(std::string_view n, int64_t&, int i) override { note("ReadInt64", n, i); }
    void readEnumerated(std::string_view n, const remoting::EnumInfo& t, int32_t&, int i) override
    {
        note(std::string("ReadEnumerated(") + t.name + ")", n, i);
    }
    void readAnsiString(std::string_view n, std::string&, int i) override { note("ReadAnsiString", n, i); }
    void readDateTime(std::string_view n, double&, int i) override { note("ReadDateTime", n, i); }
    void readDouble(std::string_view n, double&, int i) override { note("ReadDouble", n, i); }
    void readCurrency(std::string_view n, remoting::Currency&, int i) override { note("ReadCurrency", n, i); }
    std::optional<std::unique_ptr<remoting::BinaryStream>> readBinary(std::string_view n, remoting::BinaryStream*,
                                                                      int i) override
    {
        note("ReadBinary", n, i);
        // An empty optional, unlike one holding a null pointer, offers the caller no replacement
        // for its current stream.
        return std::nullopt;
    }
    std::optional<std::unique_ptr<remoting::Structure>> readStruct(std::string_view n, const remoting::ClassInfo&,
                                                                   remoting::Structure* current, int i) override
    {
        // No object is created from the class information. With a null current object only this
        // line appears, so a test that wants the nested fields listed must fill the object in
        // first.
        note("ReadStruct", n, i);
        if (current)
            current->ReadComplex(*this);
        return std::nullopt;
    }
    std::optional<std::unique_ptr<remoting::Structure>> readArray(std::string_view n, const remoting::ClassInfo&,
                                                                  remoting::Structure* current, int i) override
    {
        note("ReadArray", n, i);
        if (current)
            current->ReadComplex(*this);
        return std::nullopt;
    }

    // The names of the calls of one kind, in order ("WriteInteger" matches
    // only that operation; "" matches all).
    std::vector<std::string> names(const std::string& prefix = {}) const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            // The added space makes the match cover the whole operation, so "WriteInt" does not
            // pick up "WriteInt64". In "WriteInteger Id[3]" the first space is at 12, and the text
            // from 13 on, "Id[3]", is returned with its index.
            if (prefix.empty() || c.rfind(prefix + " ", 0) == 0)
                out.push_back(c.substr(c.find(' ') + 1));
        }
        return out;
    }

private:
    void note(const std::string& op, std::string_view name, int index)
    {
        std::string line = op + " " + std::string(name);
        // Index 0 is a real element and gives "[0]"; only negative values mean there is no index.
        if (index >= 0)
            line += "[" + std::to_string(index) + "]";
        calls.push_back(std::move(line));
    }

    bool strict_;
};
