/*
 * Loads a secret on demand through a callback and keeps it under one mutex, with loaded_ telling a
 * source that had nothing from one not yet asked.
 */
#include "secrets/HeldSecret.h"

#include "secrets/Secrets.h"

namespace secrets {

HeldSecret::HeldSecret(Source source) : source_(std::move(source)) {}

HeldSecret::~HeldSecret()
{
    forget();
}

// The caller holds mutex_, except in the destructor.
void HeldSecret::forget()
{
    if (value_)
        wipe(*value_);
    value_.reset();
}

void HeldSecret::load()
{
    std::lock_guard lock(mutex_);
    if (loaded_)
        return;
    value_ = source_();
    // Not reached when the source throws, so the next use asks again.
    loaded_ = true;
}

void HeldSecret::set(std::string value)
{
    std::lock_guard lock(mutex_);
    forget();
    if (!value.empty())
        value_ = std::move(value);
    loaded_ = true;
}

void HeldSecret::clear()
{
    std::lock_guard lock(mutex_);
    forget();
    loaded_ = false;
}

std::optional<std::string> HeldSecret::get()
{
    load();
    std::lock_guard lock(mutex_);
    return value_;
}

bool HeldSecret::has()
{
    load();
    std::lock_guard lock(mutex_);
    return value_.has_value();
}

} // namespace secrets
