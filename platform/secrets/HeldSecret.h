#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace secrets {

// A secret of the installation held in memory: read from its source on
// first use, replaceable, and wiped when cleared or destroyed. Thread-safe.
class HeldSecret {
public:
    using Source = std::function<std::optional<std::string>()>;

    explicit HeldSecret(Source source);
    ~HeldSecret();
    HeldSecret(const HeldSecret&) = delete;
    HeldSecret& operator=(const HeldSecret&) = delete;

    // Reads the source once; later calls do nothing.
    void load();
    // Replaces the secret; an empty one means none. Counts as loaded.
    void set(std::string value);
    // Wipes the secret; the next use reads the source again.
    void clear();
    // A copy of the secret, loading it first; nothing when there is none.
    std::optional<std::string> get();
    // Whether there is one, loading it first.
    bool has();

private:
    void forget();

    const Source source_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::optional<std::string> value_;
};

} // namespace secrets
