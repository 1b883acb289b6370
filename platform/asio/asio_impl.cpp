// asio is compiled once for the whole build (ASIO_SEPARATE_COMPILATION); every other
// translation unit only sees its declarations.
#include <asio/impl/src.hpp>
#include <asio/ssl/impl/src.hpp>
