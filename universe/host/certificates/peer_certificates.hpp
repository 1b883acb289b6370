#pragma once

#include "core/bytes.hpp"
#include "core/device.hpp"
#include "universe/host/certificates/certificate_engine.hpp"

#include <string_view>

// A client PC's side: the certificate authorities of its server PCs and the device certificates
// they issued for it. These run on the threads of their callers in the peer transport and touch
// the files and trust entries of one peer only. "Notify" asks the server for its authority again,
// "request" asks it for a device certificate.
namespace Velmar::Host {

// Stores a server's authority as Cert\<peer>.crt and trusts it. Refused when empty, unreadable
// or not named as that peer's authority.
bool InstallPeerCaCertificate(CertificateEngine& engine, const core::RadioAddress& peer, core::ByteView bytes);
// The stored authority of the peer is the one trusted, alone under its name; otherwise the file
// and the trust entries go and the server is notified.
bool VerifyPeerCertificateSerial(CertificateEngine& engine, const core::RadioAddress& peer);
// Cert\<local><index>.pem exists; otherwise it is requested.
bool CheckDeviceCertificateFile(CertificateEngine& engine, DeviceCertificateIndex index);
// Cert\<local><index>.pem verifies against the peer's stored authority.
bool PeerCertificateExists(CertificateEngine& engine, const core::RadioAddress& peer, DeviceCertificateIndex index);
// Stores the device certificate and key that a server issued for this PC, readable by this user
// only; false when the index is not a server's (0-9) or the file cannot be written.
bool StoreDeviceCertificate(CertificateEngine& engine, DeviceCertificateIndex index, core::ByteView pem);
// The serial of a server's authority as seen in a TLS handshake: a job after the current one
// compares it with the stored authority and drops that (and notifies) when they differ. A peer
// id that is not twelve hex digits, or a serial that is not 1 to 32 hex digits, is ignored.
void ReportPeerCaSerial(CertificateEngine& engine, std::string_view peer_id, std::string_view serial);
void RemovePeerCaCertificate(CertificateEngine& engine, const core::RadioAddress& peer);
void RemovePeerCertificateFiles(CertificateEngine& engine, const core::RadioAddress& peer, DeviceCertificateIndex index,
                                bool notify);

}  // namespace Velmar::Host
