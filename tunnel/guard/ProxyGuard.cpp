#include "tunnel/guard/ProxyGuard.h"

#include "api/Json.h"
#include "api/JsonParse.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/VpnLog.h"
#include "tunnel/proxy/SystemProxy.h"

namespace {

// The compact dump escapes line breaks inside strings, so the only raw newline is the final one,
// on which the reader splits. A null core becomes {"core":null}.
std::string line_of(const char *name, Json value)
{
    Json message = Json::object();
    message[name] = std::move(value);
    return message.dump(-1, ' ', true) + '\n';
}

// Accepts only a positive integer pid with a non-empty executable. {"pid":0,"executable":"a"}
// gives nothing, and apply() then keeps the core it had.
std::optional<ProxyGuard::Core> core_from_json(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto pid = value.find("pid");
    const auto executable = value.find("executable");
    if (pid == value.end() || !pid->is_number_integer() || pid->get<qint64>() <= 0 ||
        executable == value.end() || !executable->is_string())
        return std::nullopt;
    ProxyGuard::Core core{pid->get<qint64>(), json::to_qstring(executable->get<std::string>())};
    if (core.executable.isEmpty())
        return std::nullopt;
    return core;
}

constexpr char CORE_KEY[] = "core";
constexpr char PROBE_CORE_KEY[] = "probe_core";

// A slot's message: null forgets, a valid core replaces, anything else is ignored.
void apply_core(const Json &value, std::optional<ProxyGuard::Core> &slot)
{
    if (value.is_null())
        slot.reset();
    else if (auto recorded = core_from_json(value))
        slot = std::move(recorded);
}

} // namespace

std::string ProxyGuard::proxy_message(const std::optional<system_proxy::ProxySnapshot> &kept)
{
    return line_of("proxy", kept ? system_proxy::snapshot_to_json(*kept) : Json());
}

std::string ProxyGuard::core_message(const std::optional<Core> &core, CoreKind kind)
{
    const char *const name = kind == CoreKind::Probe ? PROBE_CORE_KEY : CORE_KEY;
    if (!core)
        return line_of(name, Json());
    Json value = Json::object();
    value["pid"] = core->pid;
    value["executable"] = json::to_std(core->executable);
    return line_of(name, std::move(value));
}

void ProxyGuard::apply(const std::string &line)
{
    const Json message = api::parse_json_or_discarded(line);
    if (!message.is_object() || message.size() != 1)
        return;
    if (const auto proxy = message.find("proxy"); proxy != message.end()) {
        if (proxy->is_null())
            _proxy.reset();
        else if (auto snapshot = system_proxy::snapshot_from_json(*proxy))
            _proxy = std::move(snapshot);
    } else if (const auto core = message.find(CORE_KEY); core != message.end()) {
        apply_core(*core, _core);
    } else if (const auto probe = message.find(PROBE_CORE_KEY); probe != message.end()) {
        apply_core(*probe, _probe_core);
    }
}

bool ProxyGuard::repair()
{
    bool changed = false;
    if (_core && process_control::stop_program(_core->pid, _core->executable)) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stopped the xray core of an application that is gone, pid=%1")
                   .arg(_core->pid);
        changed = true;
    }
    // With its own core stopped, a core of ours that still serves the local ports is a newer
    // instance's, which connected meanwhile: its proxy setting is left alone. Any other listener
    // there is a stranger's, and must not be handed the user's traffic.
    if (_proxy &&
        system_proxy::SystemProxy::repair(_proxy, nullptr, [this] { return !_ours_serve(); }))
        changed = true;
    // Last: it holds nothing of the user's, and nothing else would ever stop it.
    if (_probe_core && process_control::kill_program(_probe_core->pid, _probe_core->executable)) {
        qCWarning(lcVpn).noquote()
            << QStringLiteral("Stopped the probe core of an application that is gone, pid=%1")
                   .arg(_probe_core->pid);
        changed = true;
    }
    _proxy.reset();
    _core.reset();
    _probe_core.reset();
    return changed;
}
