#pragma once

namespace widgets {

// The application's colours; used both in style sheets and as QColor values.
inline constexpr char C_BACKGROUND[] = "#0D1B2A";
inline constexpr char C_SURFACE[] = "#142035";
inline constexpr char C_PRIMARY[] = "#4FC3F7";
inline constexpr char C_TEXT_SEC[] = "#6B8EAE";
inline constexpr char C_PURPLE[] = "#2D2250";
inline constexpr char C_CONNECTED[] = "#64FFDA";
inline constexpr char C_ERROR[] = "#FF5370";
inline constexpr char C_CONNECTING[] = "#FFD54F";
inline constexpr char C_WARM_BG_START[] = "#FFF3D0";
inline constexpr char C_WARM_BG_END[] = "#FFE4A0";
inline constexpr char C_DARK_BROWN[] = "#3D2200";
inline constexpr char C_CREAM[] = "#FFFBF0";

// Stands in for the application icon wherever "icon.png" is missing.
inline constexpr char MASCOT_EMOJI[] = "🐼";

} // namespace widgets
