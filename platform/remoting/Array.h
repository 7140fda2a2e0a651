#pragma once

#include "Errors.h"
#include "Structure.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace remoting {

class BinaryReader;
class BinaryWriter;
class EncodedArray;

// Common base of the contract arrays: an ordered list with an explicit
// capacity that grows by fixed steps.
class Array : public Structure {
public:
    int Count() const { return count_; }
    int Capacity() const { return capacity(); }

    virtual void Resize(int newSize) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;
    virtual void Grow() = 0;

    // Next capacity after one growth step from `capacity`.
    static int grownCapacity(int capacity);

    // For readers: set the element count before reading the elements. Object
    // arrays leave the new slots empty, since every slot is read right after;
    // this keeps a hostile count from creating records up front.
    virtual void prepareForRead(int count) = 0;

protected:
    virtual int capacity() const = 0;
    void checkIndex(int index) const;      // "Array index out of bounds (%d)."
    void checkDeleteIndex(int index) const; // "Invalid index %d"
    static void checkNewSize(int newSize);

    int count_ = 0;
};

// Array of records of one element class. Elements are owned; a slot may be empty.
class ObjectArray : public Array {
public:
    Structure* GetItems(int index) const;
    void SetItems(int index, std::unique_ptr<Structure> element);
    int Add(std::unique_ptr<Structure> element);

    Structure* GetItemRef(int index) const { return GetItems(index); }
    void SetItemRef(int index, std::unique_ptr<Structure> element) { SetItems(index, std::move(element)); }
    const ClassInfo& GetItemClass() const { return *classInfo().itemClass; }
    int GetItemSize() const { return 4; }

    // First index from `start` whose element has `field` equal to `value`
    // compared as text; -1 when none matches.
    int IndexOf(std::string_view field, std::string_view value, bool caseInsensitive, int start = 0) const;

    void Resize(int newSize) override;
    void Delete(int index) override;
    // `count` elements from `index` at once; the same end state as deleting
    // them one by one, without copying the rest of the array for each.
    void DeleteRange(int index, int count);
    void Clear() override;
    void Grow() override;
    void prepareForRead(int count) override;

    void Assign(const Structure* source) override;
    void WriteComplex(Serializer& serializer) const override;
    void ReadComplex(Serializer& serializer) override;

    // The array as its records' encoding, or null for one holding records.
    const EncodedArray* encoded() const { return encoded_; }

    ~ObjectArray() override
    {
        // As Clear, from the end; the vector frees its storage itself.
        for (int i = count_; i-- > 0;)
            items_[size_t(i)].reset();
    }

protected:
    Structure* addNewItem();
    int capacity() const override { return int(items_.size()); }

    const EncodedArray* encoded_ = nullptr;

private:
    // The binary reader and writer reach the elements directly.
    friend class BinaryReader;
    friend class BinaryWriter;
    friend class BinarySizer;

    std::vector<std::unique_ptr<Structure>> items_; // size() is the capacity
};

// Typed face of an object array; the generator derives each array class from it.
template <class T>
class ObjectArrayOf : public ObjectArray {
public:
    using Element = T;

    T* GetItems(int index) const { return static_cast<T*>(ObjectArray::GetItems(index)); }
    T* operator[](int index) const { return GetItems(index); }
    void SetItems(int index, std::unique_ptr<T> element) { ObjectArray::SetItems(index, std::move(element)); }
    int Add(std::unique_ptr<T> element) { return ObjectArray::Add(std::move(element)); }

    class iterator {
    public:
        iterator(const ObjectArrayOf* a, int i) : a_(a), i_(i) {}
        T* operator*() const { return a_->GetItems(i_); }
        iterator& operator++() { ++i_; return *this; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }
    private:
        const ObjectArrayOf* a_;
        int i_;
    };
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, Count()); }
};

// Array of plain values (Integer or string).
template <class V>
class SimpleArray : public Array {
public:
    using Value = V;

    V GetItems(int index) const
    {
        checkIndex(index);
        return items_[size_t(index)];
    }
    V operator[](int index) const { return GetItems(index); }
    void SetItems(int index, V value)
    {
        checkIndex(index);
        items_[size_t(index)] = std::move(value);
    }
    int Add(V value)
    {
        const int index = count_;
        if (count_ == capacity())
            Grow();
        items_[size_t(index)] = std::move(value);
        ++count_;
        return index;
    }
    V* GetItemRef(int index)
    {
        checkIndex(index);
        return &items_[size_t(index)];
    }
    void SetItemRef(int, V) {} // values are set through the reference
    int GetItemSize() const { return 4; }
    int IndexOf(std::string_view, std::string_view, bool, int = 0) const { return -1; }

    void Resize(int newSize) override
    {
        checkNewSize(newSize);
        if (newSize == count_)
            return;
        items_.resize(size_t(newSize));
        items_.shrink_to_fit();
        count_ = newSize;
    }
    void Delete(int index) override
    {
        checkDeleteIndex(index);
        items_.erase(items_.begin() + index);
        items_.resize(size_t(count_ - 1));
        items_.shrink_to_fit();
        --count_;
    }
    void Clear() override
    {
        items_.clear();
        items_.shrink_to_fit();
        count_ = 0;
    }
    void Grow() override { items_.resize(size_t(grownCapacity(capacity()))); }
    void prepareForRead(int count) override
    {
        checkNewSize(count);
        items_.assign(size_t(count), V{});
        count_ = count;
    }

    void Assign(const Structure* source) override;
    void WriteComplex(Serializer& serializer) const override;
    void ReadComplex(Serializer& serializer) override;

    std::vector<V> values() const { return std::vector<V>(items_.begin(), items_.begin() + count_); }

protected:
    int capacity() const override { return int(items_.size()); }

private:
    friend class BinaryReader;
    friend class BinaryWriter;
    friend class BinarySizer;

    std::vector<V> items_; // size() is the capacity
};

extern template class SimpleArray<int32_t>;
extern template class SimpleArray<std::string>;

} // namespace remoting
