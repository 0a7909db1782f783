// Internal: resolving the address tokens of dos_addr for doscall.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

namespace dosimpl {

// The buffer of token when it was registered writable with at least n bytes.
bool addr_writable(uint16_t token, std::size_t n, void*& p);
// The bytes of token (either registration) when it holds at least n bytes.
bool addr_readable(uint16_t token, std::size_t n, const void*& p);
// The NUL-terminated name of token: the NUL must lie inside the registration.
bool addr_name(uint16_t token, const char*& name);

}  // namespace dosimpl
