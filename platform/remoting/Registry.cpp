/*
 * Keeps process-wide tables of class, exception, enum, proxy and event sink descriptions, and
 * finds them by name or interface id without regard to letter case. All access goes through reg()
 * and holds its mutex for the length of one function. Apart from the enum mappings, which are
 * copied, the tables hold plain pointers, so a description must stay alive while it is registered
 * or while a found pointer is in use. raiseServerFault uses the exception table to turn a fault's
 * class name back into a C++ exception.
 */
#include "Registry.h"

#include "ContractException.h"
#include "Errors.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace remoting {

namespace {

// Folds only a to z, whatever the locale. The unsigned result keeps a negative char from being
// sign-extended when it is mixed into the hash.
unsigned char upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : static_cast<unsigned char>(c);
}

// Class names as keys without regard to letter case, looked up without
// copying the name.
struct NoCaseHash {
    // FNV-1a over the folded characters, so "Order" and "ORDER" get the same hash. The product is
    // meant to wrap around, which is well defined for size_t.
    size_t operator()(std::string_view name) const
    {
        size_t h = 14695981039346656037ull;
        for (char c : name)
            h = (h ^ upper(c)) * 1099511628211ull;
        return h;
    }
};

// Must agree with NoCaseHash: if this treated two names as equal that upper() folds differently,
// the map could miss an entry it holds.
struct NoCaseEqual {
    bool operator()(std::string_view a, std::string_view b) const { return equalsNoCase(a, b); }
};

// Filled before and emptied after any use; the mutex only guards against
// tests and tools that register from several threads.
struct Registries {
    std::mutex mutex;
    // Kept beside the map because the map has no order: this one lists the classes as they were
    // registered.
    std::vector<const ClassInfo*> classes;
    // Keys are the registered classes' own names.
    std::unordered_map<std::string_view, const ClassInfo*, NoCaseHash, NoCaseEqual> classByName;
    std::vector<const ClassInfo*> exceptions;
    std::vector<const EnumInfo*> enums;
    std::vector<EnumMapping> mappings;
    std::vector<const ServiceInfo*> proxies;
    std::vector<const EventSinkInfo*> writers;
    std::vector<const EventSinkInfo*> invokers;
};

// Built on the first call, which the language makes thread-safe, so static initializers in other
// source files can register whatever order they run in.
Registries& reg()
{
    static Registries r;
    return r;
}

// Does nothing when the value is absent. `value` must not refer to an element of `v`, since remove
// shifts the elements while it compares against it.
template <class T>
void removeValue(std::vector<T>& v, const T& value)
{
    v.erase(std::remove(v.begin(), v.end(), value), v.end());
}

// A linear search in registration order: the first match wins. T has to be a pointer type, because
// null stands for no match.
template <class T, class Key>
T findBy(const std::vector<T>& v, Key key)
{
    for (const T& item : v) {
        if (key(item))
            return item;
    }
    return nullptr;
}

} // namespace

// Registering the same description twice is harmless, but another one under the same name is
// refused: after "Customer", a different class named "CUSTOMER" throws. emplace leaves the
// existing entry untouched, and the list is extended only after that check, so map and list stay
// in step. The map's key views cls.name, so that text must not change or go away while registered.
void registerClass(const ClassInfo& cls)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    auto [it, added] = r.classByName.emplace(std::string_view(cls.name), &cls);
    if (!added) {
        if (it->second == &cls)
            return;
        throw RemoteError(format("Class \"%s\" is already registered", cls.name));
    }
    r.classes.push_back(&cls);
}

void unregisterClass(const ClassInfo& cls)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    // The address is compared as well as the name, so unregistering a description that was refused
    // as a duplicate does not remove the one that holds the name.
    if (auto it = r.classByName.find(std::string_view(cls.name)); it != r.classByName.end() && it->second == &cls) {
        r.classByName.erase(it);
        removeValue(r.classes, &cls);
    }
}

const ClassInfo* findClass(std::string_view name)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    auto it = r.classByName.find(name);
    return it == r.classByName.end() ? nullptr : it->second;
}

// Returns a copy, so the caller can go through it without the lock; later registrations do not
// show in it.
std::vector<const ClassInfo*> registeredClasses()
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return r.classes;
}

void registerExceptionClass(const ClassInfo& cls)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    // Compared by address, not name: two descriptions with one name can both be listed, and
    // findExceptionClass then returns the earlier.
    if (std::find(r.exceptions.begin(), r.exceptions.end(), &cls) == r.exceptions.end())
        r.exceptions.push_back(&cls);
}

void unregisterExceptionClass(const ClassInfo& cls)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    removeValue(r.exceptions, &cls);
}

const ClassInfo* findExceptionClass(std::string_view name)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return findBy(r.exceptions, [&](const ClassInfo* c) { return equalsNoCase(c->name, name); });
}

std::vector<const ClassInfo*> registeredExceptionClasses()
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return r.exceptions;
}

void registerEnumType(const EnumInfo& type)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    // The first description of a name stays; a later one with the same name is ignored without an
    // error, unlike in registerClass.
    if (!findBy(r.enums, [&](const EnumInfo* e) { return equalsNoCase(e->name, type.name); }))
        r.enums.push_back(&type);
}

// Goes by name, so it removes whichever description holds that name.
void unregisterEnumType(std::string_view typeName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.enums, [&](const EnumInfo* e) { return equalsNoCase(e->name, typeName); });
}

const EnumInfo* findEnumType(std::string_view typeName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return findBy(r.enums, [&](const EnumInfo* e) { return equalsNoCase(e->name, typeName); });
}

void registerEnumMapping(std::string_view typeName, std::string_view valueName, std::string_view externalName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    for (const EnumMapping& m : r.mappings) {
        // Only an exact repeat is dropped, letter case included, while lookup ignores the case of
        // the type name. After ("Color", "Red", "R") and ("color", "Red", "R"),
        // enumMappings("COLOR") returns both.
        if (m.typeName == typeName && m.valueName == valueName && m.externalName == externalName)
            return;
    }
    r.mappings.push_back({std::string(typeName), std::string(valueName), std::string(externalName)});
}

void unregisterEnumMappings(std::string_view typeName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    std::erase_if(r.mappings, [&](const EnumMapping& m) { return equalsNoCase(m.typeName, typeName); });
}

// Copies the matches in registration order; a type without mappings gives an empty vector.
std::vector<EnumMapping> enumMappings(std::string_view typeName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    std::vector<EnumMapping> out;
    for (const EnumMapping& m : r.mappings) {
        if (equalsNoCase(m.typeName, typeName))
            out.push_back(m);
    }
    return out;
}

void registerProxyClass(const ServiceInfo& service)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (std::find(r.proxies.begin(), r.proxies.end(), &service) == r.proxies.end())
        r.proxies.push_back(&service);
}

void unregisterProxyClass(const ServiceInfo& service)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    removeValue(r.proxies, &service);
}

const ServiceInfo* findProxyClass(std::string_view interfaceId)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return findBy(r.proxies, [&](const ServiceInfo* s) { return equalsNoCase(s->interfaceId, interfaceId); });
}

std::vector<const ServiceInfo*> registeredServices()
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return r.proxies;
}

void registerEventWriterClass(const EventSinkInfo& sink)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (std::find(r.writers.begin(), r.writers.end(), &sink) == r.writers.end())
        r.writers.push_back(&sink);
}

void unregisterEventWriterClass(const EventSinkInfo& sink)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    removeValue(r.writers, &sink);
}

const EventSinkInfo* findEventWriterClass(std::string_view interfaceId)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return findBy(r.writers, [&](const EventSinkInfo* s) { return equalsNoCase(s->interfaceId, interfaceId); });
}

void registerEventInvokerClass(const EventSinkInfo& sink)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    if (std::find(r.invokers.begin(), r.invokers.end(), &sink) == r.invokers.end())
        r.invokers.push_back(&sink);
}

void unregisterEventInvokerClass(const EventSinkInfo& sink)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    removeValue(r.invokers, &sink);
}

// Matches the sink's name, where findEventWriterClass matches its interface id: the two take
// different keys.
const EventSinkInfo* findEventInvokerClass(std::string_view sinkName)
{
    auto& r = reg();
    std::lock_guard lock(r.mutex);
    return findBy(r.invokers, [&](const EventSinkInfo* s) { return equalsNoCase(s->name, sinkName); });
}

void raiseServerFault(std::string_view className, std::string_view message, Serializer* reader)
{
    // Not through printf: a message may hold a zero byte.
    const std::string pattern = ServerFaultFormat;
    // Keeps the format's text up to "%s" and appends the message; anything after the placeholder
    // is dropped. With a format "Fault: %s", the message "disk full" would give "Fault: disk
    // full". Without a placeholder, find returns npos and the whole format becomes the prefix.
    const std::string text = pattern.substr(0, pattern.find("%s")) + std::string(message);
    // The table is asked first, so a class registered as "SessionNotFound" takes precedence over
    // the built-in error below.
    const ClassInfo* cls = findExceptionClass(className);
    if (!cls) {
        // The remoting layer's own faults need no registration.
        if (equalsNoCase(className, "SessionNotFound"))
            throw SessionNotFoundError(text);
        if (equalsNoCase(className, "UnknownOperation"))
            throw UnknownOperationError(text);
        // The class name goes along as its own argument, so it is not lost when no registered
        // class matches.
        throw UnregisteredServerError(std::string(className), text);
    }
    // The unique_ptr frees the exception object if reading its fields throws. Without a reader,
    // the fields stay as createException left them.
    std::unique_ptr<ContractException> e(cls->createException(text));
    if (reader)
        e->ReadException(*reader);
    e->raise();
    // Relies on raise() throwing in every contract exception: an override that returned would make
    // this undefined behaviour.
    __builtin_unreachable();
}

} // namespace remoting
