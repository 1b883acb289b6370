#include "universe/transport/http/socket_send.hpp"

#include <cerrno>

#include <openssl/bio.h>
#include <sys/socket.h>

namespace Velmar::Http {
namespace {

long control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int create(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

}  // namespace

ssize_t sendNoSignal(int socket, const void* data, std::size_t length) {
    for (;;) {
        const ssize_t n = ::send(socket, data, length, MSG_NOSIGNAL);
        if (n >= 0 || errno != EINTR) return n;
    }
}

BIO_METHOD* makeWriteOnlyBioMethod(const char* name, int (*write)(BIO*, const char*, std::size_t, std::size_t*)) {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
    if (made) {
        BIO_meth_set_write_ex(made, write);
        BIO_meth_set_ctrl(made, control);
        BIO_meth_set_create(made, create);
    }
    return made;
}

}  // namespace Velmar::Http
