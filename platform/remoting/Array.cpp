/*
 * Implements growable arrays of owned records and of plain values, and their passage through a
 * serializer. The backing vector's size is the capacity, while count_ says how many leading slots
 * are in use, so index checks go by count_. Adding grows the vector in steps; resizing and
 * deleting cut it to the exact count. A reader has to set the count first, because the read
 * methods fill just the slots already counted.
 */
#include "Array.h"

#include "Serializer.h"

#include <cstdlib>

namespace remoting {

// Small arrays grow by 4, middling ones by 16, larger ones by a quarter. Starting from 0 the
// capacities run 4, 8, 12, 28, 44, 60, 76, 95.
int Array::grownCapacity(int capacity)
{
    if (capacity > 64)
        return capacity + capacity / 4;
    if (capacity > 8)
        return capacity + 16;
    return capacity + 4;
}

// Spare slots between count_ and the capacity are out of bounds too.
void Array::checkIndex(int index) const
{
    if (index < 0 || index >= count_)
        throw RemoteError(format("Array index out of bounds (%d).", index));
}

void Array::checkDeleteIndex(int index) const
{
    if (index < 0 || index >= count_)
        throw RemoteError(format("Invalid index %d", index));
}

void Array::checkNewSize(int newSize)
{
    if (newSize < 0)
        throw RemoteError(format("Invalid array size %d", newSize));
}

// ---- ObjectArray

Structure* ObjectArray::GetItems(int index) const
{
    checkIndex(index);
    return items_[size_t(index)].get();
}

void ObjectArray::SetItems(int index, std::unique_ptr<Structure> element)
{
    checkIndex(index);
    auto& slot = items_[size_t(index)];
    // Moving the same pointer in would delete the object and leave the slot pointing at freed
    // memory.
    if (slot.get() == element.get()) {
        // Storing the object already held: keep it, and do not own it twice.
        (void)element.release();
        return;
    }
    slot = std::move(element);
}

int ObjectArray::Add(std::unique_ptr<Structure> element)
{
    const int index = count_;
    if (count_ == capacity())
        Grow();
    // The slot exists already, as spare capacity or from Grow; only count_ makes it visible.
    items_[size_t(index)] = std::move(element);
    ++count_;
    return index;
}

// The returned pointer stays valid when the array grows, since growth moves the owning pointers
// and not the records. It dies with the element.
Structure* ObjectArray::addNewItem()
{
    std::unique_ptr<Structure> element(GetItemClass().create());
    Structure* raw = element.get();
    Add(std::move(element));
    return raw;
}

// Empty slots, elements without the field and fields of other kinds are skipped. Numbers are
// compared in decimal form, so "7" finds 7 but "07" does not, and an enum is matched by its
// number.
int ObjectArray::IndexOf(std::string_view field, std::string_view value, bool caseInsensitive, int start) const
{
    // A negative start raises the index error; a start past the end just finds nothing.
    if (start < 0)
        checkIndex(start);
    for (int i = start; i < count_; ++i) {
        const Structure* element = items_[size_t(i)].get();
        if (!element)
            continue;
        const FieldInfo* f = element->findField(field);
        if (!f)
            continue;
        const void* self = static_cast<const void*>(element);
        // slot() is called with a non-const pointer, hence the cast; the field is only read.
        const void* slot = f->slot(const_cast<void*>(self));
        std::string text;
        switch (f->kind) {
        case Kind::Integer:
        case Kind::Enum: text = std::to_string(*static_cast<const int32_t*>(slot)); break;
        case Kind::Int64: text = std::to_string(*static_cast<const int64_t*>(slot)); break;
        case Kind::Boolean: text = *static_cast<const bool*>(slot) ? "True" : "False"; break;
        case Kind::String: text = *static_cast<const std::string*>(slot); break;
        default: continue;
        }
        if (caseInsensitive ? equalsNoCase(text, value) : text == value)
            return i;
    }
    return -1;
}

void ObjectArray::Resize(int newSize)
{
    checkNewSize(newSize);
    if (newSize == count_)
        return;
    const int old = count_;
    if (newSize < old) {
        for (int i = old - 1; i >= newSize; --i)
            items_[size_t(i)].reset();
        items_.resize(size_t(newSize));
        items_.shrink_to_fit();
        count_ = newSize;
        return;
    }
    // This also drops spare capacity: with 3 elements in 12 slots, a resize to 6 leaves exactly 6
    // slots.
    items_.resize(size_t(newSize));
    items_.shrink_to_fit();
    for (int i = old; i < newSize; ++i)
        items_[size_t(i)].reset(GetItemClass().create());
    // Raised last, so if creating a record throws, the array still reports its old count.
    count_ = newSize;
}

void ObjectArray::prepareForRead(int count)
{
    checkNewSize(count);
    Clear();
    items_.resize(size_t(count));
    count_ = count;
}

void ObjectArray::Delete(int index)
{
    checkDeleteIndex(index);
    items_.erase(items_.begin() + index);
    // Drops the spare slots as well: 5 elements in 8 slots become 4 in 4, and the next Add has to
    // grow.
    items_.resize(size_t(count_ - 1));
    items_.shrink_to_fit();
    --count_;
}

void ObjectArray::DeleteRange(int index, int count)
{
    if (count <= 0)
        return;
    checkDeleteIndex(index);
    // Subtracting avoids the overflow that index + count could cause. With 5 elements, index 3 and
    // count 4, 4 exceeds 2 and the error names index 5; nothing has been erased yet.
    if (count > count_ - index)
        checkDeleteIndex(count_); // past the end
    items_.erase(items_.begin() + index, items_.begin() + index + count);
    items_.resize(size_t(count_ - count));
    items_.shrink_to_fit();
    count_ -= count;
}

void ObjectArray::Clear()
{
    // Free from the end, so that a deep chain is released level by level.
    for (int i = count_ - 1; i >= 0; --i)
        items_[size_t(i)].reset();
    items_.clear();
    items_.shrink_to_fit();
    count_ = 0;
}

void ObjectArray::Grow()
{
    // Adds empty slots only; count_ is unchanged.
    items_.resize(size_t(grownCapacity(capacity())));
}

void ObjectArray::Assign(const Structure* source)
{
    if (source == this)
        return; // copying onto itself would free what it copies
    // The class descriptors must be the very same object, so an array of another class is refused,
    // as is null.
    if (!source || &source->classInfo() != &classInfo())
        throwConvert(source ? source->ClassName() : nullptr, ClassName());
    const auto* other = static_cast<const ObjectArray*>(source);
    // Build the copy first, so a failure leaves this array as it was.
    std::vector<std::unique_ptr<Structure>> copies;
    copies.reserve(size_t(other->count_));
    for (int i = 0; i < other->count_; ++i) {
        const Structure* element = other->items_[size_t(i)].get();
        // Records are cloned, so the arrays share none; empty slots stay empty and keep their
        // positions.
        copies.push_back(element ? element->clone() : nullptr);
    }
    Clear();
    for (auto& c : copies)
        Add(std::move(c));
}

void ObjectArray::WriteComplex(Serializer& serializer) const
{
    const ClassInfo& itemClass = GetItemClass();
    for (int i = 0; i < count_; ++i) {
        const std::string_view name = serializer.arrayElementName(*this, i);
        serializer.writeStruct(name, items_[size_t(i)].get(), itemClass, i);
    }
}

void ObjectArray::ReadComplex(Serializer& serializer)
{
    const ClassInfo& itemClass = GetItemClass();
    for (int i = 0; i < count_; ++i) {
        const std::string_view name = serializer.arrayElementName(*this, i);
        auto answer = serializer.readStruct(name, itemClass, items_[size_t(i)].get(), i);
        // An answer without a value leaves the slot as it is. SetItems also copes with being
        // handed the record the slot already holds.
        if (answer)
            SetItems(i, std::move(*answer));
    }
}

// ---- SimpleArray

template <class V>
void SimpleArray<V>::Assign(const Structure* source)
{
    // Clearing below would empty the source as well.
    if (source == this)
        return;
    if (!source || &source->classInfo() != &classInfo())
        throwConvert(source ? source->ClassName() : nullptr, ClassName());
    const auto* other = static_cast<const SimpleArray<V>*>(source);
    Clear();
    // Sizes the array exactly, without the spare slots that repeated Add calls could leave.
    Resize(other->count_);
    for (int i = 0; i < other->count_; ++i)
        SetItems(i, other->items_[size_t(i)]);
}

template <class V>
void SimpleArray<V>::WriteComplex(Serializer& serializer) const
{
    for (int i = 0; i < count_; ++i) {
        const std::string_view name = serializer.arrayElementName(*this, i);
        if constexpr (std::is_same_v<V, int32_t>)
            serializer.writeInteger(name, items_[size_t(i)], i);
        else
            serializer.writeAnsiString(name, items_[size_t(i)], i);
    }
}

template <class V>
void SimpleArray<V>::ReadComplex(Serializer& serializer)
{
    for (int i = 0; i < count_; ++i) {
        const std::string_view name = serializer.arrayElementName(*this, i);
        // Starts from the current element, so a reader that leaves the variable untouched keeps
        // the old value.
        V value = items_[size_t(i)];
        if constexpr (std::is_same_v<V, int32_t>)
            serializer.readInteger(name, value, i);
        else
            serializer.readAnsiString(name, value, i);
        items_[size_t(i)] = std::move(value);
    }
}

// The member bodies above are visible only here, so these two element types are the ones other
// sources can link against.
template class SimpleArray<int32_t>;
template class SimpleArray<std::string>;

// Names elements by type, not position, so the index is ignored: records use their class name, and
// plain values that are not Integer are called AnsiString.
std::string_view Serializer::arrayElementName(const Array& array, int) const
{
    const ClassInfo& info = array.classInfo();
    if (info.classKind == ClassKind::ObjectArray && info.itemClass)
        return info.itemClass->name;
    return info.itemKind == Kind::Integer ? "Integer" : "AnsiString";
}

} // namespace remoting
