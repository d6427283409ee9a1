#include "ui/pages/vip/PaymentLink.h"

#include <QStringList>
#include <QUrl>

namespace payment_link {

bool may_open(Field field, const QString &address)
{
    // The opener parses the text the same way, so what is checked is what gets opened.
    const QUrl url(address);
    if (address.isEmpty() || !url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    static const QStringList PAYMENT_APPS = {QStringLiteral("alipays"), QStringLiteral("alipay"),
                                             QStringLiteral("weixin")};
    return field == Field::UrlScheme && PAYMENT_APPS.contains(scheme);
}

const char *field_name(Field field)
{
    return field == Field::PayUrl ? "payurl" : "urlscheme";
}

} // namespace payment_link
