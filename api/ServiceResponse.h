#pragma once

#include "api/ApiResult.h"

#include <QByteArray>
#include <QString>

// Turning the account service's answers into results. Pure functions of the answer (status and
// UTF-8 body), so they can be exercised without a network. A status of -1 stands for a
// transport failure whose description is the body.
namespace api {

// What a successful call delivers: the whole body, or its "data" with an empty object or array
// in place of a missing one.
enum class Payload
{
    WholeBody,
    DataObject,
    DataArray
};

// The body's "code" when it is a number above 0, otherwise the HTTP status. Throws
// std::invalid_argument when "code" is not a number or does not fit an int.
int _parse_code(const Json &body, int status);

ApiResult parse_response(const QByteArray &body, int status, Payload payload,
                         const QString &default_message);

// The node-list answer: "data" is the encrypted node list, decrypted with the payload key, of
// which the first usable nodes are kept (api::NodeListFilter); what was dropped is logged. Takes
// the body, so that it is let go as early as it can be.
ApiResult parse_nodes_response(QByteArray body, int status);
ApiResult parse_nodes_response(QByteArray body, int status, const QByteArray &key);

} // namespace api
