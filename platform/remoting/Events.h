#pragma once

#include "BinaryStream.h"
#include "Proxy.h"
#include "TypeInfo.h"

#include <span>
#include <string>
#include <vector>

namespace remoting {

class Message;

// Where written events wait for their receivers.
class EventRepository {
public:
    virtual ~EventRepository() = default;
    virtual void StoreEventData(const std::string& sender, const BinaryStream& data, bool excludeSender,
                                bool excludeSessionList, const std::string& sessionList,
                                const std::string& sinkName) = 0;
};

// Base of the generated event writers: turns one event into an event
// message and hands it to the repository.
class EventWriter {
public:
    EventWriter(Message& eventMessage, EventRepository& repository)
        : message_(eventMessage), repository_(repository)
    {
    }
    virtual ~EventWriter() = default;

    std::vector<std::string>& SessionList() { return sessions_; }
    bool ExcludeSender = true;
    bool ExcludeSessionList = false;

protected:
    void write(const std::string& sender, const EventSinkInfo& sink, const OperationInfo& event,
               std::span<Arg> args);

private:
    Message& message_;
    EventRepository& repository_;
    std::vector<std::string> sessions_;
};

// Reads the values of a loaded event message into `args` (all out).
void readEvent(Message& message, const OperationInfo& event, std::span<Arg> args);

} // namespace remoting
