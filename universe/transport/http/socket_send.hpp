#pragma once

#include <cstddef>

#include <sys/types.h>

using BIO = struct bio_st;
using BIO_METHOD = struct bio_method_st;

namespace Velmar::Http {

// send() with MSG_NOSIGNAL, tried again when a signal cut it short: a write to a peer that has gone
// is a failed write, not a SIGPIPE that ends the program.
ssize_t sendNoSignal(int socket, const void* data, std::size_t length);

// The method of a BIO that only writes, through `write`: OpenSSL asks nothing else of it but to flush,
// and there is nothing to flush. Null when OpenSSL cannot make one.
BIO_METHOD* makeWriteOnlyBioMethod(const char* name, int (*write)(BIO*, const char*, std::size_t, std::size_t*));

}  // namespace Velmar::Http
