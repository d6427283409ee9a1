#include "api/NodeListFilter.h"

#include "api/Json.h"

#include <QtDebug>

#include <algorithm>
#include <string>

namespace api {
namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence begins one.
std::size_t characters_of(const std::string &text)
{
    return std::size_t(std::count_if(text.begin(), text.end(), [](char byte) {
        return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    }));
}

// Whether `record`'s member `key`, when it is a text, is longer than `limit` by `measure`.
template <typename Measure>
bool text_over(const Json &record, const char *key, std::size_t limit, Measure measure)
{
    const auto member = record.find(key);
    return member != record.end() && member->is_string() &&
           measure(member->get_ref<const std::string &>()) > limit;
}

} // namespace

bool NodeListFilter::usable(const Json &record)
{
    if (!record.is_object())
        return true;
    const auto bytes = [](const std::string &text) { return text.size(); };
    return !text_over(record, "url", MAX_URL_BYTES, bytes) &&
           !text_over(record, "tag", MAX_TAG_CHARS, characters_of);
}

bool NodeListFilter::keep(const Json &item)
{
    if (full()) {
        skipped();
        return false;
    }
    if (!usable(item)) {
        ++_unusable;
        return false;
    }
    ++_kept;
    return true;
}

QString NodeListFilter::summary(const QString &source) const
{
    if (_unusable == 0 && _beyond_limit == 0)
        return QString();
    return QStringLiteral("%1: kept %2 nodes; dropped %3 unusable (a url over %4 bytes or a tag "
                          "over %5 characters) and %6 beyond the first %7")
        .arg(source)
        .arg(_kept)
        .arg(_unusable)
        .arg(MAX_URL_BYTES)
        .arg(MAX_TAG_CHARS)
        .arg(_beyond_limit)
        .arg(MAX_NODES);
}

void NodeListFilter::log_dropped(const QString &source) const
{
    const QString line = summary(source);
    if (!line.isEmpty())
        qWarning().noquote() << line;
}

} // namespace api
