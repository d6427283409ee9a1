/*
 * Puts a filter in front of Qt's message handler: records of one category go to stderr, the rest
 * to the handler saved at installation.
 */
#include "tunnel/VpnLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

Q_LOGGING_CATEGORY(lcVpn, "VpnManager", QtWarningMsg)

namespace vpnlog {
namespace {

std::atomic<QtMessageHandler> previous_handler{nullptr};

void handle_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, lcVpn().categoryName()) == 0) {
        // The newline is joined on first so that one fwrite() carries the whole line.
        const QByteArray line = message.toLocal8Bit() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        std::fflush(stderr);
        return;
    }
    if (const QtMessageHandler previous = previous_handler.load())
        previous(type, context, message);
}

} // namespace

void install_message_handler()
{
    static std::once_flag once;
    // A second installation would save handle_message() as its own predecessor and recurse
    // endlessly.
    std::call_once(once, [] { previous_handler.store(qInstallMessageHandler(handle_message)); });
}

} // namespace vpnlog
