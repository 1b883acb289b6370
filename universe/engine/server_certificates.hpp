#pragma once

#include "core/device.hpp"
#include "universe/engine/engine_certificates.hpp"

#include <cstdint>

namespace Velmar::Kvm {

class ServerEngine;

// The server engine's certificate work for its Bluetooth devices: the authority and the device
// certificates that the devices' sessions ask for. Each answer is a job on the engine's
// certificate strand that first makes sure the authority and this PC's own certificate are good
// and sends nothing when they are not (the device asks again). The answer goes to the slot's
// session as it stands when the job ends.
class ServerCertificates final : public EngineCertificates {
public:
    explicit ServerCertificates(ServerEngine& engine);
    ServerCertificates(const ServerCertificates&) = delete;
    ServerCertificates& operator=(const ServerCertificates&) = delete;

    // BT_MSG_CA_CERTIFICATE with the authority's certificate.
    void PostCaCertificate(int slot);
    // BT_MSG_CERTIFICATE_STATE with a newly issued certificate and key for the device.
    void PostIssuedCertificate(int slot, const core::RadioAddress& device, Velmar::Host::DeviceCertificateIndex index);
    // BT_MSG_CERTIFICATE_STATE with a smart device's certificate and key, cached ones while they
    // still verify.
    void PostDeviceCertificateBundle(int slot, const core::RadioAddress& device);

    core::RadioAddress localRadioAddress() const override;
    void restartHttpsListener() override;
    // A server PC is nobody's Bluetooth client: these come only from the RFCOMM client.
    void notifyCertificateChanged() override {}
    void requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex) override {}

private:
    // On the certificate strand: the frame of `type` with what `make` returns, when the
    // certificates are good and it returns something that fits a frame.
    void postAnswer(int slot, std::uint8_t type, std::function<core::Bytes()> make);

    ServerEngine& engine_;
};

}  // namespace Velmar::Kvm
