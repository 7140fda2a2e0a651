#pragma once

#include "DataTable.h"

#include <functional>
#include <string>
#include <vector>

namespace remoting {
class Channel;
class Message;
} // namespace remoting

namespace data {

// Fills and applies tables through a data-table service (GetData and
// UpdateData) by service name, on a message and channel it does not own.
// A fill is one GetData request for the whole list; an apply is one
// UpdateData request carrying the changes of the open tables and of their
// cascaded details, and none when nothing is pending. Rows the server
// refuses raise UpdatesFailedError, which says of each whether it came back
// as stored; what the user is advised to do is the caller's to say.
class RemoteAdapter : public Adapter {
public:
    enum class Call { GetData, UpdateData };

    // Runs before every request goes out, so that its owner can point the
    // channel and the message at the current session; it may call
    // setChannel and setMessage.
    using BeforeCall = std::function<void(RemoteAdapter& adapter, Call call)>;

    explicit RemoteAdapter(std::string serviceName, remoting::Message* message = nullptr,
                           remoting::Channel* channel = nullptr);

    const std::string& serviceName() const { return serviceName_; }
    void setMessage(remoting::Message* message) { message_ = message; }
    void setChannel(remoting::Channel* channel) { channel_ = channel; }
    remoting::Message* message() const { return message_; }
    remoting::Channel* channel() const { return channel_; }

    BeforeCall beforeGetDataCall;
    BeforeCall beforeUpdateDataCall;

    void fill(const std::vector<DataTable*>& tables) override;
    void apply(const std::vector<DataTable*>& tables) override { applyTables(tables); }
    // True when at least one table of the list was open, so that the apply
    // was carried out (with or without a request).
    bool applyTables(const std::vector<DataTable*>& tables);
    // As applyTables, but changes that together encode to more than
    // partBytes go in several requests of about that size each. Changes
    // whose groupField holds the same value (a row and those referring to
    // it) share a request. A failed request leaves the later parts pending;
    // rows refused in any part are raised together once all were sent.
    bool applyTablesInParts(const std::vector<DataTable*>& tables, size_t partBytes, const std::string& groupField);

private:
    void prepare(Call call);
    UpdateResult send(const std::vector<DeltaTable>& delta);

    std::string serviceName_;
    remoting::Message* message_;
    remoting::Channel* channel_;
};

} // namespace data
