#include "ui/pages/vip/PlanProduct.h"

#include "api/Json.h"
#include "api/ShownText.h"

#include <QLocale>

#include <cmath>

namespace {

QString text_field(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return {};
    return json::to_qstring(it->get<std::string>());
}

double number_field(const Json &record, const char *key)
{
    const auto it = record.find(key);
    if (it == record.end())
        return 0;
    if (it->is_number())
        return it->get<double>();
    if (it->is_string()) {
        bool ok = false;
        const double value = json::to_qstring(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(value))
            return value;
    }
    return 0;
}

bool is_whole(double value)
{
    return value == std::trunc(value);
}

} // namespace

PlanProduct PlanProduct::from_json(const Json &record)
{
    PlanProduct product;
    if (!record.is_object())
        return product;
    product.label = text_field(record, "label");
    product.value = api::shown_text(text_field(record, "value"));
    product.price = number_field(record, "price");
    product.average = number_field(record, "average");
    return product;
}

bool PlanProduct::is_quarter() const
{
    // A substring match that ignores case, so a label such as "Quarterly" counts.
    return label.toLower().contains(QLatin1String("quarter"));
}

QString PlanProduct::price_text() const
{
    // Whole prices drop their decimals; others take the fewest digits that still read back as the
    // same value, so 19.9 does not show its binary rounding error.
    const QString number = is_whole(price)
                               ? QString::number(price, 'f', 0)
                               : QString::number(price, 'f', QLocale::FloatingPointShortest);
    return QStringLiteral("¥") + number;
}

QString PlanProduct::per_day_text() const
{
    const QString number =
        is_whole(average) ? QString::number(average, 'f', 0) : QString::number(average, 'f', 2);
    return number + QStringLiteral("元/天");
}

QString PlanProduct::money_text() const
{
    return QString::number(price, 'f', 2);
}
