#pragma once

#include <memory>

// How the main window takes a sizes or attribute values dialog's result
// into the product it saves later: every entry it already holds is flagged
// Deleted (so that the server deletes it), then a copy of every entry of
// the dialog follows, in order. Works for zrProductSizeArray and
// zrProductAttributeValueArray.
template <class Array>
void MarkDeletedAndAppend(Array& working, const Array& edited)
{
    for (auto* entry : working)
        if (entry)
            entry->setDeleted(true);
    for (const auto* entry : edited) {
        if (!entry)
            continue;
        auto copy = std::make_unique<std::remove_cvref_t<decltype(*entry)>>();
        copy->Assign(entry);
        working.Add(std::move(copy));
    }
}
