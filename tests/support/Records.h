#pragma once

#include "remoting/Registry.h"
#include "remoting/Structure.h"

#include <memory>

// A new record of a registered class, or null, so one table can name
// records of many classes.
inline std::unique_ptr<remoting::Structure> create(const char* className)
{
    const remoting::ClassInfo* cls = remoting::findClass(className);
    return cls ? std::unique_ptr<remoting::Structure>(cls->create()) : nullptr;
}
