/*
 * Keeps text as UTF-16 units in _units and converts it from and to UTF-8 and Windows wide strings.
 * UTF-8 passes through single code points: decode_utf8() and append_code_point() on the way in,
 * append_utf8() on the way out. Broken input never fails; it turns into U+FFFD.
 */
#include <QString>

#include <cstring>

namespace {

constexpr char16_t REPLACEMENT = 0xFFFD;

void append_code_point(std::u16string &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
        return;
    }
    // Splits the code point into a surrogate pair: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Decodes one UTF-8 sequence at text[i]; invalid bytes become U+FFFD one at a time.
char32_t decode_utf8(const unsigned char *text, std::size_t size, std::size_t &i)
{
    const unsigned char lead = text[i++];
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t cp = 0;
    // The smallest value that needs a sequence of this length; anything below it is an overlong
    // form.
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return REPLACEMENT;
    }
    const std::size_t start = i;
    for (int n = 0; n < extra; ++n) {
        if (i >= size || (text[i] & 0xC0) != 0x80) {
            // Steps back to just after the lead byte, so the bytes that follow are decoded afresh.
            // E2 82 41 gives U+FFFD for E2, U+FFFD for 82 and then "A".
            i = start;
            return REPLACEMENT;
        }
        cp = (cp << 6) | (text[i++] & 0x3F);
    }
    // Overlong forms, values past U+10FFFF and surrogates are invalid although their bits are well
    // formed: C0 AF would otherwise pass as "/".
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        i = start;
        return REPLACEMENT;
    }
    return cp;
}

// Writes one to four bytes, six bits in each byte after the lead: U+20AC becomes E2 82 AC.
void append_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The number of the place marker starting at text[i] ("%1" ... "%99"), or 0.
int marker_at(const std::u16string &text, std::size_t i, std::size_t &length)
{
    if (text[i] != u'%' || i + 1 >= text.size() || text[i + 1] < u'1' || text[i + 1] > u'9')
        return 0;
    int number = text[i + 1] - u'0';
    // Set only when a marker is found, so callers may use length only after a result other than 0.
    // "%0" is no marker, and "%100" is marker 10 followed by "0".
    length = 2;
    if (i + 2 < text.size() && text[i + 2] >= u'0' && text[i + 2] <= u'9') {
        number = number * 10 + (text[i + 2] - u'0');
        length = 3;
    }
    return number;
}

} // namespace

QString QString::fromUtf8(const char *text, int size)
{
    QString result;
    if (!text)
        return result;
    // A negative size means the text ends at its NUL; with a given size, NUL bytes inside are
    // kept.
    const auto length = size < 0 ? std::strlen(text) : static_cast<std::size_t>(size);
    const auto *bytes = reinterpret_cast<const unsigned char *>(text);
    for (std::size_t i = 0; i < length;)
        append_code_point(result._units, decode_utf8(bytes, length, i));
    return result;
}

QString QString::fromWCharArray(const wchar_t *text, int size)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide strings are UTF-16 on Windows");
    QString result;
    if (!text)
        return result;
    const auto length = size < 0 ? std::wcslen(text) : static_cast<std::size_t>(size);
    result._units.assign(reinterpret_cast<const char16_t *>(text), length);
    return result;
}

QByteArray QString::toUtf8() const
{
    std::string out;
    for (std::size_t i = 0; i < _units.size(); ++i) {
        const char16_t unit = _units[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < _units.size() && _units[i + 1] >= 0xDC00 && _units[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair; ++i steps over its second half.
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (_units[++i] - 0xDC00));
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // A surrogate without its partner has no UTF-8 form.
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, unit);
        }
    }
    return QByteArray(std::move(out));
}

std::wstring QString::toStdWString() const
{
    return std::wstring(reinterpret_cast<const wchar_t *>(_units.data()), _units.size());
}

// Replaces every occurrence of the lowest marker and leaves the higher ones for later calls:
// "%1/%1 %2" with "a" becomes "a/a %2". The inserted value is not searched in this call. Markers
// end at 99, so 100 means none was found.
QString QString::arg(const QString &value) const
{
    int lowest = 100;
    std::size_t length = 0;
    for (std::size_t i = 0; i < _units.size(); ++i) {
        const int number = marker_at(_units, i, length);
        if (number > 0 && number < lowest)
            lowest = number;
    }
    if (lowest == 100)
        return *this;
    QString result;
    for (std::size_t i = 0; i < _units.size();) {
        if (marker_at(_units, i, length) == lowest) {
            result._units += value._units;
            i += length;
        } else {
            result._units.push_back(_units[i++]);
        }
    }
    return result;
}

// Strips ASCII white space only; a text of nothing else becomes empty.
QString QString::trimmed() const
{
    const auto space = [](char16_t unit) {
        return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u'\v' ||
               unit == u'\f';
    };
    std::size_t begin = 0;
    std::size_t end = _units.size();
    while (begin < end && space(_units[begin]))
        ++begin;
    while (end > begin && space(_units[end - 1]))
        --end;
    QString result;
    result._units = _units.substr(begin, end - begin);
    return result;
}

// Accepts plain decimal digits only: a sign, a space or an empty text makes it invalid, and the
// result is then 0.
quint32 QString::toUInt(bool *ok) const
{
    quint64 value = 0;
    bool valid = !_units.empty();
    for (const char16_t unit : _units) {
        // Stopping once value is past 32 bits keeps the 64-bit multiplication below from
        // overflowing, however long the text is.
        if (unit < u'0' || unit > u'9' || value > 0xFFFFFFFFull) {
            valid = false;
            break;
        }
        value = value * 10 + (unit - u'0');
    }
    // Catches an overflow on the last digit, which the loop no longer sees: 4294967295 is valid,
    // 4294967296 is not.
    valid = valid && value <= 0xFFFFFFFFull;
    if (ok)
        *ok = valid;
    return valid ? static_cast<quint32>(value) : 0;
}
