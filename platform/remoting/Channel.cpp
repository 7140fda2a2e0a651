#include "Channel.h"

#include "Message.h"

namespace remoting {

void Channel::dispatch(Message& message)
{
    // Kept apart from the message: a failure handler may log in again
    // through another message before the retry.
    const std::vector<uint8_t> request = message.data();
    for (;;) {
        try {
            const std::vector<uint8_t> reply = transmit(request, message);
            message.processReply(reply);
            return;
        } catch (...) {
            bool retry = false;
            if (onFailure_)
                onFailure_(*this, std::current_exception(), retry);
            if (!retry)
                throw;
        }
    }
}

void resetChannelEncryption(ChannelEncryption& encryption)
{
    encryption.method = ChannelEncryption::Method::None;
    encryption.sendKey.clear();
    encryption.receiveKey.clear();
}

} // namespace remoting
