/*
 * Collects log messages in one static list that tests can read and clear. A LogStream gathers its
 * text through operator<< and stores the record when it is destroyed, at the end of the logging
 * statement; only warnings also go to stderr.
 */
#include <QLoggingCategory>

#include <cstdio>

namespace shim {
namespace {

std::vector<LogRecord> &records()
{
    static std::vector<LogRecord> all;
    return all;
}

} // namespace

const std::vector<LogRecord> &log_records()
{
    return records();
}

void clear_log()
{
    records().clear();
}

LogStream::LogStream(const QLoggingCategory &category, LogLevel level, const char *text)
    : _category(category), _level(level), _text(text ? text : "")
{}

LogStream::~LogStream()
{
    if (_level == LogLevel::Warning)
        std::fprintf(stderr, "%s\n", _text.c_str());
    records().push_back({_category.categoryName(), _level, _text});
}

LogStream &LogStream::operator<<(const QString &text)
{
    _text += text.toUtf8().toStdString();
    return *this;
}

LogStream &LogStream::operator<<(const char *text)
{
    _text += text;
    return *this;
}

} // namespace shim
