#pragma once

// VELMAR_ADDRESS_SANITIZER is defined when this unit is compiled under AddressSanitizer. GCC says
// so with __SANITIZE_ADDRESS__; clang before 16 only answers __has_feature, which GCC 12 lacks.
#if defined(__SANITIZE_ADDRESS__)
#define VELMAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMAR_ADDRESS_SANITIZER 1
#endif
#endif
