#include "tunnel/proxy/GnomeSettingsGio.h"

#if defined(Q_OS_LINUX)

#include "api/Json.h"

#include <QByteArray>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace system_proxy {
namespace {

constexpr char PROXY_SCHEMA[] = "org.gnome.system.proxy";

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref
{
    void operator()(GVariant *value) const { g_variant_unref(value); }
};
struct SchemaUnref
{
    void operator()(GSettingsSchema *schema) const { g_settings_schema_unref(schema); }
};
struct SchemaKeyUnref
{
    void operator()(GSettingsSchemaKey *key) const { g_settings_schema_key_unref(key); }
};
struct CharsFree
{
    void operator()(gchar *text) const { g_free(text); }
};

using SettingsPtr = std::unique_ptr<GSettings, GObjectUnref>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;
using SchemaKeyPtr = std::unique_ptr<GSettingsSchemaKey, SchemaKeyUnref>;
using CharsPtr = std::unique_ptr<gchar, CharsFree>;

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(json::to_std(QStringLiteral("GSettings: ") + what));
}

// GSettings hands its notifications to the main context that is the thread's default when an
// object is made, and nothing runs a GLib main loop here. So every call makes a context of its
// own and, once its objects are gone, runs what was handed to it and frees it: nothing is left
// waiting for a loop that never runs. Declared before the call's GLib objects.
class CallContext
{
public:
    CallContext() : _context(g_main_context_new()) { g_main_context_push_thread_default(_context); }
    ~CallContext()
    {
        while (g_main_context_iteration(_context, FALSE)) {
        }
        g_main_context_pop_thread_default(_context);
        g_main_context_unref(_context);
    }
    CallContext(const CallContext &) = delete;
    CallContext &operator=(const CallContext &) = delete;

private:
    GMainContext *const _context;
};

SchemaPtr lookup_schema(const char *id)
{
    GSettingsSchemaSource *const source = g_settings_schema_source_get_default();
    return SchemaPtr(source ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr);
}

// A backend that forgets everything when the process ends (GIO's fallback where dconf is
// missing) would only pretend to switch the proxy.
void require_lasting_backend()
{
    const std::unique_ptr<GSettingsBackend, GObjectUnref> backend(g_settings_backend_get_default());
    if (qstrcmp(G_OBJECT_TYPE_NAME(backend.get()), "GMemorySettingsBackend") == 0)
        fail(QStringLiteral("no backend keeps settings here (dconf is not installed)"));
}

// "org.gnome.system.proxy.http port" as GIO names it.
struct KeyName
{
    std::string schema;
    std::string key;

    explicit KeyName(const QString &name)
    {
        const int space = name.indexOf(QLatin1Char(' '));
        schema = name.left(space).toStdString();
        key = name.mid(space + 1).toStdString();
    }
};

// The proxy schema and its children, each made once per call from one root object; in delayed
// mode the children share the root's pending change.
class ProxyTree
{
public:
    // One schema of the tree and its settings object.
    struct Node
    {
        SchemaPtr schema;
        SettingsPtr settings;
    };

    explicit ProxyTree(bool delayed)
    {
        Node root{lookup_schema(PROXY_SCHEMA), nullptr};
        if (!root.schema)
            fail(QStringLiteral("the schema org.gnome.system.proxy is not installed"));
        root.settings.reset(g_settings_new_full(root.schema.get(), nullptr, nullptr));
        if (delayed)
            g_settings_delay(root.settings.get());
        _nodes.emplace(PROXY_SCHEMA, std::move(root));
    }

    GSettings *root() const { return _nodes.at(PROXY_SCHEMA).settings.get(); }

    // The node of `schema` (the root or one of its children); throws when there is none.
    const Node &node(const std::string &schema)
    {
        const auto found = _nodes.find(schema);
        if (found != _nodes.end())
            return found->second;
        const std::string prefix = std::string(PROXY_SCHEMA) + '.';
        const std::string child = schema.rfind(prefix, 0) == 0 ? schema.substr(prefix.size()) : "";
        Node node{child.empty() ? nullptr : lookup_schema(schema.c_str()), nullptr};
        // g_settings_get_child() ends the process on a child it does not know: asked only for
        // one that the root lists and whose schema is installed.
        if (!node.schema || !root_lists(child))
            fail(QStringLiteral("no schema ") + QString::fromStdString(schema));
        node.settings.reset(g_settings_get_child(root(), child.c_str()));
        return _nodes.emplace(schema, std::move(node)).first->second;
    }

private:
    bool root_lists(const std::string &child) const
    {
        gchar **const names = g_settings_schema_list_children(_nodes.at(PROXY_SCHEMA).schema.get());
        const bool listed = g_strv_contains(names, child.c_str());
        g_strfreev(names);
        return listed;
    }

    std::map<std::string, Node> _nodes;
};

// The schema's description of `key`; throws when the schema has no such key.
SchemaKeyPtr schema_key(const ProxyTree::Node &node, const KeyName &name)
{
    if (!g_settings_schema_has_key(node.schema.get(), name.key.c_str()))
        fail(QStringLiteral("no key %1 in %2")
                 .arg(QString::fromStdString(name.key), QString::fromStdString(name.schema)));
    return SchemaKeyPtr(g_settings_schema_get_key(node.schema.get(), name.key.c_str()));
}

// `text` as a value of the key's type and range; throws on anything else.
VariantPtr parse_value(const ProxyTree::Node &node, const KeyName &name, const QString &text)
{
    const SchemaKeyPtr key = schema_key(node, name);
    const QByteArray utf8 = text.toUtf8();
    GError *error = nullptr;
    VariantPtr value(g_variant_parse(g_settings_schema_key_get_value_type(key.get()),
                                     utf8.constData(), nullptr, nullptr, &error));
    if (!value) {
        const QString reason = QString::fromUtf8(error->message);
        g_error_free(error);
        fail(QStringLiteral("%1 is no value for %2: %3")
                 .arg(text, QString::fromStdString(name.key), reason));
    }
    if (!g_settings_schema_key_range_check(key.get(), value.get()))
        fail(QStringLiteral("%1 is out of range for %2")
                 .arg(text, QString::fromStdString(name.key)));
    return value;
}

QString printed(GVariant *value)
{
    const CharsPtr text(g_variant_print(value, TRUE));
    return QString::fromUtf8(text.get());
}

QString read_key(ProxyTree &tree, const KeyName &name)
{
    const ProxyTree::Node &node = tree.node(name.schema);
    schema_key(node, name);
    const VariantPtr value(g_settings_get_value(node.settings.get(), name.key.c_str()));
    return printed(value.get());
}

} // namespace

bool GnomeSettingsGio::available()
{
    return lookup_schema(PROXY_SCHEMA) != nullptr;
}

QStringList GnomeSettingsGio::read(const QStringList &keys)
{
    const CallContext context;
    require_lasting_backend();
    ProxyTree tree(false);
    QStringList values;
    for (const QString &key : keys)
        values.append(read_key(tree, KeyName(key)));
    return values;
}

void GnomeSettingsGio::write(const QList<GnomeValue> &values)
{
    const CallContext context;
    require_lasting_backend();
    std::vector<std::pair<KeyName, VariantPtr>> written;
    {
        ProxyTree pending(true);
        for (const GnomeValue &value : values) {
            KeyName name(value.key);
            const ProxyTree::Node &node = pending.node(name.schema);
            VariantPtr parsed = parse_value(node, name, value.value);
            if (!g_settings_set_value(node.settings.get(), name.key.c_str(), parsed.get()))
                fail(QStringLiteral("%1 cannot be changed").arg(value.key));
            written.emplace_back(std::move(name), std::move(parsed));
        }
        g_settings_apply(pending.root());
    }
    // Waits until the backend has stored the change (dconf: until its service answered).
    g_settings_sync();
    // A backend that refused the change (no session bus for dconf, say) only said so on its
    // own channel; what is stored now tells.
    ProxyTree stored(false);
    for (const auto &[name, value] : written) {
        const VariantPtr now(
            g_settings_get_value(stored.node(name.schema).settings.get(), name.key.c_str()));
        if (!g_variant_equal(now.get(), value.get()))
            fail(QStringLiteral("the change was not stored (%1 %2 is still %3)")
                     .arg(QString::fromStdString(name.schema), QString::fromStdString(name.key),
                          printed(now.get())));
    }
}

} // namespace system_proxy

#endif
