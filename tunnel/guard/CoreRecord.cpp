#include "tunnel/guard/CoreRecord.h"

#include "api/Json.h"
#include "api/JsonParse.h"
#include "api/KeptFile.h"
#include "tunnel/ProcessControl.h"
#include "tunnel/config/PortOwner.h"
#include "tunnel/config/XrayConfig.h"

#include <QDir>
#include <QFile>

QString CoreRecord::default_path()
{
    return xray::app_data_dir() + QLatin1Char('/') + QLatin1String(FILE_NAME);
}

bool CoreRecord::save(const QString &path) const
{
    Json object = Json::object();
    object["pid"] = pid;
    object["executable"] = json::to_std(executable);
    return kept_file::write(path, QByteArray::fromStdString(object.dump(2, ' ', false)));
}

std::optional<CoreRecord> CoreRecord::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const Json object = api::parse_json_or_discarded(
        std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!object.is_object())
        return std::nullopt;
    const auto pid = object.find("pid");
    const auto executable = object.find("executable");
    if (pid == object.end() || !pid->is_number_integer() || pid->get<qint64>() <= 0 ||
        executable == object.end() || !executable->is_string())
        return std::nullopt;
    CoreRecord record;
    record.pid = pid->get<qint64>();
    record.executable = json::to_qstring(executable->get<std::string>());
    if (record.executable.isEmpty())
        return std::nullopt;
    return record;
}

bool CoreRecord::core_serves_local_ports(const QString &path)
{
    const std::optional<CoreRecord> record = load(path);
    return record && process_control::executable_of(record->pid) == record->executable &&
           xray::ports_served_by(record->pid);
}

bool CoreRecordFile::save(const CoreRecord &record)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    return record.save(_path);
}

void CoreRecordFile::remove_if(qint64 pid)
{
    const std::lock_guard<std::mutex> lock(_mutex);
    const std::optional<CoreRecord> record = CoreRecord::load(_path);
    // With 300 recorded, the late exit of 200 leaves the file alone.
    if (!record || record->pid == pid)
        QFile::remove(_path);
}
