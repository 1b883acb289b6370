#pragma once

#include "platform/process.hpp"
#include "universe/host/certificates/certificate_authority.hpp"
#include "universe/host/certificates/certificate_engine.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace tests {

// The engine as the certificate work sees it: flags in memory with a record of every write,
// jobs queued until the test runs them, and the notices counted.
class FakeCertificateEngine : public Velmar::Host::CertificateEngine {
public:
    FakeCertificateEngine(const std::filesystem::path& root, core::RadioAddress local)
        : settings_(platform::Root(root)), local_(local) {}

    const Velmar::Host::CertificateSettings& certificateSettings() const override { return settings_; }
    core::RadioAddress localRadioAddress() const override { return local_; }
    bool certificateFlag(Velmar::Host::CertificateFlag flag) const override { return flags_.at(flag); }
    void setCertificateFlag(Velmar::Host::CertificateFlag flag, bool set) override {
        flags_[flag] = set;
        flag_writes.emplace_back(flag, set);
    }
    void postCertificateJob(std::function<void()> job) override { jobs.push_back(std::move(job)); }
    void restartHttpsListener() override { ++listener_restarts; }
    void notifyCertificateChanged() override { ++change_notices; }
    void requestDeviceCertificate(Velmar::Host::DeviceCertificateIndex index) override { requests.push_back(index); }

    void runJobs() {
        while (!jobs.empty()) {
            auto job = std::move(jobs.front());
            jobs.pop_front();
            job();
        }
    }
    void setFlag(Velmar::Host::CertificateFlag flag, bool set) { flags_[flag] = set; }
    Velmar::Host::CertificateSettings& settings() { return settings_; }

    std::vector<std::pair<Velmar::Host::CertificateFlag, bool>> flag_writes;
    std::deque<std::function<void()>> jobs;
    int listener_restarts = 0;
    int change_notices = 0;
    std::vector<Velmar::Host::DeviceCertificateIndex> requests;

private:
    Velmar::Host::CertificateSettings settings_;
    core::RadioAddress local_;
    std::map<Velmar::Host::CertificateFlag, bool> flags_{{Velmar::Host::CertificateFlag::caIssued, false},
                                                        {Velmar::Host::CertificateFlag::ownCertificateIssued, false}};
};

// The server PC of the tests: radio 0a:1b:2c:3d:4e:5f.
inline constexpr core::RadioAddress kServerRadio{0x5f, 0x4e, 0x3d, 0x2c, 0x1b, 0x0a};
inline constexpr char kServerRadioText[] = "0a1b2c3d4e5f";
inline constexpr core::RadioAddress kClientRadio{0x06, 0x05, 0x04, 0x03, 0x02, 0x01};

inline std::filesystem::path certDir(const std::filesystem::path& root) {
    return root / "ProgramData" / "Dorvex" / "Velmar" / "Cert";
}

// Runs the real tool for a test's own checks and set-ups.
inline platform::ProcessOutcome openssl(std::vector<std::string> args, const std::filesystem::path& cwd = {}) {
    args.insert(args.begin(), "openssl");
    platform::ProcessOptions options;
    options.cwd = cwd;
    auto outcome = platform::runProcess(args, options);
    EXPECT_TRUE(outcome) << outcome.error().message();
    return outcome ? *outcome : platform::ProcessOutcome{};
}

// Makes a server engine's authority and own certificate on root.
inline bool makeServerCertificates(const std::filesystem::path& root) {
    FakeCertificateEngine engine(root, kServerRadio);
    return Velmar::Host::EnsureCertificates(engine, true);
}

// A root on which a server engine has made its authority and own certificate; tests copy it
// instead of paying for new RSA keys. CTest runs each test in a process of its own, and the keys
// cost a CPU-second or more a process, so under CTest (VELMAR_BIN_DIR set) the root is made once
// per build of the test program, in the build folder: a process that finds none makes one in a
// folder of its own and renames it into place, and one whose rename loses keeps the winner's.
// Started by hand, a test program makes its own.
inline const std::filesystem::path& preparedServerRoot() {
    static TempDir own;
    static const std::filesystem::path root = [] {
        const char* bin = std::getenv("VELMAR_BIN_DIR");
        if (bin == nullptr || *bin == '\0') {
            EXPECT_TRUE(makeServerCertificates(own.path()));
            return own.path();
        }
        // Named after the program and the moment it was linked, so a new build makes a new root.
        struct stat program{};
        EXPECT_EQ(::stat("/proc/self/exe", &program), 0);
        const auto shared = std::filesystem::path(bin).parent_path() / "test-cache" /
                            fmt::format("prepared-server-{}-{}.{:09}",
                                        std::filesystem::read_symlink("/proc/self/exe").filename().string(),
                                        program.st_mtim.tv_sec, program.st_mtim.tv_nsec);
        if (std::filesystem::exists(shared)) return shared;
        const auto mine = std::filesystem::path(shared).concat(fmt::format(".{}", ::getpid()));
        std::filesystem::remove_all(mine);
        std::filesystem::create_directories(mine);
        if (!makeServerCertificates(mine)) {
            ADD_FAILURE() << "the server certificates were not made in " << mine;
            return mine;
        }
        std::error_code lost;
        std::filesystem::rename(mine, shared, lost);
        if (lost) std::filesystem::remove_all(mine);
        return shared;
    }();
    return root;
}

inline void copyRoot(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks |
                                        std::filesystem::copy_options::overwrite_existing);
}

// A server engine on a copy of the prepared root, with both flags set as the engine would have
// stored them.
class PreparedServer {
public:
    PreparedServer() : engine(root.path(), kServerRadio) {
        copyRoot(preparedServerRoot(), root.path());
        engine.setFlag(Velmar::Host::CertificateFlag::caIssued, true);
        engine.setFlag(Velmar::Host::CertificateFlag::ownCertificateIssued, true);
    }
    std::filesystem::path cert() const { return certDir(root.path()); }

    TempDir root;
    FakeCertificateEngine engine;
};

// A stand-in for the tool that fails at the given call (counted from 1 over the life of the
// script) and runs the real tool otherwise.
inline std::filesystem::path failingOpenssl(const std::filesystem::path& dir, int failing_call) {
    const auto script = dir / ("openssl-fails-at-" + std::to_string(failing_call));
    const auto counter = dir / ("calls-" + std::to_string(failing_call));
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "n=$(cat '" << counter.string() << "' 2>/dev/null || echo 0)\n"
        << "n=$((n + 1))\n"
        << "echo $n > '" << counter.string() << "'\n"
        << "if [ $n -eq " << failing_call << " ]; then echo 'step failed on purpose' >&2; exit 1; fi\n"
        << "exec openssl \"$@\"\n";
    out.close();
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

}  // namespace tests
