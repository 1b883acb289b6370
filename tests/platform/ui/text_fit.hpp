#pragma once

#include "platform/ui/render/caption_fit.hpp"
#include "platform/ui/wide_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tests {

// Fails for every one-line text that needs more width than its place gives it, in the font and
// weight it is drawn in; answers how many texts were looked at.
inline std::size_t expectWholeTexts(const std::vector<platform::ui::CaptionFit>& fits, const std::string& where) {
    for (const auto& fit : fits)
        EXPECT_LE(fit.needed, fit.room) << where << ": \"" << platform::ui::narrow(fit.text) << "\" needs " << fit.needed
                                        << " pixels, has " << fit.room;
    return fits.size();
}

}  // namespace tests
