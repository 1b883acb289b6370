#pragma once

// The desktop program's hidden main window as other programs find it (by class and title): the
// engine hands it clipboard formats and asks it for the rich ones.
namespace core {

inline constexpr const wchar_t* kMainWindowClass = L"{FF3A0045-1FD5-4D45-8EAA-FE68E3F74B9C}";
inline constexpr const wchar_t* kMainWindowTitle = L"VelmarCenter";

}  // namespace core
