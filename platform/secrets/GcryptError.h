#pragma once

// Inside the secrets library only: libgcrypt's error codes as exceptions.

#include "secrets/Secrets.h"

#include <gcrypt.h>

namespace secrets::detail {

inline void check(gcry_error_t err)
{
    if (err)
        throw Error(gcry_strerror(err));
}

} // namespace secrets::detail
