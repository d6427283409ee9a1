#pragma once

#include <QString>

// Which addresses of an order answer may be handed to the desktop. A compromised service could
// otherwise send file paths, network shares or protocol handlers that start programs.
namespace payment_link {

// The order fields that hold an address to open.
enum class Field
{
    PayUrl,   // "payurl": the payment page
    UrlScheme // "urlscheme": the payment page, or a link into a payment app
};

// Whether `address`, read as QUrl reads it, may be opened as `field`: "https" with a host for
// both, and for "urlscheme" also the payment apps' own schemes ("alipays", "alipay", "weixin").
bool may_open(Field field, const QString &address);

// The field's name in the order answer, for the log.
const char *field_name(Field field);

} // namespace payment_link
