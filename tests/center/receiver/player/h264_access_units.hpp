#pragma once

#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tests {

// One H.264 access unit in Annex B form as a sender hands it over: the parameter sets apart from
// the pictures, each picture with the units that lead up to it.
struct AccessUnit {
    bool parameter_sets = false;
    std::vector<std::uint8_t> bytes;
};

// Splits an Annex B stream at its start codes and groups the units: sequence and picture
// parameter sets (types 7, 8) become one parameter-set unit; everything else up to and including
// the next coded slice (types 1, 5; the encoder writes one slice per picture) one picture.
inline std::vector<AccessUnit> splitAccessUnits(const std::vector<std::uint8_t>& stream) {
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 3 <= stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i > 0 && stream[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    std::vector<AccessUnit> units;
    AccessUnit pending;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        const std::size_t begin = starts[n];
        const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : stream.size();
        std::size_t header = begin;
        while (stream[header] == 0) ++header;
        const int type = stream[header + 1] & 0x1F;
        const bool parameter_set = type == 7 || type == 8;
        if (parameter_set != pending.parameter_sets && !pending.bytes.empty()) {
            units.push_back(std::move(pending));
            pending = {};
        }
        pending.parameter_sets = parameter_set;
        pending.bytes.insert(pending.bytes.end(), stream.begin() + begin, stream.begin() + end);
        if (type == 1 || type == 5) {
            units.push_back(std::move(pending));
            pending = {};
        }
    }
    if (!pending.bytes.empty()) units.push_back(std::move(pending));
    return units;
}

// `frames` pictures of ffmpeg's test pattern at the given size as baseline H.264 (no reordering,
// so every picture leaves the decoder with the packet that holds it); empty when ffmpeg fails.
inline std::vector<std::uint8_t> makeTestPattern(const std::filesystem::path& folder, int width, int height,
                                                 int frames, int rate = 30, const std::string& source = "testsrc") {
    const auto file = folder / ("pattern-" + std::to_string(width) + "x" + std::to_string(height) + ".h264");
    const auto outcome = platform::runProcess(
        {"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         source + "=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + std::to_string(rate),
         "-frames:v", std::to_string(frames), "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
         "-x264-params", "keyint=" + std::to_string(frames) + ":sliced-threads=0:threads=1", "-f", "h264",
         file.string()});
    if (!outcome || outcome->exit_code != 0) return {};
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tests
