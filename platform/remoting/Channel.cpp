#include "Channel.h"

#include "Message.h"

namespace remoting {

void Channel::dispatch(Message& message, const Reading& read)
{
    // Kept apart from the message: a failure handler may log in again
    // through another message before the retry.
    std::vector<uint8_t> request = message.data();
    for (bool resend = false;; resend = true) {
        bool readEarly = false;
        std::exception_ptr readFailure;
        try {
            std::unique_ptr<ReplyStream> stream;
            std::exception_ptr replyFailure;
            Arriving arriving;
            if (read)
                arriving = [&](ReplyStream& s) {
                    try {
                        message.beginReply(s);
                    } catch (...) {
                        replyFailure = std::current_exception();
                        return;
                    }
                    readEarly = true;
                    try {
                        read();
                    } catch (...) {
                        readFailure = std::current_exception();
                    }
                };
            const std::vector<uint8_t> reply = transmitStreaming(request, message, stream, arriving);
            // The transfer went well: what the reply says counts now.
            if (replyFailure)
                std::rethrow_exception(replyFailure);
            if (!readEarly) {
                if (stream)
                    message.processReply(*stream);
                else
                    message.processReply(reply);
            }
        } catch (...) {
            bool retry = false;
            if (onFailure_) {
                // The handler may dispatch on this channel itself (a re-login).
                const bool outer = resending_;
                resending_ = resend;
                try {
                    onFailure_(*this, std::current_exception(), retry);
                } catch (...) {
                    resending_ = outer;
                    throw;
                }
                resending_ = outer;
            }
            // One resend per call, so that no handler can make a loop of it.
            if (!retry || resend)
                throw;
            // The same content in a fresh envelope: the first was opened already.
            request = message.sealAgain();
            continue;
        }
        if (readFailure)
            std::rethrow_exception(readFailure);
        if (read && !readEarly)
            read();
        return;
    }
}

void resetChannelEncryption(ChannelEncryption& encryption)
{
    encryption.method = ChannelEncryption::Method::None;
    encryption.sendKey.clear();
    encryption.receiveKey.clear();
}

} // namespace remoting
