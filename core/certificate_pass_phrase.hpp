#pragma once

namespace core {

// The pass phrase of this PC's certificate keys, shared by the engine program's certificate
// authority and every TLS server that loads those keys: it protects only the transient PKCS#12
// container of an issue, and the key-loading callbacks answer it.
inline constexpr char kDefaultCertificatePassPhrase[] = "Qm7bT2xw";

}  // namespace core
