#include "Envelope.h"

#include "Errors.h"

namespace remoting {

// Placeholder until the cipher lands: refuses to work rather than send clear text.
AesEnvelope::AesEnvelope(std::string_view) {}
AesEnvelope::~AesEnvelope() = default;
const std::string& AesEnvelope::marker() const
{
    static const std::string m = "AES";
    return m;
}
std::vector<uint8_t> AesEnvelope::seal(std::span<const uint8_t>)
{
    throw RemoteError("AES envelope not available");
}
std::vector<uint8_t> AesEnvelope::open(std::span<const uint8_t>)
{
    throw RemoteError("AES envelope not available");
}
void AesEnvelope::setPassword(std::string_view) {}
bool isEnveloped(std::span<const uint8_t>)
{
    return false;
}
std::string envelopeMarker(std::span<const uint8_t>)
{
    return {};
}

} // namespace remoting
