/*
 * Installs a process-wide Qt message handler that sorts by logging category: messages of lcVpn()
 * go into the active capture's list, others to the handler in place before. The handler is a
 * static function, so it finds the capture through a file-level atomic pointer. A mutex guards the
 * list, as messages can arrive while a test reads it.
 */
#include "support/VpnLogCapture.h"

#include "tunnel/VpnLog.h"

#include <atomic>

namespace {

std::atomic<VpnLogCapture *> active{nullptr};
std::atomic<QtMessageHandler> forward_to{nullptr};

} // namespace

VpnLogCapture::VpnLogCapture()
{
    // Read before the setEnabled() calls below overwrite them, so the destructor can put the
    // earlier state back.
    _info_was_enabled = lcVpn().isInfoEnabled();
    _debug_was_enabled = lcVpn().isDebugEnabled();
    // The category is shared and static; enabling it here is undone by the destructor.
    auto &category = const_cast<QLoggingCategory &>(lcVpn());
    category.setEnabled(QtInfoMsg, true);
    category.setEnabled(QtDebugMsg, true);
    // Set before the handler goes in, so handle() finds a capture from its first message on.
    active.store(this);
    _previous = qInstallMessageHandler(handle);
    forward_to.store(_previous);
}

VpnLogCapture::~VpnLogCapture()
{
    qInstallMessageHandler(_previous);
    active.store(nullptr);
    auto &category = const_cast<QLoggingCategory &>(lcVpn());
    category.setEnabled(QtInfoMsg, _info_was_enabled);
    category.setEnabled(QtDebugMsg, _debug_was_enabled);
}

void VpnLogCapture::handle(QtMsgType type, const QMessageLogContext &context,
                           const QString &message)
{
    VpnLogCapture *const capture = active.load();
    if (capture && context.category && qstrcmp(context.category, lcVpn().categoryName()) == 0) {
        const std::lock_guard<std::mutex> lock(capture->_mutex);
        capture->_records.append({type, message});
        return;
    }
    if (const QtMessageHandler previous = forward_to.load())
        previous(type, context, message);
}

QList<VpnLogCapture::Record> VpnLogCapture::records() const
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return _records;
}

QStringList VpnLogCapture::messages() const
{
    QStringList result;
    // records() returns a copy taken under the lock, so the loop runs without holding it.
    for (const Record &record : records())
        result.append(record.message);
    return result;
}

QStringList VpnLogCapture::messages(QtMsgType type) const
{
    QStringList result;
    for (const Record &record : records()) {
        if (record.type == type)
            result.append(record.message);
    }
    return result;
}

bool VpnLogCapture::contains(QtMsgType type, const QString &message) const
{
    // Looks for a whole equal message, not a substring.
    return messages(type).contains(message);
}

void VpnLogCapture::clear()
{
    const std::lock_guard<std::mutex> lock(_mutex);
    _records.clear();
}
