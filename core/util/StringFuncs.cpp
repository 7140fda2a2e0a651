#include "StringFuncs.h"

#include "session/ServerWideEncryption.h"

#include "remoting/Envelope.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <gcrypt.h>

#include <array>
#include <cstring>
#include <fstream>
#include <mutex>
#include <span>
#include <vector>

// ---- GUID braces, digits, telephone numbers, spaces

std::string RemoveGuidBraces(std::string_view s)
{
    std::string out(s);
    for (char brace : {'{', '}'})
        if (const size_t at = out.find(brace); at != std::string::npos)
            out.erase(at, 1);
    return out;
}

std::string AddGuidBraces(std::string_view s)
{
    return "{" + RemoveGuidBraces(s) + "}";
}

std::string ExtractDigits(std::string_view s)
{
    std::string digits;
    for (char c : s)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::string FormatPhoneNumber(std::string_view s)
{
    const std::string d = ExtractDigits(s);
    auto part = [&](size_t from, size_t count = std::string::npos) { return d.substr(from, count); };
    switch (d.size()) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6:
        return std::string(s);
    case 7:
        return part(0, 3) + "-" + part(3);
    case 8:
        return part(0, 1) + "-" + part(1, 3) + "-" + part(4);
    case 9:
        return part(0, 2) + "-" + part(2, 3) + "-" + part(5);
    case 10:
        return part(0, 3) + "-" + part(3, 3) + "-" + part(6);
    case 11:
        if (d[0] == '1')
            return part(0, 1) + "-" + part(1, 3) + "-" + part(4, 3) + "-" + part(7);
        return part(0, 3) + "-" + part(3, 4) + "-" + part(7);
    default:
        // Longer numbers (extensions, international prefixes) keep every
        // further digit in the last group.
        return part(0, 3) + "-" + part(3, 4) + "-" + part(7);
    }
}

std::string RemoveDoubleSpaces(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

// ---- String cipher
//
// Format: Base64 of C || T. C is Twofish-256 in CBC mode with cipher-text
// stealing over R || P under a zero IV, where R is one block of fresh random
// bytes and P the plain text. R does the work of a random IV (equal
// passwords never give equal texts) and makes every input longer than one
// block, which cipher-text stealing needs, without any padding to undo.
// T is the first 16 bytes of HMAC-SHA256 over C, so a text made under
// another key, altered or never enciphered is recognised and not turned
// into garbage. Both keys are HMAC-SHA256 of a fixed label keyed with the
// key text; the key text should be long and random, as the installation's
// other secrets are.

namespace {

constexpr size_t BlockSize = 16;
constexpr size_t TagSize = 16;
constexpr size_t KeySize = 32;
constexpr const char* ConfigKey = "string-cipher-key";

void wipeBytes(void* p, size_t n)
{
    explicit_bzero(p, n);
}

struct KeyState {
    std::mutex mutex;
    bool loaded = false;
    std::optional<std::string> key;
};

KeyState& keyState()
{
    static KeyState s;
    return s;
}

void forget(std::optional<std::string>& key)
{
    if (key)
        wipe(*key);
    key.reset();
}

std::string_view trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void check(gcry_error_t err)
{
    if (err)
        throw std::runtime_error(std::string("String cipher error: ") + gcry_strerror(err));
}

// The key text to use: the given one, else the configured default.
std::string keyText(std::string_view key)
{
    if (!key.empty())
        return std::string(key);
    LoadStringCipherKey();
    KeyState& s = keyState();
    std::lock_guard lock(s.mutex);
    if (!s.key)
        throw CipherKeyError("No string cipher key is configured");
    return *s.key;
}

using KeyBytes = std::array<uint8_t, KeySize>;

void hmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> data, uint8_t* out, size_t outSize)
{
    gcry_md_hd_t md = nullptr;
    check(gcry_md_open(&md, GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC | GCRY_MD_FLAG_SECURE));
    const gcry_error_t err = gcry_md_setkey(md, key.data(), key.size());
    if (err) {
        gcry_md_close(md);
        check(err);
    }
    gcry_md_write(md, data.data(), data.size());
    std::memcpy(out, gcry_md_read(md, GCRY_MD_SHA256), outSize);
    gcry_md_close(md);
}

// The two keys of one key text, wiped when done.
struct CipherKeys {
    explicit CipherKeys(std::string text)
    {
        remoting::initialiseCrypto();
        const std::span<const uint8_t> key(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        derive(key, "string-cipher/twofish", cipher);
        derive(key, "string-cipher/hmac", mac);
        wipe(text);
    }
    ~CipherKeys()
    {
        wipeBytes(cipher.data(), cipher.size());
        wipeBytes(mac.data(), mac.size());
    }
    CipherKeys(const CipherKeys&) = delete;
    CipherKeys& operator=(const CipherKeys&) = delete;

    static void derive(std::span<const uint8_t> key, std::string_view label, KeyBytes& out)
    {
        hmacSha256(key, {reinterpret_cast<const uint8_t*>(label.data()), label.size()}, out.data(), out.size());
    }

    void tag(std::span<const uint8_t> data, uint8_t* out) const { hmacSha256(mac, data, out, TagSize); }

    KeyBytes cipher{};
    KeyBytes mac{};
};

class Twofish {
public:
    explicit Twofish(const KeyBytes& key)
    {
        check(gcry_cipher_open(&handle_, GCRY_CIPHER_TWOFISH, GCRY_CIPHER_MODE_CBC,
                               GCRY_CIPHER_CBC_CTS | GCRY_CIPHER_SECURE));
        gcry_error_t err = gcry_cipher_setkey(handle_, key.data(), key.size());
        const std::array<uint8_t, BlockSize> zero{};
        if (!err)
            err = gcry_cipher_setiv(handle_, zero.data(), zero.size());
        if (err) {
            gcry_cipher_close(handle_);
            check(err);
        }
    }
    ~Twofish() { gcry_cipher_close(handle_); }
    Twofish(const Twofish&) = delete;
    Twofish& operator=(const Twofish&) = delete;

    void encrypt(std::span<uint8_t> data) { check(gcry_cipher_encrypt(handle_, data.data(), data.size(), nullptr, 0)); }
    void decrypt(std::span<uint8_t> data) { check(gcry_cipher_decrypt(handle_, data.data(), data.size(), nullptr, 0)); }

private:
    gcry_cipher_hd_t handle_ = nullptr;
};

// Plain-text buffers are wiped on every way out.
struct WipedBuffer {
    explicit WipedBuffer(size_t size) : bytes(size) {}
    ~WipedBuffer() { wipeBytes(bytes.data(), bytes.size()); }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    std::vector<uint8_t> bytes;
};

} // namespace

std::string EncryptString(std::string_view source, std::string_view key)
{
    if (source.empty())
        return {};
    const CipherKeys keys(keyText(key));
    WipedBuffer data(BlockSize + source.size() + TagSize);
    uint8_t* const text = data.bytes.data();
    gcry_create_nonce(text, BlockSize);
    std::memcpy(text + BlockSize, source.data(), source.size());
    const std::span<uint8_t> cipherText(text, BlockSize + source.size());
    Twofish(keys.cipher).encrypt(cipherText);
    keys.tag(cipherText, text + cipherText.size());
    const QByteArray raw(reinterpret_cast<const char*>(text), qsizetype(data.bytes.size()));
    return raw.toBase64().toStdString();
}

std::string DecryptString(std::string_view source, std::string_view key)
{
    if (source.empty())
        return {};
    try {
        const auto decoded = QByteArray::fromBase64Encoding(
            QByteArray(source.data(), qsizetype(source.size())),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || size_t(decoded.decoded.size()) <= BlockSize + TagSize)
            return {};
        const CipherKeys keys(keyText(key));
        WipedBuffer data(size_t(decoded.decoded.size()));
        std::memcpy(data.bytes.data(), decoded.decoded.constData(), data.bytes.size());
        const std::span<uint8_t> cipherText(data.bytes.data(), data.bytes.size() - TagSize);
        std::array<uint8_t, TagSize> expected{};
        keys.tag(cipherText, expected.data());
        uint8_t difference = 0;
        for (size_t i = 0; i < TagSize; ++i)
            difference |= uint8_t(expected[i] ^ data.bytes[cipherText.size() + i]);
        if (difference)
            return {};
        Twofish(keys.cipher).decrypt(cipherText);
        return std::string(reinterpret_cast<const char*>(cipherText.data()) + BlockSize,
                           cipherText.size() - BlockSize);
    } catch (...) {
        return {};
    }
}

std::optional<std::string> ReadStringCipherKey(const std::filesystem::path& file)
{
    std::ifstream in(file);
    if (!in)
        return std::nullopt;
    std::optional<std::string> found;
    std::string line;
    for (bool first = true; std::getline(in, line); first = false) {
        // A UTF-8 file may begin with the byte-order mark some editors write.
        if (first && line.rfind("\xEF\xBB\xBF", 0) == 0)
            line.erase(0, 3);
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#')
            continue;
        const size_t equals = text.find('=');
        if (equals == std::string_view::npos || trim(text.substr(0, equals)) != ConfigKey)
            continue;
        // Only whole-line comments: a key may contain '#'.
        const std::string_view value = trim(text.substr(equals + 1));
        forget(found);
        if (!value.empty())
            found = std::string(value);
    }
    wipe(line);
    return found;
}

void LoadStringCipherKey()
{
    KeyState& s = keyState();
    std::lock_guard lock(s.mutex);
    if (s.loaded)
        return;
    s.key = ReadStringCipherKey(session::EnvelopeConfigPath());
    s.loaded = true;
}

bool HasStringCipherKey()
{
    LoadStringCipherKey();
    KeyState& s = keyState();
    std::lock_guard lock(s.mutex);
    return s.key.has_value();
}

void SetStringCipherKey(std::string key)
{
    KeyState& s = keyState();
    std::lock_guard lock(s.mutex);
    forget(s.key);
    if (!key.empty())
        s.key = std::move(key);
    s.loaded = true;
}

void ClearStringCipherKey()
{
    KeyState& s = keyState();
    std::lock_guard lock(s.mutex);
    forget(s.key);
    s.loaded = false;
}

// ---- Byte sizes and elapsed times

namespace {

std::string plural(const char* word, bool one)
{
    return one ? std::string(word) : std::string(word) + "s";
}

} // namespace

std::string FormatByteSize(int64_t size)
{
    static const struct {
        int shift;
        const char* word;
    } units[] = {{40, "tarabyte"}, {30, "gigabyte"}, {20, "megabyte"}, {10, "kilobyte"}};
    for (const auto& unit : units) {
        const int64_t power = int64_t(1) << unit.shift;
        if (size < power)
            continue;
        const double value = double(size) / double(power);
        QLocale locale;
        locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
        return locale.toString(value, 'f', 1).toStdString() + " " + plural(unit.word, size == power);
    }
    return std::to_string(size) + " " + plural("byte", size == 1);
}

std::string FormatElapsedTime(int64_t milliseconds)
{
    if (milliseconds < 1000)
        return std::to_string(milliseconds) + " " + plural("millisecond", milliseconds == 1);
    static const char* const words[] = {"second", "minute", "hour", "day", "month", "year"};
    static const int64_t limits[] = {60, 60, 24, 30, 12};
    int64_t counts[6] = {milliseconds / 1000};
    int largest = 0;
    while (largest < 5 && counts[largest] >= limits[largest]) {
        counts[largest + 1] = counts[largest] / limits[largest];
        counts[largest] %= limits[largest];
        ++largest;
    }
    std::string text;
    for (int unit = largest; unit >= 0; --unit) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(counts[unit]) + " " + plural(words[unit], counts[unit] == 1);
    }
    return text;
}

// ---- Countries

std::string GetCountryList()
{
    static const char* const countries[] = {
        "Afghanistan", "Albania", "Algeria", "Andorra", "Angola", "Antigua and Barbuda", "Argentina", "Armenia",
        "Australia", "Austria", "Azerbaijan", "Bahamas", "Bahrain", "Bangladesh", "Barbados", "Belarus", "Belgium",
        "Belize", "Benin", "Bhutan", "Bolivia", "Bosnia and Herzegovina", "Botswana", "Brazil", "Brunei", "Bulgaria",
        "Burkina Faso", "Burundi", "Cambodia", "Cameroon", "Canada", "Cape Verde", "Central African Republic", "Chad",
        "Chile", "China", "Colombia", "Comoros", "Congo (Brazzaville)", "Congo, Democratic Republic of the",
        "Costa Rica", "Croatia", "Cuba", "Cyprus", "Czech Republic", "C\u00f4te d'Ivoire", "Denmark", "Djibouti",
        "Dominica", "Dominican Republic", "East Timor (Timor Timur)", "Ecuador", "Egypt", "El Salvador",
        "Equatorial Guinea", "Eritrea", "Estonia", "Ethiopia", "Fiji", "Finland", "France", "Gabon", "Gambia, The",
        "Georgia", "Germany", "Ghana", "Greece", "Grenada", "Guatemala", "Guinea", "Guinea-Bissau", "Guyana", "Haiti",
        "Honduras", "Hungary", "Iceland", "India", "Indonesia", "Iran", "Iraq", "Ireland", "Israel", "Italy",
        "Jamaica", "Japan", "Jordan", "Kazakhstan", "Kenya", "Kiribati", "Korea, North", "Korea, South", "Kuwait",
        "Kyrgyzstan", "Laos", "Latvia", "Lebanon", "Lesotho", "Liberia", "Libya", "Liechtenstein", "Lithuania",
        "Luxembourg", "Macedonia, Former Yugoslav Republic of", "Madagascar", "Malawi", "Malaysia", "Maldives",
        "Mali", "Malta", "Marshall Islands", "Mauritania", "Mauritius", "Mexico", "Micronesia, Federated States of",
        "Moldova", "Monaco", "Mongolia", "Morocco", "Mozambique", "Myanmar", "Namibia", "Nauru", "Nepal",
        "Netherlands", "New Zealand", "Nicaragua", "Niger", "Nigeria", "Norway", "Oman", "Pakistan", "Palau",
        "Panama", "Papua New Guinea", "Paraguay", "Peru", "Philippines", "Poland", "Portugal", "Qatar", "Romania",
        "Russia", "Rwanda", "Saint Kitts and Nevis", "Saint Lucia", "Saint Vincent and The Grenadines", "Samoa",
        "San Marino", "Sao Tome and Principe", "Saudi Arabia", "Senegal", "Serbia and Montenegro", "Seychelles",
        "Sierra Leone", "Singapore", "Slovakia", "Slovenia", "Solomon Islands", "Somalia", "South Africa", "Spain",
        "Sri Lanka", "Sudan", "Suriname", "Swaziland", "Sweden", "Switzerland", "Syria", "Taiwan", "Tajikistan",
        "Tanzania", "Thailand", "Togo", "Tonga", "Trinidad and Tobago", "Tunisia", "Turkey", "Turkmenistan",
        "Tuvalu", "Uganda", "Ukraine", "United Arab Emirates", "United Kingdom", "United States of America",
        "Uruguay", "Uzbekistan", "Vanuatu", "Vatican City", "Venezuela", "Vietnam", "Western Sahara", "Yemen",
        "Zambia", "Zimbabwe",
    };
    std::string list;
    for (const char* country : countries) {
        if (!list.empty())
            list += "\r\n";
        list += country;
    }
    return list;
}

void wipe(std::string& text)
{
    if (!text.empty())
        explicit_bzero(text.data(), text.size());
    text.clear();
}
