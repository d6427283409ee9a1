#pragma once

#include <QtGlobal>

// The operating systems that the connection engine tells apart.
enum class OsKind
{
    MacOS,
    Windows,
    Linux,
    Other,
};

constexpr OsKind current_os()
{
#if defined(Q_OS_MACOS)
    return OsKind::MacOS;
#elif defined(Q_OS_WIN)
    return OsKind::Windows;
#elif defined(Q_OS_LINUX)
    return OsKind::Linux;
#else
    return OsKind::Other;
#endif
}
