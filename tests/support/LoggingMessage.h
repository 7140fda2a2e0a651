/*
 * Puts a recording layer between a message and the serializer it hands out. The writer and reader
 * overrides return a forwarding serializer, which first appends the value's name to a list and
 * then passes the call on to the one the base class supplies. A test runs the message as usual and
 * afterwards compares the lists with the order it expects. Nothing here empties the lists, so a
 * message used twice holds the names of both runs unless the caller clears them.
 */
#pragma once

#include "remoting/BinaryMessage.h"
#include "remoting/SoapMessage.h"

#include <string>
#include <vector>

// A message that notes the names of the values written to it and read from
// it, in order. Nested values are not noted: the writers and readers recurse
// on themselves, below this layer.
template <class Base>
class Logging : public Base {
public:
    // Only names are kept: writeInteger("Id", 5, 2) adds "Id", without the value or the index, and
    // a repeated name is added again.
    std::vector<std::string> written;
    std::vector<std::string> read;

protected:
    // The call is qualified with Base:: because a plain writer() would dispatch back to this
    // override and recurse without end. Both pointers are set on every call, so the forwarder
    // follows whatever serializer the base returns now, and a copied message stops pointing at the
    // list of its source. The returned reference is to a member and is valid only while the
    // message lives.
    remoting::Serializer& writer() override
    {
        tee_.inner = &Base::writer();
        tee_.log = &written;
        return tee_;
    }
    // Reading has a forwarder of its own, so a reader taken while a writer is still in use does
    // not redirect the writer's names into the other list.
    remoting::Serializer& reader() override
    {
        teeRead_.inner = &Base::reader();
        teeRead_.log = &read;
        return teeRead_;
    }

private:
    // Both pointers are borrowed and null until writer() or reader() has filled them in; no member
    // may be called before that.
    struct Tee : remoting::Serializer {
        remoting::Serializer* inner = nullptr;
        std::vector<std::string>* log = nullptr;
        // Stores a copy, so the name outlasts the buffer the view points into. Callers note before
        // they forward: if the inner call throws, the last name in the list is the value it failed
        // on.
        void note(std::string_view n) { log->emplace_back(n); }

        // The order rule belongs to the wrapped format, so its answer is passed through; with no
        // name to record, the call leaves no trace.
        bool recordStrictOrder() const override { return inner->recordStrictOrder(); }
        void writeInteger(std::string_view n, int32_t v, int i) override { note(n); inner->writeInteger(n, v, i); }
        void writeInt64(std::string_view n, int64_t v, int i) override { note(n); inner->writeInt64(n, v, i); }
        void writeEnumerated(std::string_view n, const remoting::EnumInfo& t, int32_t v, int i) override
        {
            note(n);
            inner->writeEnumerated(n, t, v, i);
        }
        void writeAnsiString(std::string_view n, const std::string& v, int i) override
        {
            note(n);
            inner->writeAnsiString(n, v, i);
        }
        void writeDateTime(std::string_view n, double v, int i) override { note(n); inner->writeDateTime(n, v, i); }
        void writeDouble(std::string_view n, double v, int i) override { note(n); inner->writeDouble(n, v, i); }
        void writeCurrency(std::string_view n, remoting::Currency v, int i) override
        {
            note(n);
            inner->writeCurrency(n, v, i);
        }
        void writeBinary(std::string_view n, const remoting::BinaryStream* v, int i) override
        {
            note(n);
            inner->writeBinary(n, v, i);
        }
        void writeStruct(std::string_view n, const remoting::Structure* v, const remoting::ClassInfo& c,
                         int i) override
        {
            note(n);
            inner->writeStruct(n, v, c, i);
        }
        void writeArray(std::string_view n, const remoting::Array* v, const remoting::ClassInfo& c, int i) override
        {
            note(n);
            inner->writeArray(n, v, c, i);
        }
        // For reads the list holds the name the caller asked for, whatever the input contains.
        void readInteger(std::string_view n, int32_t& v, int i) override { note(n); inner->readInteger(n, v, i); }
        void readInt64(std::string_view n, int64_t& v, int i) override { note(n); inner->readInt64(n, v, i); }
        void readEnumerated(std::string_view n, const remoting::EnumInfo& t, int32_t& v, int i) override
        {
            note(n);
            inner->readEnumerated(n, t, v, i);
        }
        void readAnsiString(std::string_view n, std::string& v, int i) override
        {
            note(n);
            inner->readAnsiString(n, v, i);
        }
        void readDateTime(std::string_view n, double& v, int i) override { note(n); inner->readDateTime(n, v, i); }
        void readDouble(std::string_view n, double& v, int i) override { note(n); inner->readDouble(n, v, i); }
        void readCurrency(std::string_view n, remoting::Currency& v, int i) override
        {
            note(n);
            inner->readCurrency(n, v, i);
        }
        // The result goes back as the inner reader gave it, so an empty optional stays distinct
        // from one that holds a null pointer, and ownership of a new object passes straight to the
        // caller.
        std::optional<std::unique_ptr<remoting::BinaryStream>> readBinary(std::string_view n,
                                                                          remoting::BinaryStream* c,
                                                                          int i) override
        {
            note(n);
            return inner->readBinary(n, c, i);
        }
        std::optional<std::unique_ptr<remoting::Structure>> readStruct(std::string_view n,
                                                                       const remoting::ClassInfo& d,
                                                                       remoting::Structure* c, int i) override
        {
            note(n);
            return inner->readStruct(n, d, c, i);
        }
        std::optional<std::unique_ptr<remoting::Structure>> readArray(std::string_view n,
                                                                      const remoting::ClassInfo& d,
                                                                      remoting::Structure* c, int i) override
        {
            note(n);
            return inner->readArray(n, d, c, i);
        }
    };
    Tee tee_;
    Tee teeRead_;
};

using LoggingMessage = Logging<remoting::BinaryMessage>;
using LoggingSoapMessage = Logging<remoting::SoapMessage>;
