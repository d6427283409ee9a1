/*
 * Resolves a path to its final name by opening the file or folder and asking Windows for the name
 * behind the handle, then writes it with forward slashes. What cannot be opened gives an empty
 * string.
 */
#include <QFileInfo>

#include <windows.h>

#include <string>
#include <vector>

QString QFileInfo::canonicalFilePath() const
{
    const std::wstring path = _path.toStdWString();
    // No access rights are needed to ask for a name; FILE_FLAG_BACKUP_SEMANTICS is what lets a
    // folder be opened.
    const HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QString();
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), DWORD(buffer.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    CloseHandle(file);
    // Zero means failure, a length beyond the buffer that it was too small.
    if (length == 0 || length >= buffer.size())
        return QString();
    std::wstring resolved(buffer.data(), length);
    const std::wstring long_prefix = L"\\\\?\\";
    if (resolved.compare(0, long_prefix.size(), long_prefix) == 0)
        resolved.erase(0, long_prefix.size());
    for (wchar_t &c : resolved) {
        if (c == L'\\')
            c = L'/';
    }
    return QString::fromWCharArray(resolved.c_str(), int(resolved.size()));
}
