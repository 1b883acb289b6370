// The locale every test process runs in and hands to the programs it starts, whatever the caller
// exported: C.UTF-8 (built into glibc, so present on a fresh system). Without it a caller with no
// LANG leaves xdotool, X's text properties and GTK in the C locale, where Hangul cannot be matched
// or stored, and a caller's Korean locale would change what GTK and Pango pick. A test that wants
// another locale gives its program one explicitly.
#include <cstdlib>
#include <string>
#include <vector>

#include <stdlib.h>

extern char** environ;

namespace {

// Runs before main, so before GTK or any test reads the locale.
const bool kTestLocaleSet = [] {
    // Collected first: unsetenv changes environ.
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (name == "LANG" || name == "LANGUAGE" || name.starts_with("LC_")) names.push_back(name);
    }
    for (const auto& name : names) ::unsetenv(name.c_str());
    ::setenv("LANG", "C.UTF-8", 1);
    return true;
}();

}  // namespace
