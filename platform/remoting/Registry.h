#pragma once

#include "TypeInfo.h"

#include <string>
#include <string_view>
#include <vector>

namespace remoting {

class Serializer;

// Process-wide registries. Contract units fill them once at start-up and
// empty them at shutdown; lookups by name ignore letter case.

// Record and array classes, found again from the class name in a message.
void registerClass(const ClassInfo& cls);
void unregisterClass(const ClassInfo& cls);
const ClassInfo* findClass(std::string_view name);
std::vector<const ClassInfo*> registeredClasses();

// Contract exception classes, raised for server faults of their name.
void registerExceptionClass(const ClassInfo& cls);
void unregisterExceptionClass(const ClassInfo& cls);
const ClassInfo* findExceptionClass(std::string_view name);
std::vector<const ClassInfo*> registeredExceptionClasses();

// Enumerated types and the names their values take in text messages.
struct EnumMapping {
    std::string typeName;
    std::string valueName;
    std::string externalName;
};
void registerEnumType(const EnumInfo& type);
void unregisterEnumType(std::string_view typeName);
const EnumInfo* findEnumType(std::string_view typeName);
void registerEnumMapping(std::string_view typeName, std::string_view valueName, std::string_view externalName);
void unregisterEnumMappings(std::string_view typeName);
std::vector<EnumMapping> enumMappings(std::string_view typeName);

// Services by interface identifier, event writers by identifier, event
// invokers by sink name.
void registerProxyClass(const ServiceInfo& service);
void unregisterProxyClass(const ServiceInfo& service);
const ServiceInfo* findProxyClass(std::string_view interfaceId);
std::vector<const ServiceInfo*> registeredServices();
void registerEventWriterClass(const EventSinkInfo& sink);
void unregisterEventWriterClass(const EventSinkInfo& sink);
const EventSinkInfo* findEventWriterClass(std::string_view interfaceId);
void registerEventInvokerClass(const EventSinkInfo& sink);
void unregisterEventInvokerClass(const EventSinkInfo& sink);
const EventSinkInfo* findEventInvokerClass(std::string_view sinkName);

// The message a client shows for a server fault.
inline constexpr const char* ServerFaultFormat = "An exception was raised on the server: %s";

// Raises the exception a server fault stands for: the registered exception
// class of that name, reading its own fields from `reader` when given; the
// layer's own SessionNotFoundError and UnknownOperationError; or
// UnregisteredServerError.
[[noreturn]] void raiseServerFault(std::string_view className, std::string_view message, Serializer* reader);

} // namespace remoting
